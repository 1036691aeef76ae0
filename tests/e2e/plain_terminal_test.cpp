// The built korvelt program on a terminal that cannot move its cursor
// (TERM dumb, unset, or unknown to the terminal database): every byte it
// sends there, read from the terminal's other end, is plain lines, each
// once and in order, with no escape sequence.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/files.h"
#include "tests/common/usage_screen.h"

namespace fs = std::filesystem;

namespace {

struct on_terminal {
  int status = -1;
  std::string bytes;      // all that reached the terminal
  bool answered = false;  // a key was typed while korvelt still ran
};

// korvelt in dir with standard input, output and error on a fresh
// terminal (a pty), with exactly this environment; once the terminal has
// shown `answer_after` (where given), a key is typed there.
on_terminal run_on_terminal(const fs::path& dir, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment,
                            const std::string& answer_after = std::string()) {
  on_terminal t;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return t;
  std::string slave = ptsname(master);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int fd = open(slave.c_str(), O_RDWR);  // the session's terminal
    if (fd < 0 || chdir(dir.c_str()) != 0) _exit(120);
    for (int std_fd = 0; std_fd <= 2; ++std_fd) dup2(fd, std_fd);
    std::vector<char*> argv = {const_cast<char*>(KORVELT_BINARY)};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(KORVELT_BINARY, argv.data(), envp.data());
    _exit(122);
  }
  // Read until korvelt has ended and the terminal has nothing more.
  bool typed_once = false;
  for (int tick = 0; tick < 600; ++tick) {
    pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char block[4096];
      ssize_t n = read(master, block, sizeof block);
      if (n <= 0) break;  // the last holder of the terminal is gone
      t.bytes.append(block, size_t(n));
      if (!answer_after.empty() && !typed_once && t.bytes.find(answer_after) != std::string::npos) {
        typed_once = true;
        int early;
        t.answered = waitpid(pid, &early, WNOHANG) == 0;  // still there, waiting
        // The key once korvelt reads keys: typed before, the terminal would
        // still echo it after the prompt.
        termios mode;
        for (int wait = 0; wait < 5000 && tcgetattr(master, &mode) == 0 && (mode.c_lflag & ICANON);
             ++wait)
          usleep(1000);
        ssize_t typed = write(master, "x", 1);
        (void)typed;
      }
      continue;
    }
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      t.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      pid = -1;
      break;
    }
  }
  if (pid > 0) {
    int status;
    waitpid(pid, &status, 0);
    t.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  close(master);
  return t;
}

// The lines of what reached the terminal: its line ends taken away, and
// trailing blanks.
std::vector<std::string> lines_of(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : bytes) {
    if (c == '\r') continue;
    if (c != '\n') {
      line += c;
      continue;
    }
    lines.push_back(usage_screen::trimmed(line));
    line.clear();
  }
  if (!line.empty()) lines.push_back(usage_screen::trimmed(line));
  return lines;
}

class PlainTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/KLXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    fs::create_directories(dir / "TEMP");
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(PlainTerminal, AConversionAndTheUsageScreenComeAsPlainLines) {
  std::string temp = "C:" + (dir / "TEMP").string();
  for (char& c : temp) c = c == '/' ? '\\' : char(toupper(static_cast<unsigned char>(c)));
  const std::string backup = "Backup file " + temp + "\\KORVELT.TXT has been created.";
  // What the scripts show, in order, each line once: the first screen,
  // then the one the second script clears it for.
  const std::vector<std::string> conversion = {
      backup,
      "STANDBY: processing A.TXT",
      backup,
      "Original file A.TXT has been modified.",
      "Backup file has been deleted. UNDELETE if needed.",
  };
  std::vector<std::string> usage = usage_screen::rows();
  const struct {
    const char* term;  // null: TERM unset
    bool plain;
  } terms[] = {{"dumb", true}, {nullptr, true}, {"no-such-terminal", true}, {"xterm", false}};
  for (const auto& t : terms) {
    SCOPED_TRACE(t.term ? t.term : "TERM unset");
    std::vector<std::string> environment = {"TEMP=" + (dir / "TEMP").string(),
                                            "PATH=/usr/bin:/bin"};
    if (t.term) environment.push_back(std::string("TERM=") + t.term);
    test_files::write_file(dir / "A.TXT", "x\r\n");
    on_terminal run = run_on_terminal(dir, {"A.TXT"}, environment);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(test_files::read_file(dir / "A.TXT"), "x\r");
    on_terminal shown = run_on_terminal(dir, {}, environment);
    EXPECT_EQ(shown.status, 0);
    if (!t.plain) {
      // The control: a terminal that can, gets the redraw.
      EXPECT_NE(run.bytes.find('\x1b'), std::string::npos) << run.bytes;
      continue;
    }
    EXPECT_EQ(run.bytes.find('\x1b'), std::string::npos) << run.bytes;
    EXPECT_EQ(lines_of(run.bytes), conversion) << run.bytes;
    EXPECT_EQ(shown.bytes.find('\x1b'), std::string::npos) << shown.bytes;
    EXPECT_EQ(lines_of(shown.bytes), usage) << shown.bytes;
  }
}

// --wait: on a terminal, korvelt says it waits and ends only once a key
// is typed, with the runs' own exit status; with no terminal to answer
// (a script, a pipe), it never waits.
TEST_F(PlainTerminal, WaitHoldsTheWindowUntilAKeyOnlyOnATerminal) {
  const std::string prompt = "korvelt: done; press any key (or Enter) to close.";
  const std::vector<std::string> environment = {"TEMP=" + (dir / "TEMP").string(), "TERM=dumb"};
  test_files::write_file(dir / "A.TXT", "x\r\n");
  on_terminal waited = run_on_terminal(dir, {"--wait", "A.TXT", "NONE.TXT"}, environment, prompt);
  EXPECT_TRUE(waited.answered) << waited.bytes;
  EXPECT_EQ(waited.status, 1) << "the runs' status: NONE.TXT was not converted";
  EXPECT_EQ(test_files::read_file(dir / "A.TXT"), "x\r");
  // The prompt comes last, after the runs' messages and the summary.
  const std::vector<std::string> lines = lines_of(waited.bytes);
  ASSERT_GE(lines.size(), 2u) << waited.bytes;
  EXPECT_EQ(lines[lines.size() - 2], "korvelt: NONE.TXT: not converted");
  EXPECT_EQ(lines.back(), prompt);

  // Standard input no terminal: no prompt, no wait.
  test_files::write_file(dir / "A.TXT", "x\r\n");
  fs::path err = dir / "err";
  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDWR);
    int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (null_fd < 0 || err_fd < 0 || chdir(dir.c_str()) != 0) _exit(120);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(err_fd, 2);
    std::vector<char*> envp;
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(KORVELT_BINARY), const_cast<char*>("--wait"),
                    const_cast<char*>("A.TXT"), nullptr};
    execve(KORVELT_BINARY, argv, envp.data());
    _exit(122);
  }
  int status = 0;
  for (int tick = 0; tick < 600 && waitpid(pid, &status, WNOHANG) != pid; ++tick) usleep(100000);
  if (kill(pid, 0) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "korvelt waited with no terminal";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(test_files::read_file(err), "");
  EXPECT_EQ(test_files::read_file(dir / "A.TXT"), "x\r");
}

}  // namespace
