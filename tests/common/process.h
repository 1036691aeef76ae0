// The built korvelt run as a host process, as the end-to-end tests run it:
// a tree of the test's own under /tmp to run it in, exactly the
// environment given, its standard streams on files, and its end as a
// shell shows it.
#ifndef KORVELT_TESTS_COMMON_PROCESS_H
#define KORVELT_TESTS_COMMON_PROCESS_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/common/files.h"
#include "tests/common/other_users.h"
#include "tests/common/waits.h"

extern char** environ;

namespace process {

// How a run is started: in dir, with exactly this environment, standard
// output to the file out; standard error to the file err ("" leaves the
// test's own, err == out shares the one file); standard input from
// /dev/null or the test's own; as user, when not null (root can).
struct launch {
  launch(std::filesystem::path dir_, std::vector<std::string> arguments_,
         std::vector<std::string> environment_, std::filesystem::path out_,
         std::filesystem::path err_ = {}, bool null_input_ = true,
         const other_users::user* user_ = nullptr)
      : dir(std::move(dir_)),
        arguments(std::move(arguments_)),
        environment(std::move(environment_)),
        out(std::move(out_)),
        err(std::move(err_)),
        null_input(null_input_),
        user(user_) {}

  std::filesystem::path dir;
  std::vector<std::string> arguments, environment;
  std::filesystem::path out, err;
  bool null_input;
  const other_users::user* user;
  bool closed_output = false;   // standard output and error closed instead
  bool terminal_input = false;  // standard input a terminal of its own (a pty)
  std::filesystem::path input;  // standard input from this file, where given
};

// The build tree may lie where other users cannot enter (a clone under
// /root): they start a copy of korvelt that anyone may reach, made once
// for the test program and removed at its end; "" when it could not be.
inline std::string korvelt_for_anyone() {
  static const other_users::reachable_copy copy({KORVELT_BINARY});
  return copy.made() ? copy.of(KORVELT_BINARY).string() : std::string();
}

// Starts korvelt as l says.  A child that cannot be set up exits 120, one
// that cannot become the user 123, one that cannot start korvelt 122.
inline pid_t start(const launch& l) {
  // Before the fork: the copy is the test program's, made once.
  const std::string binary = l.user ? korvelt_for_anyone() : std::string(KORVELT_BINARY);
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (chdir(l.dir.c_str()) != 0) _exit(120);
  int out = open(l.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0 || dup2(out, 1) < 0) _exit(120);
  if (!l.err.empty()) {
    int err = l.err == l.out ? out : open(l.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || dup2(err, 2) < 0) _exit(120);
  }
  if (l.null_input) {
    int in = open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0) _exit(120);
  }
  if (!l.input.empty()) {
    int in = open(l.input.c_str(), O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0) _exit(120);
  }
  if (l.terminal_input) {
    // The master stays open in korvelt, unused: the terminal is only there.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) _exit(120);
    int in = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (in < 0 || dup2(in, 0) < 0) _exit(120);
  }
  if (l.closed_output) {
    close(1);
    close(2);
  }
  // After the files are open: the user may not be able to open them.
  if (l.user && !other_users::become(*l.user)) _exit(123);
  std::vector<char*> argv, envp;
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const std::string& a : l.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : l.environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  execve(binary.c_str(), argv.data(), envp.data());
  _exit(122);
}

// A waited-for status as a shell shows it.
inline int shell_status(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The exit status as a shell shows it: 128 + the signal for a killed run.
inline int status_of(pid_t pid, bool* by_signal = nullptr) {
  int status = 0;
  waitpid(pid, &status, 0);
  if (by_signal) *by_signal = WIFSIGNALED(status);
  return shell_status(status);
}

// The same, but a run that has not ended after a minute is stopped: -1,
// so that a run that waits for ever fails its test rather than hangs it.
inline int status_within_a_minute(pid_t pid) {
  int status = 0;
  for (int tick = 0; tick < 6000; ++tick) {
    if (waitpid(pid, &status, WNOHANG) == pid) return shell_status(status);
    timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

struct ended {
  int status;  // as status_within_a_minute gives it
  std::string out, err;
};

// Runs korvelt to its end; what it wrote to standard output and error.
inline ended run(const launch& l) {
  int status = status_within_a_minute(start(l));
  return {status, test_files::read_file(l.out), l.err.empty() ? "" : test_files::read_file(l.err)};
}

// The test's own environment with entry (NAME=value) in it, in place of
// any entry of that name.
inline std::vector<std::string> environment_with(const std::string& entry) {
  const std::string name = entry.substr(0, entry.find('=') + 1);
  std::vector<std::string> all;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).compare(0, name.size(), name) != 0) all.push_back(*e);
  all.push_back(entry);
  return all;
}

// A tree of the test's own under /tmp, from a mkdtemp pattern (an 8.3
// name keeps the DOS form of every path in it known): work to run in and
// temp for TEMP, both made in it.
class Tree : public ::testing::Test {
 protected:
  explicit Tree(std::string pattern, std::string work_name = "WORK", std::string temp_name = "TEMP")
      : pattern_(std::move(pattern)),
        work_name_(std::move(work_name)),
        temp_name_(std::move(temp_name)) {}

  void SetUp() override {
    std::vector<char> base(pattern_.begin(), pattern_.end());
    base.push_back('\0');
    ASSERT_NE(mkdtemp(base.data()), nullptr) << pattern_;
    root = base.data();
    work = root / work_name_;
    temp = root / temp_name_;
    std::filesystem::create_directories(work);
    std::filesystem::create_directories(temp);
  }
  void TearDown() override {
    if (!root.empty() && test_files::exists(root.string())) test_files::remove_tree(root);
  }

  std::filesystem::path root, work, temp;

 private:
  std::string pattern_, work_name_, temp_name_;
};

}  // namespace process

#endif
