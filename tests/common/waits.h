// Waits of the tests for what another process does, never for a time:
// a condition polled until it holds, and a process blocked on a lock.
#ifndef KORVELT_TESTS_COMMON_WAITS_H
#define KORVELT_TESTS_COMMON_WAITS_H

#include <sys/types.h>
#include <time.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace process {

// Waits for done to hold, as another process's doings make it, for a
// minute at most; whether it came.
inline bool until(const std::function<bool()>& done) {
  for (int tick = 0; tick < 60000; ++tick) {
    if (done()) return true;
    timespec pause = {0, 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return done();
}

// Whether the process waits for a lock that another holds (flock, or a
// lock of fcntl's), as the kernel's table of locks shows it.
inline bool waits_for_a_lock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream words(line);
    std::string number, arrow, kind, strength, mode;
    pid_t waiter = 0;
    if (words >> number >> arrow >> kind >> strength >> mode >> waiter && arrow == "->" &&
        waiter == pid)
      return true;
  }
  return false;
}

}  // namespace process

#endif
