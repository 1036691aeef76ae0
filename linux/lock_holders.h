// Who holds a lock that a run waits for: the process and its user, as the
// kernel lists them, so that a note can name them.
#ifndef KORVELT_LINUX_LOCK_HOLDERS_H
#define KORVELT_LINUX_LOCK_HOLDERS_H

#include <string>

namespace front {

// The holder of a flock on the file open on fd, other than this process:
// "1234 (user bob)", "1234 (uid 1001)" for a user with no name, or "" when
// the kernel does not tell (no /proc, the holder gone meanwhile).
std::string lock_holder(int fd);

}  // namespace front

#endif
