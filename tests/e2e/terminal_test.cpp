// The built korvelt program in a real terminal (a tmux pane): what a
// person sees of the usage screen and of several runs, and the prompt
// after them; on narrow and short panes too.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/usage_screen.h"

namespace fs = std::filesystem;

namespace {

std::string output_of(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(usage_screen::trimmed(line));
  return lines;
}

class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    char pattern[] = "/tmp/korvelt-term-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    socket = "korvelt-test-" + std::to_string(getpid());
  }
  void TearDown() override {
    if (!socket.empty()) output_of("tmux -L " + socket + " kill-server 2>/dev/null");
    if (!dir.empty()) fs::remove_all(dir);
  }

  // Starts the command in a fresh pane and returns the pane's text, with
  // what scrolled out of it, once the marker line has appeared.
  std::string run_in_pane(const std::string& command, const std::string& marker,
                          unsigned columns = 80, unsigned rows = 25) {
    std::string start = "tmux -L " + socket + " -f /dev/null new-session -d -x " +
                        std::to_string(columns) + " -y " + std::to_string(rows) + " -s t " +
                        "\"cd " + dir.string() + " && clear && " + command + "; sleep 30\"";
    // A server just killed on this socket may still be going away.
    int tries = 0;
    while (system(start.c_str()) != 0) {
      if (++tries == 20) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::string pane;
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      pane = output_of("tmux -L " + socket + " capture-pane -p -S - -t t");
      if (pane.find(marker) != std::string::npos) break;
    }
    return pane;
  }

  fs::path dir;
  std::string socket;
};

TEST_F(Terminal, UsageScreenShowsFifteenLinesInPlaceThenTheShellOnACleanLine) {
  std::string pane = run_in_pane(std::string(KORVELT_BINARY) + "; echo EXIT=\\$?", "EXIT=");
  std::vector<std::string> rows = lines_of(pane);
  size_t first = 0;
  while (first < rows.size() && rows[first] != usage_screen::lines[0]) ++first;
  ASSERT_LT(first, rows.size()) << pane;
  ASSERT_LE(first + 16, rows.size()) << pane;
  const std::vector<std::string> usage = usage_screen::rows();
  for (size_t i = 0; i < 15; ++i) EXPECT_EQ(rows[first + i], usage[i]) << "line " << i + 1;
  // The shell goes on below the screen, at the start of its own line.
  size_t exit_row = first + 15;
  while (exit_row < rows.size() && rows[exit_row].empty()) ++exit_row;
  ASSERT_LT(exit_row, rows.size()) << pane;
  EXPECT_EQ(rows[exit_row], "EXIT=0") << pane;
  // Nothing but the usage screen reaches the terminal before it.
  for (size_t r = 0; r < first; ++r) EXPECT_EQ(rows[r], "") << "row " << r << ": " << pane;
}

TEST_F(Terminal, SeveralFilesShowEachRunsScreenInTurnThenTheSummary) {
  // Names that are their own short names: a NAME~N alias in a directory as
  // busy as /tmp may not stay the same through a run.
  char pattern[] = "/tmp/KTXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  fs::path files = pattern;
  for (const char* name : {"A.TXT", "B.TXT"}) {
    FILE* f = fopen((files / name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("x\r\n", f);
    fclose(f);
  }
  fs::create_directories(files / "TEMP");
  std::string pane = run_in_pane("cd " + files.string() + " && TEMP=" + (files / "TEMP").string() +
                                     " " + KORVELT_BINARY + " A.TXT B.TXT; echo EXIT=\\$?",
                                 "EXIT=");
  fs::remove_all(files);
  std::vector<std::string> rows = lines_of(pane);
  size_t at = 0;
  while (at < rows.size() && rows[at] != "Original file A.TXT has been modified.") ++at;
  ASSERT_GE(at, 1u) << pane;
  ASSERT_LE(at + 8, rows.size()) << pane;
  std::string temp = "C:\\TMP\\" + files.filename().string() + "\\TEMP";
  for (char& c : temp) c = char(toupper(static_cast<unsigned char>(c)));
  const std::string backup = "Backup file " + temp + "\\KORVELT.TXT has been created.";
  EXPECT_EQ(rows[at - 1], backup) << pane;
  // Each run's last screen, one below the other, then the notes and the shell.
  const std::vector<std::string> expected = {
      "Original file A.TXT has been modified.",
      "Backup file has been deleted. UNDELETE if needed.",
      backup,
      "Original file B.TXT has been modified.",
      "Backup file has been deleted. UNDELETE if needed.",
      "korvelt: A.TXT: converted",
      "korvelt: B.TXT: converted",
      "EXIT=0",
  };
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(rows[at + i], expected[i]) << pane;
}

// Quiet, a run on a terminal shows nothing there, and a cause still comes.
TEST_F(Terminal, QuietShowsNothingOnTheTerminal) {
  char pattern[] = "/tmp/KQXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  fs::path files = pattern;
  FILE* f = fopen((files / "A.TXT").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("x\r\n", f);
  fclose(f);
  fs::create_directories(files / "TEMP");
  std::string pane = run_in_pane("cd " + files.string() + " && TEMP=" + (files / "TEMP").string() +
                                     " " + KORVELT_BINARY + " -q A.TXT NOPE.TXT; echo EXIT=\\$?",
                                 "EXIT=");
  std::ifstream converted(files / "A.TXT", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(converted)), std::istreambuf_iterator<char>());
  fs::remove_all(files);
  std::vector<std::string> rows = lines_of(pane);
  std::vector<std::string> shown;
  for (const std::string& r : rows)
    if (!r.empty()) shown.push_back(r);
  const std::vector<std::string> expected = {
      "korvelt: " + (files / "NOPE.TXT").string() + ": not converted: no such file", "EXIT=1"};
  EXPECT_EQ(shown, expected) << pane;
  EXPECT_EQ(bytes, "x\r");
}

// Every character of the usage screen, in order, blanks aside.
std::string usage_characters() {
  std::string all;
  for (const std::string& line : usage_screen::lines)
    for (char c : line)
      if (c != ' ') all += c;
  return all;
}

TEST_F(Terminal, NarrowAndShortPanesShowEveryCharacterWrappedNotCut) {
  const struct {
    unsigned columns, rows;
    // The pane's first lines: 40-column rows (one blank row for the
    // screen's blank line, where 80 columns folded would take two), or on
    // the narrowest pane each 40-column row on two lines.
    std::vector<std::string> first_lines;
  } panes[] = {
      {40,
       25,
       {" KORVELT:      A simple program to conve", "rt files containing",
        "               carriage-return/linefeed", "\"CR/LF\" combination",
        "               to the MAC standard CR on", "ly.", "",
        " FROM DOS:     KORVELT CKING101.TXT"}},
      {30, 10, {" KORVELT:      A sim", "ple program to conve", "rt files containing", ""}},
  };
  for (const auto& p : panes) {
    SCOPED_TRACE(std::to_string(p.columns) + "x" + std::to_string(p.rows));
    std::string pane =
        run_in_pane(std::string(KORVELT_BINARY) + "; echo EXIT=\\$?", "EXIT=", p.columns, p.rows);
    output_of("tmux -L " + socket + " kill-server 2>/dev/null");
    std::vector<std::string> rows = lines_of(pane);
    size_t first = 0;
    while (first < rows.size() && rows[first].empty()) ++first;
    ASSERT_LT(first, rows.size()) << pane;
    ASSERT_LE(first + p.first_lines.size(), rows.size()) << pane;
    for (size_t i = 0; i < p.first_lines.size(); ++i)
      EXPECT_EQ(rows[first + i], p.first_lines[i]) << "line " << i << ": " << pane;
    std::string shown;
    size_t r = first;
    for (; r < rows.size() && rows[r] != "EXIT=0"; ++r)
      for (char c : rows[r])
        if (c != ' ') shown += c;
    EXPECT_LT(r, rows.size()) << pane;
    EXPECT_EQ(shown, usage_characters()) << pane;
  }
}

}  // namespace
