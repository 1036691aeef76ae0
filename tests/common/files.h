// Host files for the tests: whole files in and out, and directories of
// their own under the host's temporary directory.
#ifndef KORVELT_TESTS_COMMON_FILES_H
#define KORVELT_TESTS_COMMON_FILES_H

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace test_files {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// The names in a directory, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// lstat, so that a link to nothing counts as there.
inline bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A directory named for the test and this process, so that runs side by
// side keep apart, holding only the empty directories named.
inline std::filesystem::path fresh_directory(const std::string& name,
                                             const std::vector<std::string>& inside = {}) {
  std::filesystem::path root =
      std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  for (const std::string& dir : inside) std::filesystem::create_directories(root / dir);
  return root;
}

// Removes root even where a test took the owner's rights away: each
// directory in it gets them back first.  A link is removed as it is, never
// followed: it may lead nowhere, round in a loop, or out of the tree.
inline void remove_tree(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::error_code ignored;  // an entry gone meanwhile needs nothing
  auto give_back = [&ignored](const fs::directory_entry& e) {
    if (e.symlink_status(ignored).type() == fs::file_type::directory)
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  };
  give_back(fs::directory_entry(root, ignored));
  std::error_code failed;
  for (fs::recursive_directory_iterator it(root, failed), end; !failed && it != end;
       it.increment(failed))
    give_back(*it);
  fs::remove_all(root);
}

// Runs body in a child process with a 64 KiB tmpfs mounted on dir: the
// child's exit code, -1 when no tmpfs can be mounted here, 128 + the
// signal when one ended the child.
inline int on_tiny_disk(const std::string& dir, int (*body)(const std::string&)) {
  pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) && unshare(CLONE_NEWUSER | CLONE_NEWNS)) _exit(99);
    mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    if (mount("none", dir.c_str(), "tmpfs", 0, "size=64k")) _exit(99);
    _exit(body(dir));
  }
  int status;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status) == 99 ? -1 : WEXITSTATUS(status);
}

}  // namespace test_files

#endif
