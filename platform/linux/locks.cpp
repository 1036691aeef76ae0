// The locks that keep korvelt runs apart, and the work directory's check.
#include "platform/linux/locks.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/emu/emu.h"
#include "platform/linux/host.h"

namespace front {

namespace {

int g_target_fd = -1;
std::vector<int> g_earlier_fds;  // locks on inodes the target had before
std::string g_target_reached;

bool same(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// An exclusive lock on fd; after a second of waiting it says for what.
bool lock_waiting(int fd, const std::string& what) {
  struct timespec start;
  struct timespec now;
  struct timespec pause = {0, 20L * 1000 * 1000};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long waited =
        (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (waited >= 1000) break;
    nanosleep(&pause, nullptr);
  }
  write_all(2, "korvelt: waiting for another run to finish with " + what + "\n");
  while (flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) return false;
  return true;
}

// After a copy put a new file in the target's place, the lock goes with
// the target's bytes to it.
bool move_target_lock(int new_fd) {
  // A new file of our own: nobody else can hold it yet.
  if (flock(new_fd, LOCK_EX | LOCK_NB)) return false;
  int fd = fcntl(new_fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return false;
  // The old inode stays locked until the run ends: a run that waits on it
  // would otherwise find it still in place and go ahead.
  if (g_target_fd >= 0) g_earlier_fds.push_back(g_target_fd);
  g_target_fd = fd;
  return true;
}

int g_target_dir = -1;  // the target's directory, held by the start-up
bool g_target_link = false;

// The target by its name in its held directory (by its path where none
// is held); a link there is not followed.
int open_target(const std::string& host, int flags) {
  flags |= O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;
  if (g_target_dir >= 0) return openat(g_target_dir, base_of(host).c_str(), flags);
  return open(host.c_str(), flags);
}

bool stat_target(const std::string& host, struct stat* st) {
  if (g_target_dir >= 0)
    return fstatat(g_target_dir, base_of(host).c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
  return lstat(host.c_str(), st) == 0;
}

// The target's lock: held on the inode that the name leads to once the
// lock is ours.  A run that replaced the file meanwhile put a new inode
// there, so the lock is taken again on that one.
void lock_target(const std::string& host) {
  for (int tries = 0; tries < 100; ++tries) {
    int fd = open_target(host, O_RDONLY);
    if (fd < 0 && errno == EACCES) fd = open_target(host, O_WRONLY);  // never cuts it
    if (fd < 0) return;
    struct stat held;
    struct stat now;
    if (fstat(fd, &held) || !S_ISREG(held.st_mode) || !lock_waiting(fd, host)) {
      close(fd);
      return;
    }
    if (stat_target(host, &now) && same(now, held)) {
      g_target_fd = fd;
      emu::set_locked_target(held.st_dev, held.st_ino, host, move_target_lock);
      return;
    }
    close(fd);
  }
}

std::string trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  size_t b = s.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

}  // namespace

bool set_work_directory(const std::string& host_dir) {
  emu::forget_work_directory();
  struct stat st;
  if (stat(host_dir.c_str(), &st) || !S_ISDIR(st.st_mode)) return true;
  // Another user could change the scripts between our writing and their
  // running, or plant a work file for us to write through.
  bool owner_ok = st.st_uid == geteuid() || st.st_uid == 0;
  bool others_locked_out = !(st.st_mode & (S_IWGRP | S_IWOTH)) || (st.st_mode & S_ISVTX);
  bool refused = !(owner_ok && others_locked_out);
  emu::set_work_directory(st.st_dev, st.st_ino, refused);
  return !refused;
}

void lock_for_run(const std::string& host_work, int held_fd, bool refused,
                  const std::vector<std::string>& arguments) {
  // The directory as DOS reads TEMP: the start-up gives it in DOS form
  // when a drive shows it, else as typed, which DOS then looks up through
  // the drives and short names in any case (TEMP=C:\TMP\WORK).
  std::string work = host_work;
  if (!work.empty() && emu::dos_path_of(work).empty()) {
    const char* typed = getenv("TEMP");
    std::string dos = typed ? emu::host_path_of(typed) : std::string();
    if (!dos.empty()) work = dos;
  }
  struct stat st;
  if (held_fd >= 0 && fstat(held_fd, &st) == 0) {
    // The very directory the run works in, not whatever its name leads to.
    emu::set_work_directory(st.st_dev, st.st_ino, false);
    lock_waiting(held_fd, host_work);
  } else if (!refused && !work.empty() && set_work_directory(work)) {
    // A refused directory is not waited for: the run fails in it at once.
    lock_directory(work);
  }
  release_run_locks();
  std::string tail;
  for (const std::string& a : arguments) tail += (tail.empty() ? "" : " ") + a;
  std::string target = trimmed(tail);
  g_target_reached.clear();
  g_target_link = false;
  if (target.empty()) return;
  std::string host = emu::host_path_of(target);
  g_target_reached = host;
  struct stat entry;
  g_target_link = !host.empty() && stat_target(host, &entry) && S_ISLNK(entry.st_mode);
  if (!host.empty() && !stat_target(host, &entry)) {
    // Nothing there to check or lock: nothing put there meanwhile is
    // converted.
    emu::set_absent_target(target);
    return;
  }
  if (!host.empty()) lock_target(host);
}

const std::string& target_reached() { return g_target_reached; }
void set_target_directory(int fd) { g_target_dir = fd; }
bool target_is_link() { return g_target_link; }
int locked_target_fd() { return g_target_fd; }

void release_run_locks() {
  if (g_target_fd >= 0) close(g_target_fd);
  for (int fd : g_earlier_fds) close(fd);
  g_earlier_fds.clear();
  g_target_fd = -1;
  emu::clear_locked_target();
}

bool lock_directory(const std::string& host_directory) {
  static std::vector<std::pair<dev_t, ino_t>> held;
  int fd = open(host_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st)) {
    close(fd);
    return false;
  }
  for (const auto& h : held)
    if (h.first == st.st_dev && h.second == st.st_ino) {
      close(fd);
      return true;
    }
  if (!lock_waiting(fd, host_directory)) {
    close(fd);
    return false;
  }
  held.emplace_back(st.st_dev, st.st_ino);
  return true;  // fd stays open: the lock lasts as long as the process
}

}  // namespace front
