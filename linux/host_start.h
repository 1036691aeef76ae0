// The korvelt program's start-up of each run on the Linux host: the
// machine set up from the host's working directory, environment and
// arguments, the work directory (TEMP, or a private one), and the locks.
#ifndef KORVELT_LINUX_HOST_START_H
#define KORVELT_LINUX_HOST_START_H

#include <functional>
#include <string>
#include <vector>

#include "linux/host_layout.h"

namespace front {

// One run of the DOS program as the front end makes it, once per file: a
// fresh machine set up from the host (drives, working directory,
// environment, terminal) with the arguments as its command tail, each as
// dos_argument gives it.  With a work directory, TEMP names one (a private
// one when the host sets none), the run holds its lock and
// *work_directory (if given) gets its host path; without, nothing is made
// or locked, as the usage screen needs.  Quiet, the program's standard
// handles are the null device and nothing is shown on a terminal.
// Returns the DOS return code (0 after int 20h), or 1, said on standard
// error, when the arguments no longer fit DOS's limits.
//
// With a work directory and one file, once the locks are held and before
// the DOS program starts: an unfinished in-place run's record of that
// file is found and its original put back (recovery.h), then check (when
// given) is asked about the file the DOS name reaches, open on target_fd
// and locked (-1 when it is no regular file that could be opened;
// target_host "" when the name reaches no host entry at all).  A cause
// from either ends the run there: *refused gets it, and 1 is returned.
using target_check = std::function<std::string(int target_fd, const std::string& target_host)>;
int run_from_host(const std::vector<std::string>& arguments, bool with_work_directory,
                  std::string* work_directory, bool quiet = false,
                  const target_check& check = nullptr, std::string* refused = nullptr);
// The same run on one file with a work directory, on the drives laid out
// for it before (lay_out_file): laid out again only where TEMP is unset
// and the private work directory the run makes must be laid out too.
int run_from_host(const file_layout& file, std::string* work_directory, bool quiet = false,
                  const target_check& check = nullptr, std::string* refused = nullptr);

// The drives for one argument a user typed, in the working directory and
// with the host's TEMP, as its run will take them (host_layout.h).  False,
// with *why, when it cannot be given within DOS's limits (a tail over the
// command tail's bytes, a name DOS takes for a device), before any run.
// Makes nothing on the host; leaves the machine reset, but with the names
// it showed still shown, for the run.
bool lay_out_file(const std::string& host_argument, file_layout* out, std::string* why);

// What the DOS program is given for an argument a user typed: for a host
// path, that entry's DOS name (the emulated DOS's own short names) on the
// drives lay_out_file gives it; else the argument as typed.  False, with
// *why, as lay_out_file.
bool dos_argument(const std::string& host_argument, std::string* dos, std::string* why);

// Whether every work file the run under way (in its check) may leave
// will be its own: its work directory is its own, or holds none now.
bool work_directory_is_own();

// The process's own work directory, which its runs with TEMP unset share
// one after the other, let go of (removed when empty): at its end.
void release_own_directory();

// From now on each run keeps its file's original beside it once
// converted, under the file's name and this suffix ("" for none), as -b
// asks.
void keep_originals(const std::string& suffix);

// The host path that the DOS name laid out for a file reaches, as the
// drives spell it ("" for none): DOS's names ignore case and cut a long
// name, so it need not be the file as typed.
std::string host_file_reached(const file_layout& file);

// After run_from_host: the host path of the converted work file
// that a run which ended well left in its work directory, with *cause
// telling why DOS did not remove it; "" when none was left.
std::string work_copy_left(std::string* cause);

}  // namespace front

#endif
