// Other users of the machine, for the tests that run something as one:
// bare numeric ids, which the kernel takes without any account, so that a
// test makes nothing on the machine and cannot go without its users
// because an account could not be made.  Only root can become them: such
// a test is skipped when not run as root (saying so), and fails, never
// skips, when root cannot become them.
#ifndef KORVELT_TESTS_COMMON_OTHER_USERS_H
#define KORVELT_TESTS_COMMON_OTHER_USERS_H

#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace other_users {

struct user {
  uid_t uid;
  gid_t gid;
};

// Near the top of the range from which Debian gives accounts their ids,
// counting up from 1000: no account on a test machine holds them.
inline constexpr user first{59101, 59101};
inline constexpr user second{59102, 59102};
inline constexpr user third{59103, 59103};

// Said by a test that is skipped without root.
inline constexpr const char needs_root[] = "needs root, to act as another user";

inline bool as_root() { return geteuid() == 0; }

// In a child just forked: gives up every group and id for the user's;
// false when any of it did not take.
inline bool become(const user& u) {
  return setgroups(0, nullptr) == 0 && setgid(u.gid) == 0 && setuid(u.uid) == 0 &&
         geteuid() == u.uid && getegid() == u.gid;
}

// The words before a shell command that run it as the user.
inline std::string setpriv_prefix(const user& u) {
  return "setpriv --reuid=" + std::to_string(u.uid) + " --regid=" + std::to_string(u.gid) +
         " --clear-groups ";
}

// Exit codes of a child as the user, besides body's own.
inline constexpr int could_not_become = 125;

// Starts body in a child as the user; it exits with what body returns,
// could_not_become when it could not become the user.
inline pid_t start_as(const user& u, const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (!become(u)) _exit(could_not_become);
  _exit(body());
}

// A waited-for child's end as a shell shows it: 128 + N for signal N.
inline int end_of(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs body as the user to its end: its exit code, as start_as says.
inline int run_as(const user& u, const std::function<int()>& body) {
  return end_of(start_as(u, body));
}

// Gives path to the user (a link itself, not what it leads to).
inline bool give(const std::filesystem::path& path, const user& u) {
  return lchown(path.c_str(), u.uid, u.gid) == 0;
}

// Copies of files in a directory of their own under /tmp that anyone may
// enter and run them from, for another user when the originals lie where
// others cannot go (a build tree under /root); removed with the copy.
class reachable_copy {
 public:
  explicit reachable_copy(const std::vector<std::filesystem::path>& files) {
    char pattern[] = "/tmp/korvelt-reachable-XXXXXX";
    if (!mkdtemp(pattern)) return;
    dir_ = pattern;
    bool ok = chmod(pattern, 0755) == 0;
    for (const std::filesystem::path& f : files) {
      std::filesystem::path to = dir_ / f.filename();
      std::error_code failed;
      std::filesystem::copy_file(f, to, failed);
      ok = ok && !failed && chmod(to.c_str(), 0755) == 0;
    }
    made_ = ok;
  }
  ~reachable_copy() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  reachable_copy(const reachable_copy&) = delete;
  reachable_copy& operator=(const reachable_copy&) = delete;

  // Whether every copy was made; of() is only good then.
  bool made() const { return made_; }
  // The copy of a file, by its name.
  std::filesystem::path of(const std::filesystem::path& file) const {
    return dir_ / file.filename();
  }

 private:
  std::filesystem::path dir_;
  bool made_ = false;
};

}  // namespace other_users

#endif
