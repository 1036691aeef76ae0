// The signals that end the korvelt program.
#ifndef KORVELT_LINUX_SIGNALS_H
#define KORVELT_LINUX_SIGNALS_H

#include <string>

namespace front {

// SIGINT, SIGTERM, SIGHUP and SIGQUIT end the program at once, or after
// the write in progress (the emulated PC holds them off through its
// signal hooks, which this sets): the terminal is given back, a half-made
// new file removed, and the exit status is 128 + the signal.  While a key
// is read in raw mode, SIGTSTP too gives the terminal back first.
void install_signal_exit();

// The run under way, once it holds its locks: the signal exit then also
// removes the run's own work files from its work directory (open on
// work_fd; a directory the run made for itself, parent_fd's entry made,
// goes too once empty) and says on standard error whether the target
// (target_host, as the user sees it: shown_target) is as it was or
// converted.  The target is whole at that moment: the copy back holds the
// signals off while it writes in place, and a rename is at once.
void arm_run_exit(int work_fd, int parent_fd, const std::string& made,
                  const std::string& target_host, const std::string& shown_target);
// Before a file's run, while it is checked: a signal says it is as it was.
void note_untouched_file(const std::string& target_host, const std::string& shown_target);
// Once the run has ended: its work files are gone or left on purpose and
// the target is what the run made it, so a signal from then on only says
// which, as it was then, until the next file's note takes its place (the
// rest of the program, its end included, can take a while).
void note_run_ended();

// The work directory's lock file (name, in the directory open on dir_fd)
// while the run holds it: the signal exit removes it, last.
void note_work_lock(int dir_fd, const std::string& name);
void forget_work_lock();

// The ending signals held off while it lives; one that comes meanwhile
// ends the program as it goes.
struct signals_held {
  signals_held();
  ~signals_held();
  signals_held(const signals_held&) = delete;
  signals_held& operator=(const signals_held&) = delete;
};

// -n's new file beside OUTFILE: name, in the directory open on dir_fd,
// host_path the path its run is given.  Until it takes OUTFILE's place
// (forget_new_file, as it does), the signal exit removes it and says that
// OUTFILE (as the user sees it: shown_outfile) is as it was, or, when
// none was there (was_there false), that it was not written.
void note_new_file(int dir_fd, const std::string& name, const std::string& host_path,
                   const std::string& shown_outfile, bool was_there);
void forget_new_file();
// -n's OUTFILE once converted: a signal from then on says so, until the
// next file's note takes its place.
void note_converted_file(const std::string& target_host, const std::string& shown_target);

// The filter's own copy of its input, name in the directory open on
// dir_fd: the signal exit removes it.  forget_private_copy once it is gone.
void note_private_copy(int dir_fd, const std::string& name);
void forget_private_copy();

// The process's own work directory (name in the directory open on
// parent_fd), which the signal exit removes when it is empty, whether a
// run is under way or not; "" once it is let go of.
void note_own_directory(int parent_fd, const std::string& name);

// What the signal exit says last, after the note on the file under way:
// the summary of the files done so far ("" for none).
void note_summary(const std::string& text);

}  // namespace front

#endif
