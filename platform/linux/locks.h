// The korvelt program's locks and its work directory's safety on the host.
//
// Runs that share a work directory, or that convert one host file, go one
// after the other: each holds an exclusive lock on the directory's inode
// and on the target's.  A work directory that another user could change
// under us is refused: the emulated DOS, told so, fails every file call
// of the program in it, as DOS does a sharing violation.
#ifndef KORVELT_PLATFORM_LINUX_LOCKS_H
#define KORVELT_PLATFORM_LINUX_LOCKS_H

#include <string>
#include <vector>

namespace front {

// Before the run: locks the work directory and the host file that the
// arguments name.  The work directory is the one held open on held_fd,
// checked (host_work names it in the notes); without one, host_work as
// the start-up found it, looked up as DOS reads TEMP, and checked here;
// a refused one (refused) is not locked.  Waits as long as another run
// holds either, saying so on standard error after a second.
void lock_for_run(const std::string& host_work, int held_fd, bool refused,
                  const std::vector<std::string>& arguments);
inline void lock_for_run(const std::string& host_work, const std::vector<std::string>& arguments) {
  lock_for_run(host_work, -1, false, arguments);
}
// Lets go of the target's lock (the work directory's lasts).
void release_run_locks();
// After lock_for_run: the host path that the run's DOS name reaches ("" for
// none), and the file there, open and locked (-1 when it is no regular
// file that could be opened).
const std::string& target_reached();
int locked_target_fd();
// The directory the target is in, held open (-1: none), through which
// lock_for_run reaches it.
void set_target_directory(int fd);
// Whether the name reaches a symbolic link, which the run does not follow.
bool target_is_link();

// For tests and the start-up: the work directory, checked.  False when
// it is refused (owned by another user, or writable by others and not
// sticky).
bool set_work_directory(const std::string& host_dir);
// Holds an exclusive lock on a host directory until the process ends.
bool lock_directory(const std::string& host_directory);

}  // namespace front

#endif
