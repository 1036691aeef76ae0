// The korvelt program's locks and its work directory's safety on the host.
//
// Runs that share a work directory, or that convert one host file, go one
// after the other: each holds an exclusive lock on a private lock file of
// the user's in the directory, and on the target's inode.  A work directory
// that another user could change under us is refused: the emulated DOS,
// told so, fails every file call of the program in it, as DOS does a
// sharing violation.
#ifndef KORVELT_LINUX_LOCKS_H
#define KORVELT_LINUX_LOCKS_H

#include <string>
#include <vector>

#include "linux/host.h"

namespace front {

// Before the run: locks the work directory and the host file that the
// arguments name.  The work directory is the one held open on held_fd,
// checked (host_work names it in the notes); without one, host_work as
// the start-up found it, looked up as DOS reads TEMP, and checked here;
// a refused one (refused) is not locked; temp_typed is TEMP as the host
// has it ("" when unset), as the run was laid out with.  Waits as long as another run of
// the user's holds the directory, and as long as set_lock_timeout says for
// the target (which any reader of it can lock), saying on standard error
// after a second what it waits for and who holds it.  "" when the run may
// go on; else why not, as the cause of the file not converted (the
// target stayed locked, the directory's lock file is not the user's).
std::string lock_for_run(const std::string& host_work, int held_fd, bool refused,
                         const std::string& temp_typed, const std::vector<std::string>& arguments);
inline std::string lock_for_run(const std::string& host_work,
                                const std::vector<std::string>& arguments) {
  const char* typed = host_temp();
  return lock_for_run(host_work, -1, false, typed ? typed : "", arguments);
}
// How long a run waits for its target's lock (10 s unless set).
void set_lock_timeout(int seconds);
// Lets go of the run's locks, the work directory's lock file removed.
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

}  // namespace front

#endif
