// The built korvelt program on the usage road: exact bytes when standard
// output is redirected, return code 0, and no file touched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/files.h"
#include "tests/common/process.h"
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

class Usage : public process::Tree {
 protected:
  Usage() : Tree("/tmp/korvelt-usage-XXXXXX", "work", "temp") {}

  void SetUp() override {
    Tree::SetUp();
    if (!HasFatalFailure()) test_files::write_file(work / "CKING101.TXT", "one\r\ntwo\r\n");
  }

  // Runs korvelt in the work directory with standard output on out and
  // standard input a terminal, or /dev/null when asked (with no FILE, a
  // standard input that is no terminal is a filter's); returns the exit
  // status.
  int run(const std::vector<std::string>& args, const fs::path& out, bool stdin_null = false) {
    process::launch l(work, args, process::environment_with("TEMP=" + temp.string()), out, "",
                      stdin_null);
    l.terminal_input = !stdin_null;
    return process::status_of(process::start(l));
  }
};

// A Unix file gets the lines with LF alone: the one difference from what
// DOS writes there.
TEST_F(Usage, RedirectedUsageIsFifteenLinesEachEndedByLf) {
  const std::vector<std::vector<std::string>> argument_lists = {
      {}, {"/?"}, {"CKING101.TXT", "/?"}, {"x/?"}};
  for (const auto& args : argument_lists) {
    auto before = snapshot(root);
    fs::path out = root / "out.txt";
    EXPECT_EQ(run(args, out), 0);
    EXPECT_EQ(read_file(out), usage_screen::bytes("\n")) << args.size() << " arguments";
    fs::remove(out);
    EXPECT_EQ(snapshot(root), before) << "a file was touched";
  }
}

TEST_F(Usage, UsageToTheNullDeviceIsNotSeenAndReturnsZero) {
  auto before = snapshot(root);
  EXPECT_EQ(run({}, "/dev/null"), 0);
  EXPECT_EQ(snapshot(root), before);
}

TEST_F(Usage, StandardInputRedirectedChangesNothingOnTheUsageRoad) {
  fs::path out = root / "out.txt";
  EXPECT_EQ(run({"/?"}, out, true), 0);
  EXPECT_EQ(read_file(out), usage_screen::bytes("\n"));
}

// Quiet means nothing on standard output at all: an empty glob or an
// empty xargs must not fill a log with the usage screen.
TEST_F(Usage, QuietShowsNoUsageScreen) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"-q"}, {"-q", "/?"}}) {
    fs::path out = root / "out.txt";
    EXPECT_EQ(run(args, out), 0) << args.size();
    EXPECT_EQ(read_file(out), "") << args.size();
  }
}

}  // namespace
