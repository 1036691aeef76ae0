// The built korvelt program on the usage road: exact bytes when standard
// output is redirected, return code 0, and no file touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/files.h"
#include "tests/common/usage_screen.h"

namespace fs = std::filesystem;

using test_files::read_file;

namespace {

// Every file under a directory with its bytes, for before/after checks.
std::vector<std::pair<std::string, std::string>> snapshot(const fs::path& dir) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    files.emplace_back(e.path().string(), e.is_regular_file() ? read_file(e.path()) : "<dir>");
  std::sort(files.begin(), files.end());
  return files;
}

class Usage : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korvelt-usage-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    top = pattern;
    work = top / "work";
    temp = top / "temp";
    fs::create_directories(work);
    fs::create_directories(temp);
    test_files::write_file(work / "CKING101.TXT", "one\r\ntwo\r\n");
  }
  void TearDown() override { fs::remove_all(top); }

  // Runs korvelt in the work directory with standard output on out (and
  // standard input on /dev/null when asked); returns the exit status.
  int run(const std::vector<std::string>& args, const fs::path& out, bool stdin_null = false) {
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(work.c_str()) != 0) _exit(126);
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) _exit(126);
      dup2(fd, 1);
      close(fd);
      if (stdin_null) {
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        close(in);
      }
      setenv("TEMP", temp.c_str(), 1);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(KORVELT_BINARY));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(KORVELT_BINARY, argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path top, work, temp;
};

TEST_F(Usage, RedirectedUsageIsFifteenLinesEachEndedByCrLf) {
  const std::vector<std::vector<std::string>> argument_lists = {
      {}, {"/?"}, {"CKING101.TXT", "/?"}, {"   "}};
  for (const auto& args : argument_lists) {
    auto before = snapshot(top);
    fs::path out = top / "out.txt";
    EXPECT_EQ(run(args, out), 0);
    EXPECT_EQ(read_file(out), usage_screen::bytes()) << args.size() << " arguments";
    fs::remove(out);
    EXPECT_EQ(snapshot(top), before) << "a file was touched";
  }
}

TEST_F(Usage, UsageToTheNullDeviceIsNotSeenAndReturnsZero) {
  auto before = snapshot(top);
  EXPECT_EQ(run({}, "/dev/null"), 0);
  EXPECT_EQ(snapshot(top), before);
}

TEST_F(Usage, StandardInputRedirectedChangesNothingOnTheUsageRoad) {
  fs::path out = top / "out.txt";
  EXPECT_EQ(run({}, out, true), 0);
  EXPECT_EQ(read_file(out), usage_screen::bytes());
}

}  // namespace
