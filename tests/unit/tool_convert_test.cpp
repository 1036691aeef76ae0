// The line-end filter and the conversion run on the emulated PC.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "host/channels.h"
#include "host/console.h"
#include "host/trap.h"
#include "platform/emu/emu.h"
#include "tests/common/files.h"
#include "tests/common/oops_screen.h"
#include "tests/unit/host_run.h"
#include "tool/convert.h"

namespace fs = std::filesystem;
using host_run::as_string;
using host_run::as_text;

using test_files::read_file;
using test_files::write_file;

namespace {

// The rule itself: the bytes up to the first 26, without the 10s.
std::string model(const std::string& in) {
  std::string out;
  for (char c : in) {
    if (c == 26) break;
    if (c != 10) out += c;
  }
  return out;
}

// ---------------------------------------------------------------- filter

// The filter as the tool runs it: the conversion's two channels; each
// body runs under host_run::trapped.
void filter_run() {
  open_channel(T("IN.TXT"), 1, mode_input);
  open_channel(T("OUT.TXT"), 2, mode_output);
  line_end_filter();
  close_channel(1);
  close_channel(2);
}

// The same, one byte per call: end test, one-byte read, one-byte print.
void bytewise_run() {
  open_channel(T("IN.TXT"), 1, mode_input);
  open_channel(T("OUT.TXT"), 2, mode_output);
  for (;;) {
    if (at_end(1)) break;
    text b = read_chars(1, 1);
    if (text_equal(b, text_byte(26))) break;
    if (!text_equal(b, text_byte(10))) channel_print_text(2, b);
    end_statement();
  }
  close_channel(1);
  close_channel(2);
}

// What DOS was asked for file data: reads, writes and closes with their
// counts and results.
std::string file_calls() {
  std::string s;
  for (const emu::call& c : emu::calls()) {
    if (c.interrupt != 0x21 || c.bx <= 4) continue;
    if (c.ah == 0x3F || c.ah == 0x40)
      s += (c.ah == 0x3F ? "R" : "W") + std::to_string(c.cx) + ":" + std::to_string(c.result) +
           (c.error ? "!" + std::to_string(c.error) : "") + " ";
    if (c.ah == 0x3E) s += "C ";
  }
  return s;
}

class Filter : public ::testing::Test {
 protected:
  void SetUp() override { root = test_files::fresh_directory("korvelt-filter"); }
  void TearDown() override { fs::remove_all(root); }

  void machine() {
    host_run::drive_c(root, root);
    emu::set_logging(true);
  }

  struct result {
    uint16_t failure;
    std::string output;
    std::string calls;
  };

  result convert(const std::string& input, void (*how)(), const emu::fault* fault = nullptr) {
    machine();
    write_file(root / "IN.TXT", input);
    fs::remove(root / "OUT.TXT");
    if (fault) emu::inject(*fault);
    uint16_t failed = host_run::trapped::run(how);
    return {failed, read_file(root / "OUT.TXT"), file_calls()};
  }

  fs::path root;
};

TEST_F(Filter, DropsLineFeedsAndStopsAtTheEndOfTextMark) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"one\r\ntwo\r\n", "one\rtwo\r"},
      {"unix\nlines\n", "unixlines"},
      {"\n\r", "\r"},
      {"\r\r\n", "\r\r"},
      {"", ""},
      {"text\r\n\x1a", "text\r"},
      {"ab\x1a"
       "cd\r\n",
       "ab"},
      {"\x1a"
       "after",
       ""},
      {"no line feeds \r at all", "no line feeds \r at all"},
      {std::string(1500, '\n'), ""},
      {std::string("\0\xff\x7f", 3), std::string("\0\xff\x7f", 3)},
  };
  for (const auto& c : cases) {
    result r = convert(c.in, filter_run);
    EXPECT_EQ(r.failure, 0);
    EXPECT_EQ(r.output, c.out) << "input of " << c.in.size() << " bytes";
  }
}

// On a character device a 1Ah is data that DOS delivers: the filter itself
// ends the copy there, without writing it.
void filter_from_console() {
  open_channel(T("CON"), 1, mode_input);
  open_channel(T("OUT.TXT"), 2, mode_output);
  line_end_filter();
  close_channel(1);
  close_channel(2);
}

TEST_F(Filter, EndOfTextMarkFromADeviceEndsTheCopy) {
  machine();
  emu::type_ahead(std::string("a\r\nb\x1a") + "cd");
  EXPECT_EQ(host_run::trapped::run(filter_from_console), 0);
  EXPECT_EQ(read_file(root / "OUT.TXT"), "a\rb");
}

TEST_F(Filter, MatchesTheRuleAndTheByteWiseLoopOnRandomFiles) {
  std::mt19937 random(20261222);
  const char alphabet[] = {10, 13, 26, 'a', 'b', ' ', 10, 13, 10, 13};
  for (int round = 0; round < 60; ++round) {
    size_t size = round < 10 ? static_cast<size_t>(round) : static_cast<size_t>(random() % 4000);
    std::string in;
    bool late_eot = random() % 2;  // most files hold no 26 before their last bytes
    for (size_t i = 0; i < size; ++i) {
      char c = alphabet[random() % sizeof alphabet];
      if (c == 26 && late_eot && i + 8 < size) c = 'z';
      in += c;
    }
    result span = convert(in, filter_run);
    result bytewise = convert(in, bytewise_run);
    EXPECT_EQ(span.failure, 0);
    EXPECT_EQ(span.output, model(in)) << "round " << round;
    EXPECT_EQ(span.calls, bytewise.calls) << "round " << round;
  }
}

TEST_F(Filter, FailsAtTheSamePointAsTheByteWiseLoop) {
  std::mt19937 random(7);
  std::string in;
  for (int i = 0; i < 5000; ++i) in += "line " + std::to_string(i % 97) + (i % 3 ? "\r\n" : "\n");
  std::vector<emu::fault> faults;
  for (unsigned nth = 1; nth <= 4; ++nth) {
    emu::fault f;
    f.function = 0x40;
    f.nth = nth;
    f.dos_error = 5;
    faults.push_back(f);
    f.function = 0x3F;
    faults.push_back(f);
  }
  for (int32_t after : {0, 100, 512, 1300}) {
    emu::fault f;
    f.function = 0x40;
    f.short_write_after = after;
    faults.push_back(f);
  }
  for (const emu::fault& f : faults) {
    result span = convert(in, filter_run, &f);
    result bytewise = convert(in, bytewise_run, &f);
    EXPECT_NE(span.failure, 0);
    EXPECT_EQ(span.failure, bytewise.failure);
    EXPECT_EQ(span.output, bytewise.output);
    EXPECT_EQ(span.calls, bytewise.calls);
  }
}

// -------------------------------------------------------- conversion run

class Conversion : public ::testing::Test {
 protected:
  void SetUp() override {
    root = test_files::fresh_directory("korvelt-convert");
    fs::create_directories(root / "temp");
    fs::create_directories(root / "docs");
    fresh();
  }
  // A new machine over the same directories.
  void fresh() {
    host_run::drive_c(root, root / "docs");
    emu::set_environment({"COMSPEC=Z:\\COMMAND.COM", "TEMP=C:\\TEMP"});
    emu::set_stdout(emu::stream_kind::file);
  }
  void TearDown() override { test_files::remove_tree(root); }

  int convert(const std::string& tail) {
    emu::set_command_tail(tail);
    return emu::run().return_code;
  }

  std::vector<std::string> work_files() { return test_files::names_in(root / "temp"); }

  static emu::fault fail(uint8_t function, uint16_t error, unsigned nth = 1) {
    emu::fault f;
    f.function = function;
    f.dos_error = error;
    f.extended_error = error;
    f.nth = nth;
    f.by = emu::caller::program;
    return f;
  }

  fs::path root;
};

const char backup_script[] =
    "@copy README.TXT C:\\TEMP\\KORVELT.txt > nul\r\n"
    "@cls\r\n"
    "@echo Backup file C:\\TEMP\\KORVELT.TXT has been created.\r\n"
    "@echo STANDBY: processing README.TXT\r\n";

const char replace_script[] =
    "@copy C:\\TEMP\\KORVELT.tmp README.TXT > nul\r\n"
    "@del C:\\TEMP\\KORVELT.t* > nul\r\n"
    "@cls\r\n"
    "@echo Backup file C:\\TEMP\\KORVELT.TXT has been created.\r\n"
    "@echo Original file README.TXT has been modified.\r\n"
    "@echo Backup file has been deleted. UNDELETE if needed.\r\n";

const char* const failure_lines_start = oops_screen::start;

TEST_F(Conversion, ConvertsInPlaceAndLeavesNoWorkFile) {
  write_file(root / "docs" / "README.TXT", "first\r\nsecond\r\n");
  EXPECT_EQ(convert("readme.txt"), 0);
  EXPECT_EQ(read_file(root / "docs" / "README.TXT"), "first\rsecond\r");
  EXPECT_TRUE(work_files().empty());
  std::string console = emu::stdout_bytes();
  EXPECT_NE(console.find("Original file README.TXT has been modified."), std::string::npos);
  EXPECT_EQ(console.find("OOPS"), std::string::npos);
}

TEST_F(Conversion, TheWorkedExamplesScriptsAreExact) {
  ASSERT_EQ(sizeof backup_script - 1, 145u);
  ASSERT_EQ(sizeof replace_script - 1, 246u);
  write_file(root / "docs" / "README.TXT", "x\r\n");
  // A refused interpreter start leaves each script where it was written.
  emu::inject(fail(0x4B, 2));
  EXPECT_EQ(convert("readme.txt"), 0);
  EXPECT_EQ(read_file(root / "temp" / "KORVELT.BAT"), backup_script);

  fs::remove(root / "temp" / "KORVELT.BAT");
  fresh();
  emu::inject(fail(0x4B, 2, 2));
  emu::set_logging(true);
  EXPECT_EQ(convert("readme.txt"), 0);
  EXPECT_EQ(read_file(root / "temp" / "KORVELT.BAT"), replace_script);
  std::vector<std::string> commands;
  for (const emu::call& c : emu::calls())
    if (c.interrupt == 0x21 && c.ah == 0x4B) commands.push_back(c.name);
  EXPECT_EQ(commands, (std::vector<std::string>{"Z:\\COMMAND.COM", "Z:\\COMMAND.COM"}));
}

TEST_F(Conversion, UnsafeNamesAreRefusedBeforeAnyScriptAndPercentIsDoubled) {
  write_file(root / "docs" / "README.TXT", "x\r\n");
  for (const char* name : {"a<b", "readme.txt>c:\\x", "x|y"}) {
    fresh();
    EXPECT_EQ(convert(name), 0);
    EXPECT_TRUE(work_files().empty()) << name;
    std::string console = emu::stdout_bytes();
    EXPECT_EQ(console.rfind(failure_lines_start, 0), 0u) << name;
  }
  fs::rename(root / "docs" / "README.TXT", root / "docs" / "A%B.TXT");
  fresh();
  emu::inject(fail(0x4B, 2));
  EXPECT_EQ(convert("a%b.txt"), 0);
  EXPECT_EQ(read_file(root / "temp" / "KORVELT.BAT"),
            "@copy A%%B.TXT C:\\TEMP\\KORVELT.txt > nul\r\n"
            "@cls\r\n"
            "@echo Backup file C:\\TEMP\\KORVELT.TXT has been created.\r\n"
            "@echo STANDBY: processing A%%B.TXT\r\n");
  // The failure screen names the target as typed.
  EXPECT_NE(emu::stdout_bytes().find("cause is that your file A%B.TXT is open,"),
            std::string::npos);

  // A "%" in the work directory's name is doubled in the scripts as well.
  fs::create_directories(root / "T%P");
  fs::remove(root / "temp" / "KORVELT.BAT");
  fresh();
  emu::set_environment({"COMSPEC=Z:\\COMMAND.COM", "TEMP=C:\\T%P"});
  emu::inject(fail(0x4B, 2));
  EXPECT_EQ(convert("a%b.txt"), 0);
  std::string script = read_file(root / "T%P" / "KORVELT.BAT");
  EXPECT_EQ(script.substr(0, script.find('\r')), "@copy A%%B.TXT C:\\T%%P\\KORVELT.txt > nul");
  EXPECT_NE(emu::stdout_bytes().find("  created in C:\\T%P\\ have been left for you."),
            std::string::npos);
}

TEST_F(Conversion, WhatAFailureAtEachStepLeavesOnDisk) {
  const std::string original = "one\r\ntwo\r\n";
  const struct {
    const char* what;
    std::vector<emu::fault> faults;
    std::vector<std::string> left;  // in the work directory
    bool backup_messages;           // the backup script ran
  } cases[] = {
      {"backup script cannot be written", {fail(0x40, 5, 1)}, {"KORVELT.BAT"}, false},
      {"interpreter does not start", {fail(0x4B, 8)}, {"KORVELT.BAT"}, false},
      {"script cannot be deleted", {fail(0x41, 5)}, {"KORVELT.BAT", "KORVELT.TXT"}, true},
      {"converted file cannot be created", {fail(0x3C, 5, 2)}, {"KORVELT.TXT"}, true},
      {"replace script does not run",
       {fail(0x4B, 2, 2)},
       {"KORVELT.BAT", "KORVELT.TMP", "KORVELT.TXT"},
       true},
  };
  for (const auto& c : cases) {
    fs::remove_all(root / "temp");
    fs::create_directories(root / "temp");
    write_file(root / "docs" / "README.TXT", original);
    fresh();
    for (const emu::fault& f : c.faults) emu::inject(f);
    EXPECT_EQ(convert("readme.txt"), 0) << c.what;
    EXPECT_EQ(work_files(), c.left) << c.what;
    EXPECT_EQ(read_file(root / "docs" / "README.TXT"), original) << c.what;
    std::string console = emu::stdout_bytes();
    EXPECT_NE(console.find(failure_lines_start), std::string::npos) << c.what;
    EXPECT_NE(console.find("  created in C:\\TEMP\\ have been left for you.\r\n"),
              std::string::npos)
        << c.what;
    EXPECT_EQ(console.find("STANDBY: processing README.TXT") != std::string::npos,
              c.backup_messages)
        << c.what;
    auto left = [&](const char* name) {
      return std::find(c.left.begin(), c.left.end(), name) != c.left.end();
    };
    if (left("KORVELT.TXT")) {
      EXPECT_EQ(read_file(root / "temp" / "KORVELT.TXT"), original) << c.what;
    }
    if (left("KORVELT.TMP")) {
      EXPECT_EQ(read_file(root / "temp" / "KORVELT.TMP"), "one\rtwo\r") << c.what;
    }
  }
}

TEST_F(Conversion, AFullDiskDuringTheFilterKeepsWhatWasWritten) {
  std::string original;
  for (int i = 0; i < 400; ++i) original += "line\r\n";
  write_file(root / "docs" / "README.TXT", original);
  emu::fault f;
  f.function = 0x40;
  // The backup script's cut and its 145 bytes, then the converted file's cut
  // and one block.
  f.short_write_after = 145 + 512;
  f.by = emu::caller::program;
  emu::inject(f);
  // On the screen: redirected output would meet the full disk too.
  emu::set_stdout(emu::stream_kind::console);
  EXPECT_EQ(convert("readme.txt"), 0);
  EXPECT_EQ(read_file(root / "docs" / "README.TXT"), original);
  EXPECT_EQ(read_file(root / "temp" / "KORVELT.TMP"), model(original).substr(0, 512));
  EXPECT_EQ(read_file(root / "temp" / "KORVELT.TXT"), original);
  EXPECT_NE(emu::screen_text().find("OOPS !"), std::string::npos);
}

TEST_F(Conversion, AMissingTargetFailsAfterTheBackupMessages) {
  EXPECT_EQ(convert("nothere.txt"), 0);
  std::string console = emu::stdout_bytes();
  size_t backup = console.find("STANDBY: processing NOTHERE.TXT");
  size_t oops = console.find("OOPS !");
  ASSERT_NE(backup, std::string::npos);
  ASSERT_NE(oops, std::string::npos);
  EXPECT_LT(backup, oops);
  EXPECT_NE(console.find("  cause is that your file NOTHERE.TXT is open,\r\n"), std::string::npos);
  EXPECT_TRUE(work_files().empty());
}

TEST_F(Conversion, TheConvertedFileAsTargetIsAlreadyOpen) {
  write_file(root / "temp" / "KORVELT.TMP", "a\r\n");
  EXPECT_EQ(convert("c:\\temp\\korvelt.tmp"), 0);
  EXPECT_NE(emu::stdout_bytes().find(failure_lines_start), std::string::npos);
  EXPECT_EQ(read_file(root / "temp" / "KORVELT.TMP"), "a\r\n");
}

}  // namespace
