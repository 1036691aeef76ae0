// The holders of locks, from /proc/locks and /proc/PID/status.
#include "linux/lock_holders.h"

#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace front {

namespace {

// The real user of a process, as its status tells it; false if it does not.
bool user_of(long pid, uid_t* uid) {
  std::string path = "/proc/" + std::to_string(pid) + "/status";
  FILE* f = fopen(path.c_str(), "re");
  if (!f) return false;
  char line[256];
  bool found = false;
  unsigned long id = 0;
  while (!found && fgets(line, sizeof line, f)) found = sscanf(line, "Uid: %lu", &id) == 1;
  fclose(f);
  *uid = uid_t(id);
  return found;
}

std::string user_named(uid_t uid) {
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found)
    return "user " + std::string(found->pw_name);
  return "uid " + std::to_string(uid);
}

// The process whose flock /proc/locks lists on this inode; 0 for none.  A
// file system that numbers its devices apart from stat (btrfs) is matched
// by the inode alone.
long flock_holder(const struct stat& st) {
  FILE* f = fopen("/proc/locks", "re");
  if (!f) return 0;
  char line[256];
  long by_inode = 0;
  long exact = 0;
  while (!exact && fgets(line, sizeof line, f)) {
    char kind[16] = "";
    long pid = 0;
    unsigned maj = 0;
    unsigned min = 0;
    unsigned long ino = 0;
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line
    // has "->" after its number.
    if (strstr(line, "->") ||
        sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%lu", kind, &pid, &maj, &min, &ino) != 5)
      continue;
    if (strcmp(kind, "FLOCK") != 0 || pid == long(getpid()) || ino != st.st_ino) continue;
    if (maj == major(st.st_dev) && min == minor(st.st_dev))
      exact = pid;
    else if (!by_inode)
      by_inode = pid;
  }
  fclose(f);
  return exact ? exact : by_inode;
}

}  // namespace

std::string lock_holder(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return std::string();
  long pid = flock_holder(st);
  uid_t uid = 0;
  if (pid <= 0 || !user_of(pid, &uid)) return std::string();
  return std::to_string(pid) + " (" + user_named(uid) + ")";
}

}  // namespace front
