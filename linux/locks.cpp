// The locks that keep korvelt runs apart, and the work directory's check.
#include "linux/locks.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "linux/causes.h"
#include "linux/host.h"
#include "linux/lock_holders.h"
#include "linux/run_policy.h"
#include "linux/signals.h"
#include "platform/emu/emu.h"
#include "platform/host_calls.h"

namespace front {

namespace {

int g_target_fd = -1;
std::vector<int> g_earlier_fds;  // locks on inodes the target had before
std::string g_target_reached;
int g_lock_timeout = 10;  // seconds a run waits for its target's lock

// The work directory's lock while this run holds it.
struct work_lock {
  int dir_fd = -1;  // the directory, held for the lock's removal
  int fd = -1;      // the lock file, locked
};
work_lock g_work_lock;

bool same(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

long long milliseconds_since(const struct timespec& start) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
}

std::string held_by(int fd) {
  std::string holder = lock_holder(fd);
  return holder.empty() ? "held by another process" : "held by " + holder;
}

enum class waited { locked, failed, too_long };

void on_alarm(int /*signal_number*/) {}

// An exclusive lock on fd, blocked for in the kernel (the table of locks
// then shows this process waiting for it), until `most` milliseconds from
// start (-1: as long as it takes).  A timer wakes the wait every 50 ms to
// look at the time.
waited flock_until(int fd, const struct timespec& start, long long most) {
  if (most < 0) {
    while (flock(fd, LOCK_EX) != 0)
      if (errno != EINTR) return waited::failed;
    return waited::locked;
  }
  struct sigaction wake;
  struct sigaction before;
  memset(&wake, 0, sizeof wake);
  wake.sa_handler = on_alarm;  // no SA_RESTART: the timer ends each flock
  sigemptyset(&wake.sa_mask);
  sigaction(SIGALRM, &wake, &before);
  sigset_t alarm_only;
  sigset_t mask;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  sigprocmask(SIG_UNBLOCK, &alarm_only, &mask);
  struct itimerval every = {{0, 50000}, {0, 50000}};
  setitimer(ITIMER_REAL, &every, nullptr);
  waited w = waited::too_long;
  while (w == waited::too_long && milliseconds_since(start) < most)
    if (flock(fd, LOCK_EX) == 0)
      w = waited::locked;
    else if (errno != EINTR)
      w = waited::failed;
  struct itimerval off = {};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  sigaction(SIGALRM, &before, nullptr);
  return w;
}

// An exclusive lock on fd, waited for at most `most` milliseconds (-1:
// as long as it takes).  After a second of waiting, or at `most` if that
// comes first, it says for what and who holds it; *holder tells who did
// at the end of a wait too long.
waited lock_waiting(int fd, const std::string& what, long long most, std::string* holder) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return waited::locked;
  if (errno != EWOULDBLOCK) return waited::failed;
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  waited w = flock_until(fd, start, most < 0 || most > 1000 ? 1000 : most);
  if (w != waited::too_long) return w;
  if (most != 0) write_all(2, "korvelt: waiting for " + what + ", " + held_by(fd) + "\n");
  if (most < 0 || milliseconds_since(start) < most) w = flock_until(fd, start, most);
  if (w == waited::too_long) *holder = held_by(fd);
  return w;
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
// there, so the lock is taken again on that one.  Anyone who may read the
// file can hold a lock on it, so it is waited for a bounded time: "", or
// why the run does not go on.
std::string lock_target(const std::string& host) {
  for (int tries = 0; tries < 100; ++tries) {
    int fd = open_target(host, O_RDONLY);
    if (fd < 0 && errno == EACCES) fd = open_target(host, O_WRONLY);  // never cuts it
    if (fd < 0) return std::string();
    struct stat held;
    struct stat now;
    std::string holder;
    waited w = waited::failed;
    if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode))
      w = lock_waiting(fd, host, g_lock_timeout * 1000LL, &holder);
    if (w == waited::too_long) {
      close(fd);
      return "it is locked, " + holder + "; korvelt waited " + std::to_string(g_lock_timeout) +
             " s for it (--lock-timeout sets how long)";
    }
    if (w == waited::failed) {
      close(fd);
      return std::string();
    }
    if (stat_target(host, &now) && same(now, held)) {
      g_target_fd = fd;
      note_locked_target(held.st_dev, held.st_ino, host, move_target_lock);
      return std::string();
    }
    close(fd);
  }
  return std::string();
}

// The name of the work directory's lock file: one a user's for each user,
// whose runs alone it keeps apart (another user's work files are theirs).
std::string lock_file_name() { return ".korvelt-" + std::to_string(geteuid()) + ".lock"; }

// The lock file that is there already, if it is ours alone: open on it,
// or -1 with *why (why it is refused; "" when it went meanwhile).
int open_lock_file(int dir_fd, const std::string& name, const std::string& path, std::string* why) {
  why->clear();
  struct stat st;
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (S_ISLNK(st.st_mode))
    *why = path + " is a symbolic link";
  else if (!S_ISREG(st.st_mode))
    *why = path + " is not a regular file";
  else if (st.st_uid != geteuid())
    *why = path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  else if (st.st_nlink != 1)
    *why = path + " has more than one link";
  if (!why->empty()) return -1;
  int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat now;
  if (fd >= 0 && (fstat(fd, &now) != 0 || !same(now, st))) {
    close(fd);
    fd = -1;
  }
  return fd;
}

// Whether the lock taken on fd is the lock file's: a run lets go of it by
// removing the file first, so one that waited on the old file must take
// the new one.
bool still_the_lock_file(int dir_fd, const std::string& name, int fd) {
  struct stat held;
  struct stat named;
  return fstat(fd, &held) == 0 && held.st_nlink == 1 &&
         fstatat(dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same(held, named);
}

// The work directory's lock: a private file of ours in it (never the
// directory itself, which anyone who may read it can lock), made or
// found, and held until release_run_locks.  "" when the run may go on;
// else why the directory cannot be locked.  A directory where the file
// cannot be made is not locked: the run fails there at its first work
// file, which names the cause.
std::string lock_work_directory(int dir_fd, const std::string& shown) {
  const std::string name = lock_file_name();
  const std::string path = join(shown, name);
  for (int tries = 0; tries < 100; ++tries) {
    int fd = ::host_calls::open_at(dir_fd, name.c_str(),
                                   O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    std::string why;
    if (fd < 0 && errno != EEXIST) return std::string();
    if (fd < 0) fd = open_lock_file(dir_fd, name, path, &why);
    if (!why.empty()) return why;
    if (fd < 0) continue;
    std::string holder;
    if (lock_waiting(fd, "the work directory " + shown, -1, &holder) != waited::locked) {
      close(fd);
      return std::string();
    }
    if (!still_the_lock_file(dir_fd, name, fd)) {
      close(fd);
      continue;
    }
    signals_held held;
    g_work_lock.dir_fd = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    g_work_lock.fd = fd;
    note_work_lock(g_work_lock.dir_fd, name);
    return std::string();
  }
  return std::string();
}

// Lets go of the work directory's lock: its file goes first, while it is
// still held.
void release_work_lock() {
  if (g_work_lock.fd < 0) return;
  {
    signals_held held;
    ::host_calls::unlink_at(g_work_lock.dir_fd, lock_file_name().c_str(), 0);
    forget_work_lock();
  }
  close(g_work_lock.fd);
  if (g_work_lock.dir_fd >= 0) close(g_work_lock.dir_fd);
  g_work_lock = work_lock();
}

std::string trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  size_t b = s.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

}  // namespace

bool set_work_directory(const std::string& host_dir) {
  forget_work_directory();
  struct stat st;
  if (stat(host_dir.c_str(), &st) || !S_ISDIR(st.st_mode)) return true;
  // Another user could change the scripts between our writing and their
  // running, or plant a work file for us to write through.
  bool owner_ok = st.st_uid == geteuid() || st.st_uid == 0;
  bool others_locked_out = !(st.st_mode & (S_IWGRP | S_IWOTH)) || (st.st_mode & S_ISVTX);
  bool refused = !(owner_ok && others_locked_out);
  note_work_directory(st.st_dev, st.st_ino, refused);
  return !refused;
}

std::string lock_for_run(const std::string& host_work, int held_fd, bool refused,
                         const std::string& temp_typed, const std::vector<std::string>& arguments) {
  release_run_locks();
  // The directory as DOS reads TEMP: the start-up gives it in DOS form
  // when a drive shows it, else as typed, which DOS then looks up through
  // the drives and short names in any case (TEMP=C:\TMP\WORK).
  std::string work = host_work;
  if (!work.empty() && emu::dos_path_of(work).empty()) {
    std::string dos = temp_typed.empty() ? std::string() : emu::host_path_of(temp_typed);
    if (!dos.empty()) work = dos;
  }
  struct stat st;
  std::string unlocked;
  if (held_fd >= 0 && fstat(held_fd, &st) == 0) {
    // The very directory the run works in, not whatever its name leads to.
    note_work_directory(st.st_dev, st.st_ino, false);
    unlocked = lock_work_directory(held_fd, host_work);
  } else if (!refused && !work.empty() && set_work_directory(work)) {
    // A refused directory is not waited for: the run fails in it at once.
    int fd = open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) unlocked = lock_work_directory(fd, work);
    if (fd >= 0) close(fd);
  }
  if (!unlocked.empty()) return unlocked_work_directory(host_work, unlocked);
  std::string tail;
  for (const std::string& a : arguments) tail += (tail.empty() ? "" : " ") + a;
  std::string target = trimmed(tail);
  g_target_reached.clear();
  g_target_link = false;
  if (target.empty()) return std::string();
  std::string host = emu::host_path_of(target);
  g_target_reached = host;
  struct stat entry;
  g_target_link = !host.empty() && stat_target(host, &entry) && S_ISLNK(entry.st_mode);
  if (!host.empty() && !stat_target(host, &entry)) {
    // Nothing there to check or lock: nothing put there meanwhile is
    // converted.
    note_absent_target(target);
    return std::string();
  }
  return host.empty() ? std::string() : lock_target(host);
}

void set_lock_timeout(int seconds) { g_lock_timeout = seconds; }

const std::string& target_reached() { return g_target_reached; }
void set_target_directory(int fd) { g_target_dir = fd; }
bool target_is_link() { return g_target_link; }
int locked_target_fd() { return g_target_fd; }

void release_run_locks() {
  if (g_target_fd >= 0) close(g_target_fd);
  for (int fd : g_earlier_fds) close(fd);
  g_earlier_fds.clear();
  g_target_fd = -1;
  forget_locked_target();
  release_work_lock();
}

}  // namespace front
