// The tool's entry, its usage screen and its failure screen, on the
// emulated PC.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "host/console.h"
#include "host/texts.h"
#include "host/trap.h"
#include "platform/emu/bench.h"
#include "platform/pc.h"
#include "tests/common/oops_screen.h"
#include "tests/common/report.h"
#include "tests/common/usage_screen.h"
#include "tests/unit/host_run.h"
#include "tool/convert.h"

using host_run::as_text;
using host_run::direct_output;
using host_run::row;

namespace {

class Screens : public ::testing::Test {
 protected:
  void SetUp() override {
    emu::reset();
    emu::set_logging(true);
    emu::set_cursor(0, 0);
  }
};

// ------------------------------------------------------------------- usage

TEST_F(Screens, UsageScreenOn80ColumnsIsFifteenRowsInPlace) {
  emu::outcome out = emu::run();
  EXPECT_EQ(out.return_code, 0);
  const std::vector<std::string> usage = usage_screen::rows();
  for (size_t i = 0; i < usage.size(); ++i)
    EXPECT_EQ(row(static_cast<uint8_t>(i)), usage[i]) << "line " << i + 1;
  EXPECT_EQ(row(15), "");
  EXPECT_EQ(emu::cell(0, 1), 0x0700 | 'K');
  EXPECT_EQ(emu::cursor().row, 15);
  EXPECT_EQ(emu::cursor().column, 0);
  EXPECT_EQ(emu::scroll_count(), 0u);
  EXPECT_EQ(direct_output(), "");
}

TEST_F(Screens, UsageScreenOn40ColumnsBreaksByTheFitRuleAndWraps) {
  // Rows as the fit rule and the wrap at W give them on a 40-column
  // console; 28 rows, so the 24-row window scrolls five times.
  const std::vector<std::string> rows40 = {
      " KORVELT:      A simple program to conve",
      "rt files containing",
      "               carriage-return/linefeed",
      "\"CR/LF\" combination",
      "               to the MAC standard CR on",
      "ly.",
      "",
      " FROM DOS:     KORVELT CKING101.TXT",
      "would take the DOS",
      "               file named CKING101.TXT a",
      "nd make it MAC.",
      " FROM WINDOWS: From File Manager, drag t",
      "he file (CKING101.TXT)",
      "               and drop it on KORVELT.EX",
      "E.",
      "",
      "NOTES:         KORVELT.TXT will be creat",
      "ed in the directory",
      "               pointed to by your TEMP e",
      "nvironment variable,",
      "               and it will contain your",
      "original file BUT it",
      "               will be deleted (so you c",
      "an UNDELETE it if",
      "               you REALLY need your orig",
      "inal file back!)",
      "Written by the KORVELT developers; provi",
      "ded as is, without any warranty.",
  };
  emu::set_video_mode(1, 25);
  emu::set_cursor(0, 0);
  emu::outcome out = emu::run();
  EXPECT_EQ(out.return_code, 0);
  EXPECT_EQ(emu::scroll_count(), 5u);
  for (uint8_t r = 0; r < 23; ++r) EXPECT_EQ(row(r), rows40[r + 5]) << "row " << int(r);
  EXPECT_EQ(row(23), "");
  EXPECT_EQ(emu::cursor().row, 23);
}

TEST_F(Screens, UsageScreenRedirectedIsFifteenCrLfLinesAndNothingOnTheScreen) {
  emu::set_stdout(emu::stream_kind::file);
  emu::fill_screen('.', 0x07);
  emu::outcome out = emu::run();
  EXPECT_EQ(out.return_code, 0);
  EXPECT_EQ(emu::stdout_bytes(), usage_screen::bytes());
  EXPECT_EQ(row(0), std::string(80, '.'));
  EXPECT_EQ(direct_output(), "");
}

TEST_F(Screens, UsageRoadIsTakenForAnEmptyTailOrOneHoldingSlashQuestionMark) {
  const char* tails[] = {"", "    ", "/?", "FILE.TXT /?", "a/?b", "x /? y"};
  for (const char* tail : tails) {
    emu::reset();
    emu::set_stdout(emu::stream_kind::file);
    emu::set_command_tail(tail);
    emu::outcome out = emu::run();
    EXPECT_EQ(out.return_code, 0) << tail;
    const std::string& first = usage_screen::lines[0];
    EXPECT_EQ(emu::stdout_bytes().substr(0, first.size()), first) << tail;
  }
}

// ----------------------------------------------------------------- failure

std::string name_to_keep, prefix_to_keep;
bool set_prefix = true;

void fail_under_the_failure_screen() {
  target_name = text_keep(as_text(name_to_keep));
  set_error_trap(failure_screen);
  if (set_prefix) work_prefix = text_keep(as_text(prefix_to_keep));
  end_statement();
  raise_failure(failure::file_not_found);
}

class FailureScreen : public Screens {
 protected:
  void SetUp() override {
    Screens::SetUp();
    name_to_keep = "MY.TXT";
    prefix_to_keep = "C:\\TMP\\";
    set_prefix = true;
    work_prefix = text{nullptr, 0};
  }
};

TEST_F(FailureScreen, FiveLinesNameTheTargetAndTheWorkDirectory) {
  emu::set_cursor(3, 0);
  emu::outcome out = host_run::run(fail_under_the_failure_screen);
  EXPECT_EQ(out.return_code, 1);
  const std::vector<std::string> lines = oops_screen::lines("MY.TXT", "C:\\TMP\\");
  for (uint8_t i = 0; i < 5; ++i)
    EXPECT_EQ(row(static_cast<uint8_t>(3 + i)), lines[i]) << "line " << i + 1;
  EXPECT_EQ(row(8), "");
  EXPECT_EQ(direct_output(), "");  // no report, no prompt
  EXPECT_EQ(host_run::count_calls(0x0C), 0u);
}

TEST_F(FailureScreen, DoesNotClearWhatIsOnTheScreen) {
  emu::set_cell(0, 0, 'Z', 0x07);
  emu::set_cursor(1, 0);
  host_run::run(fail_under_the_failure_screen);
  EXPECT_EQ(row(0), "Z");
  EXPECT_EQ(row(1), oops_screen::lines("MY.TXT", "C:\\TMP\\")[0]);
}

TEST_F(FailureScreen, EmptyWorkPrefixBeforeItWasSet) {
  emu::set_stdout(emu::stream_kind::file);
  set_prefix = false;
  host_run::run(fail_under_the_failure_screen);
  EXPECT_EQ(emu::stdout_bytes(), oops_screen::bytes("MY.TXT", ""));
}

TEST_F(FailureScreen, LongNameOnTheScreenBreaksBeforeAndWrapsAfter80) {
  name_to_keep = std::string(126, 'N');
  emu::set_cursor(0, 0);
  host_run::run(fail_under_the_failure_screen);
  EXPECT_EQ(row(2), "  cause is that your file");
  EXPECT_EQ(row(3), std::string(80, 'N'));
  EXPECT_EQ(row(4), std::string(46, 'N') + " is open,");
  EXPECT_EQ(row(5), "  doesn't exist, or is write-protected. Temporary files");
}

TEST_F(FailureScreen, LongNameRedirectedIsFollowedByALineEndBeforeIsOpen) {
  name_to_keep = std::string(126, 'N');
  emu::set_stdout(emu::stream_kind::file);
  host_run::run(fail_under_the_failure_screen);
  std::string bytes = emu::stdout_bytes();
  std::string line3 =
      "  cause is that your file \r\n" + std::string(126, 'N') + "\r\n is open,\r\n";
  EXPECT_NE(bytes.find(line3), std::string::npos) << bytes;
}

TEST_F(FailureScreen, SecondFailureWhileItPrintsGetsTheUntrappedReport) {
  // Standard output on a write-protected disk: a write of the screen meets
  // a critical error, which is not trapped again.
  emu::set_stdout(emu::stream_kind::file);
  emu::fault f;
  f.function = 0x40;
  f.nth = 40;  // in the screen's second line
  f.mode = emu::fault_mode::critical;
  f.critical_code = 0x00;
  emu::inject(f);
  emu::outcome out = host_run::run(fail_under_the_failure_screen);
  EXPECT_EQ(out.return_code, 1);
  std::string bytes = emu::stdout_bytes();
  const std::string screen_start = "                        OOPS !\r\n  An incredibly";
  EXPECT_EQ(bytes.substr(0, 39), screen_start.substr(0, 39));
  std::string rest = bytes.substr(39);
  EXPECT_TRUE(report::matches(rest, report::pattern("Permission denied"))) << rest;
  EXPECT_EQ(bytes.find("OOPS", 30), std::string::npos);  // not started again
  EXPECT_EQ(host_run::count_calls(0x0C), 0u);            // redirected: no prompt
}

// The report names the tool's own call into the service that failed: a
// write refused in another of the failure screen's print statements is
// another place, one refused in the same statement the same place, and
// that place lies in the failure screen's code, not in the console's.
TEST_F(FailureScreen, TheUntrappedReportNamesTheToolsCallThatFailed) {
  auto place_of_write_failure = [](unsigned nth) {
    emu::reset();
    emu::set_stdout(emu::stream_kind::file);
    emu::fault f;
    f.function = 0x40;
    f.nth = nth;
    f.mode = emu::fault_mode::critical;
    f.critical_code = 0x00;
    emu::inject(f);
    host_run::run(fail_under_the_failure_screen);
    std::string bytes = emu::stdout_bytes();
    size_t at = bytes.find(" at address ");
    EXPECT_NE(at, std::string::npos) << bytes;
    return at == std::string::npos ? std::string() : bytes.substr(at + 12, 9);
  };
  // Redirected, each byte is a write: 5 and 20 fall in the first line, 40
  // in the second, 100 in the third line's first piece, 120 in the name
  // after it and 126 in the piece after the name.
  std::string first = place_of_write_failure(5);
  EXPECT_EQ(place_of_write_failure(20), first);
  std::string second = place_of_write_failure(40);
  std::string before_name = place_of_write_failure(100);
  std::string name = place_of_write_failure(120);
  std::string after_name = place_of_write_failure(126);
  const std::string places[] = {first, second, before_name, name, after_name};
  for (size_t i = 0; i < std::size(places); ++i)
    for (size_t j = i + 1; j < std::size(places); ++j)
      EXPECT_NE(places[i], places[j]) << i << " and " << j;
  // On the emulated PC the offset is the place's distance from the entry.
  uint16_t screen_at = static_cast<uint16_t>(0x100 + (reinterpret_cast<uintptr_t>(&failure_screen) -
                                                      reinterpret_cast<uintptr_t>(&program_main)));
  for (const std::string& place : places) {
    ASSERT_EQ(place.size(), 9u);
    uint16_t offset = static_cast<uint16_t>(std::stoul(place.substr(5), nullptr, 16));
    EXPECT_GT(static_cast<uint16_t>(offset - screen_at), 0) << place;
    EXPECT_LT(static_cast<uint16_t>(offset - screen_at), 0x800) << place;
  }
}

}  // namespace
