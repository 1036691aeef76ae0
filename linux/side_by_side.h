// korvelt's runs side by side: the files of a call in worker processes
// (the emulated PC is one machine per process), as many at once as
// asked, with what each run says passed on whole and in the order of the
// files.
#ifndef KORVELT_LINUX_SIDE_BY_SIDE_H
#define KORVELT_LINUX_SIDE_BY_SIDE_H

#include <functional>
#include <string>
#include <vector>

namespace front {

// The runs at once: asked (-j's number), else one for each processor this
// process may run on.
unsigned runs_at_once(unsigned asked);

// One file's run in a worker process: run() is called there and gives
// whether the file was converted; files names what it reads or writes
// (any spelling that tells one file from another), so that a run waits
// for every earlier run on one of them.
struct side_job {
  std::function<bool()> run;
  // What the worker lets go of once it takes no more runs, the ending
  // signals held off: its runs have ended by themselves, whatever comes.
  std::function<void()> after;
  std::string name;  // as the notes show it
  std::vector<std::string> files;
};

// Runs the jobs, at most at_once at a time, each started in order once
// the earlier ones on its files have ended.  What a run writes on its
// standard output and error is held until the runs before it are passed
// on, then goes to korvelt's own (one stream where both lead to one
// file, so that their order stays; the null device stays the null
// device).  Returns each job's outcome.  A signal that would end
// korvelt meanwhile is passed on to the runs under way; once they have
// ended and all they said is passed on, interrupted(outcomes, done) is
// said on standard error (done: which jobs ended by themselves) and
// korvelt ends with 128 + the signal.
using interrupted_note =
    std::function<std::string(const std::vector<bool>& converted, const std::vector<bool>& done)>;
std::vector<bool> run_side_by_side(const std::vector<side_job>& jobs, unsigned at_once,
                                   const interrupted_note& interrupted);

}  // namespace front

#endif
