// The line-end filter and the conversion run on the emulated PC.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "host/channels.h"
#include "host/console.h"
#include "host/trap.h"
#include "platform/emu/bench.h"
#include "tests/common/files.h"
#include "tests/common/oops_screen.h"
#include "tests/unit/host_run.h"
#include "tool/convert.h"
#include "tool/scripts.h"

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

// The filter as the tool runs it: the conversion's two channels, from
// IN.TXT into the output named; each body runs under host_run::trapped.
void filter_into(text output) {
  open_channel(T("IN.TXT"), 1, mode_input);
  open_channel(output, 2, mode_output);
  line_end_filter();
  close_channel(1);
  close_channel(2);
}

// The same, one byte per call: end test, one-byte read, one-byte print.
void bytewise_into(text output) {
  open_channel(T("IN.TXT"), 1, mode_input);
  open_channel(output, 2, mode_output);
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

void filter_run() { filter_into(T("OUT.TXT")); }
void bytewise_run() { bytewise_into(T("OUT.TXT")); }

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

const char* method_name(emu::copy_method road) {
  switch (road) {
    case emu::copy_method::plain:
      return "plain";
    case emu::copy_method::shuffle:
      return "shuffle";
    case emu::copy_method::compress:
      return "compress";
  }
  return "?";
}

std::string method_param_name(const ::testing::TestParamInfo<emu::copy_method>& road) {
  return method_name(road.param);
}

// Every test of the filter runs on each road by which the machine drops the
// line feeds, where this processor has it.
class Filter : public ::testing::TestWithParam<emu::copy_method> {
 protected:
  void SetUp() override {
    if (!emu::use_copy_method(GetParam()))
      GTEST_SKIP() << "this processor has no " << method_name(GetParam()) << " road";
    root = test_files::fresh_directory("korvelt-filter");
  }
  void TearDown() override {
    emu::use_copy_method(emu::fastest_copy_method());
    if (!root.empty()) fs::remove_all(root);
  }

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

  // The filter against the byte-wise loop on one input: the model's bytes
  // and the very same DOS calls.
  void expect_like_bytewise(const std::string& in, const std::string& where) {
    result span = convert(in, filter_run);
    result bytewise = convert(in, bytewise_run);
    EXPECT_EQ(span.failure, 0) << where;
    EXPECT_EQ(span.output, model(in)) << where;
    EXPECT_EQ(span.calls, bytewise.calls) << where;
  }

  fs::path root;
};

TEST_P(Filter, DropsLineFeedsAndStopsAtTheEndOfTextMark) {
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

TEST_P(Filter, EndOfTextMarkFromADeviceEndsTheCopy) {
  machine();
  emu::type_ahead(std::string("a\r\nb\x1a") + "cd");
  EXPECT_EQ(host_run::trapped::run(filter_from_console), 0);
  EXPECT_EQ(read_file(root / "OUT.TXT"), "a\rb");
}

// Into a character device the kept bytes go by the put step, a DOS write
// a byte, as from the byte-wise loop.
void filter_to_console() { filter_into(T("CON")); }
void bytewise_to_console() { bytewise_into(T("CON")); }

TEST_P(Filter, IntoADeviceMakesTheByteWiseCalls) {
  std::string in;
  for (int i = 0; i < 60; ++i) in += std::string(size_t(i % 37), 'a') + "\r\n";
  in +=
      "\x1a"
      "after";
  result span = convert(in, filter_to_console);
  result bytewise = convert(in, bytewise_to_console);
  EXPECT_EQ(span.failure, 0);
  EXPECT_EQ(span.calls, bytewise.calls);
  size_t one_byte_writes = 0;
  for (size_t at = span.calls.find("W1:1 "); at != std::string::npos;
       at = span.calls.find("W1:1 ", at + 1))
    ++one_byte_writes;
  EXPECT_EQ(one_byte_writes, model(in).size());
}

TEST_P(Filter, MatchesTheRuleAndTheByteWiseLoopOnRandomFiles) {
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
    expect_like_bytewise(in, "round " + std::to_string(round));
  }
}

// Lines of every length, so that the filter goes from the road of long
// lines to that of short ones and back, and meets groups with no line
// feed, one, and several, against every place of a block's edges.
TEST_P(Filter, LinesOfEveryLengthGiveTheByteWiseCallsAndBytes) {
  std::mt19937 random(20261224);
  const size_t lengths[] = {0, 1, 2, 14, 15, 16, 17, 31, 32, 33, 63, 100, 127, 128, 129, 300, 700};
  const char* const ends[] = {"\r\n", "\n", "\n\n", "\r"};
  for (int round = 0; round < 8; ++round) {
    std::string in;
    while (in.size() < 20000) {
      size_t length = lengths[random() % (sizeof lengths / sizeof lengths[0])];
      for (size_t i = 0; i < length; ++i) in += "ab \r"[random() % 4];
      in += ends[random() % 4];
    }
    if (round % 2) in += std::string("\x1a") + "after the end";
    expect_like_bytewise(in, "round " + std::to_string(round));
  }
}

// Where a block of the input or of the output ends: the filter works a
// block at a time, and must still read, flush and stop where the byte-wise
// loop does.
TEST_P(Filter, BlockEdgesGiveTheByteWiseCallsAndBytes) {
  const std::string a511(511, 'a'), a512(512, 'a'), a1024(1024, 'a');
  const std::string cases[] = {
      a511 + "\r\n" + std::string(600, 'b'),   // CR ends a block, LF starts the next
      a512 + std::string(512, '\n') + "tail",  // output full, then a block of line feeds
      a512 + "\n" + a512,                      // output full exactly at a read
      std::string(300, 'x') + "\x1a" + std::string(400, 'y'),  // 26 in the middle of a block
      a1024 + "\x1a",                                          // 26 first in a block
      std::string(512, '\n') + "q" + std::string(1023, '\n'),  // blocks of line feeds
      "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n",                  // shorter than a group
  };
  for (const std::string& in : cases) {
    expect_like_bytewise(in, "input of " + std::to_string(in.size()) + " bytes");
  }
}

TEST_P(Filter, FailsAtTheSamePointAsTheByteWiseLoop) {
  std::mt19937 random(7);
  std::string in;
  for (int i = 0; i < 5000; ++i) in += "line " + std::to_string(i % 97) + (i % 3 ? "\r\n" : "\n");
  std::vector<emu::fault> faults;
  for (unsigned nth = 1; nth <= 4; ++nth) {
    emu::fault f;
    f.function = 0x40;
    f.nth = nth;
    f.error = 5;
    faults.push_back(f);
    f.function = 0x3F;
    faults.push_back(f);
  }
  for (uint32_t after : {0u, 100u, 512u, 1300u}) {
    emu::fault f;
    f.function = 0x40;
    f.mode = emu::fault_mode::disk_full;
    f.bytes = after;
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

INSTANTIATE_TEST_SUITE_P(Roads, Filter,
                         ::testing::Values(emu::copy_method::plain, emu::copy_method::shuffle,
                                           emu::copy_method::compress),
                         method_param_name);

// -------------------------------------------------------- conversion run

class Conversion : public ::testing::Test {
 protected:
  void SetUp() override {
    root = test_files::fresh_directory("korvelt-convert", {"temp", "docs"});
    fresh();
  }
  // A new machine over the same directories.
  void fresh() { host_run::conversion_pc(root); }
  void TearDown() override { test_files::remove_tree(root); }

  int convert(const std::string& tail) {
    emu::set_command_tail(tail);
    return emu::run().return_code;
  }

  std::vector<std::string> work_files() { return test_files::names_in(root / "temp"); }

  static emu::fault fail(uint8_t function, uint16_t error, unsigned nth = 1) {
    emu::fault f;
    f.function = function;
    f.error = error;
    f.extended = error;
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

// It deletes the converted file by its name; the tool deletes the backup.
const char replace_script[] =
    "@copy C:\\TEMP\\KORVELT.tmp README.TXT > nul\r\n"
    "@del C:\\TEMP\\KORVELT.tmp > nul\r\n"
    "@cls\r\n"
    "@echo Backup file C:\\TEMP\\KORVELT.TXT has been created.\r\n"
    "@echo Original file README.TXT has been modified.\r\n"
    "@echo Backup file has been deleted. UNDELETE if needed.\r\n";

const char* const failure_lines_start = oops_screen::start;

// The tool's own calls that check and delete files, and its script runs,
// in order.
std::string check_calls() {
  std::string s;
  for (const emu::call& c : emu::calls()) {
    if (c.interrupt != 0x21 || c.by_interpreter) continue;
    if (c.ah == 0x4E || c.ah == 0x41 || (c.ah == 0x3D && c.al == 2) || c.ah == 0x4B)
      s += (c.ah == 0x4E   ? "find "
            : c.ah == 0x41 ? "delete "
            : c.ah == 0x4B ? "exec "
                           : "update ") +
           c.name + (c.error ? "!" + std::to_string(c.error) : "") + "\n";
  }
  return s;
}

TEST_F(Conversion, ConvertsInPlaceAndLeavesNoWorkFile) {
  write_file(root / "docs" / "README.TXT", "first\r\nsecond\r\n");
  emu::set_logging(true);
  EXPECT_EQ(convert("readme.txt"), 0);
  EXPECT_EQ(read_file(root / "docs" / "README.TXT"), "first\rsecond\r");
  EXPECT_TRUE(work_files().empty());
  std::string console = emu::stdout_bytes();
  EXPECT_NE(console.find("Original file README.TXT has been modified."), std::string::npos);
  EXPECT_EQ(console.find("OOPS"), std::string::npos);
  // The target is tested for update and its facts taken before anything is
  // written; the backup is checked after the first script, the target
  // before the second and after it, and the backup deleted last.
  EXPECT_EQ(check_calls(),
            "update C:\\DOCS\\README.TXT\n"
            "find C:\\DOCS\\README.TXT\n"
            "delete C:\\TEMP\\KORVELT.TXT!2\n"
            "exec Z:\\COMMAND.COM\n"
            "find C:\\TEMP\\KORVELT.BAT\n"
            "delete C:\\TEMP\\KORVELT.BAT\n"
            "find C:\\TEMP\\KORVELT.TXT\n"
            "find C:\\DOCS\\README.TXT\n"
            "exec Z:\\COMMAND.COM\n"
            "find C:\\TEMP\\KORVELT.BAT\n"
            "delete C:\\TEMP\\KORVELT.BAT\n"
            "find C:\\DOCS\\README.TXT\n"
            "delete C:\\TEMP\\KORVELT.TMP!2\n"
            "delete C:\\TEMP\\KORVELT.TXT\n");
}

// The replace script's DEL refused: the tool removes the work copy
// itself; when DOS refuses that too, the target is converted all the
// same and the run ends as a conversion, the copy left.
TEST_F(Conversion, AWorkCopyTheScriptLeftIsRemovedOrLeftAfterAConversion) {
  for (bool tool_refused : {false, true}) {
    SCOPED_TRACE(tool_refused ? "the tool's delete refused too" : "the script's DEL refused");
    write_file(root / "docs" / "README.TXT", "one\r\ntwo\r\n");
    fresh();
    emu::fault del = fail(0x41, 5);
    del.by = emu::caller::interpreter;
    emu::inject(del);
    // The tool's fourth delete: the backup's, the script's twice, the copy's.
    if (tool_refused) emu::inject(fail(0x41, 5, 4));
    EXPECT_EQ(convert("readme.txt"), 0);
    EXPECT_EQ(read_file(root / "docs" / "README.TXT"), "one\rtwo\r");
    if (tool_refused) {
      EXPECT_EQ(work_files(), std::vector<std::string>{"KORVELT.TMP"});
      EXPECT_EQ(read_file(root / "temp" / "KORVELT.TMP"), "one\rtwo\r");
    } else {
      EXPECT_TRUE(work_files().empty());
    }
    EXPECT_EQ(emu::stdout_bytes().find("OOPS"), std::string::npos);
  }
}

TEST_F(Conversion, TheWorkedExamplesScriptsAreExact) {
  ASSERT_EQ(sizeof backup_script - 1, 145u);
  ASSERT_EQ(sizeof replace_script - 1, 247u);
  write_file(root / "docs" / "README.TXT", "x\r\n");
  // A refused interpreter start leaves each script where it was written.
  emu::inject(fail(0x4B, 2));
  EXPECT_EQ(convert("readme.txt"), 1);
  EXPECT_EQ(read_file(root / "temp" / "KORVELT.BAT"), backup_script);

  fs::remove(root / "temp" / "KORVELT.BAT");
  fresh();
  emu::inject(fail(0x4B, 2, 2));
  emu::set_logging(true);
  EXPECT_EQ(convert("readme.txt"), 1);
  EXPECT_EQ(read_file(root / "temp" / "KORVELT.BAT"), replace_script);
  std::vector<std::string> commands;
  for (const emu::call& c : emu::calls())
    if (c.interrupt == 0x21 && c.ah == 0x4B) commands.push_back(c.name);
  EXPECT_EQ(commands, (std::vector<std::string>{"Z:\\COMMAND.COM", "Z:\\COMMAND.COM"}));
}

// The COPY and DEL lines name the file that the tool opens, as DOS's COPY
// reads names; the echo lines keep the name as typed.
TEST_F(Conversion, CopyLinesNameTheOpenedFileInCopysOwnForm) {
  fs::create_directories(root / "docs" / "SUB");
  write_file(root / "docs" / "ABCDEFGH.IJK", "nine\r\n");
  write_file(root / "docs" / "A.TXT", "a\r\n");
  const struct {
    const char* typed;
    const char* temp;
    std::string copy_target;  // in the backup script's COPY line
    std::string copy_prefix;
  } cases[] = {
      {"abcdefghijk", "C:\\TEMP", "ABCDEFGH.IJK", "C:\\TEMP\\"},
      {"abcdefghijklmn", "C:\\TEMP", "ABCDEFGH.IJK", "C:\\TEMP\\"},
      {"a.txtxx", "C:\\TEMP", "A.TXT", "C:\\TEMP\\"},
      {"c:/docs/sub/../a.txt", "c:/temp/", "C:\\DOCS\\A.TXT", "c:\\temp\\"},
      {".\\sub\\..\\.\\a.txt", "C:\\TEMP\\.", "A.TXT", "C:\\TEMP\\"},
      {"..\\docs\\a.txt", "C:\\DOCS\\..\\TEMP", "..\\DOCS\\A.TXT", "C:\\TEMP\\"},
  };
  for (const auto& c : cases) {
    fs::remove(root / "temp" / "KORVELT.BAT");
    fresh();
    emu::set_environment({"COMSPEC=Z:\\COMMAND.COM", std::string("TEMP=") + c.temp});
    emu::inject(fail(0x4B, 2));
    EXPECT_EQ(convert(c.typed), 1) << c.typed;
    std::string upper_typed = c.typed;
    for (char& ch : upper_typed) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(read_file(root / "temp" / "KORVELT.BAT"),
              "@copy " + c.copy_target + " " + c.copy_prefix + "KORVELT.txt > nul\r\n@cls\r\n" +
                  "@echo Backup file " + c.temp + "\\KORVELT.TXT has been created.\r\n" +
                  "@echo STANDBY: processing " + upper_typed + "\r\n")
        << c.typed;
  }
}

// The interpreter reads "/" as the start of a switch, so the script is
// named to it with "\" however TEMP spells its separators; the echo lines
// keep TEMP as it is.
TEST_F(Conversion, TempWrittenWithSlashesConverts) {
  const struct {
    const char* temp;
    const char* command;  // after "/C "
  } cases[] = {
      {"C:/TEMP", "C:\\TEMP\\KORVELT.BAT"}, {"C:/TEMP/", "C:\\TEMP\\\\KORVELT.BAT"},
      {"c:/temp", "c:\\temp\\KORVELT.BAT"}, {"C:\\TEMP/", "C:\\TEMP\\\\KORVELT.BAT"},
      {"/TEMP", "\\TEMP\\KORVELT.BAT"},
  };
  for (const auto& c : cases) {
    write_file(root / "docs" / "README.TXT", "one\r\ntwo\r\n");
    fresh();
    emu::set_environment({"COMSPEC=Z:\\COMMAND.COM", std::string("TEMP=") + c.temp});
    EXPECT_EQ(convert("readme.txt"), 0) << c.temp;
    EXPECT_EQ(read_file(root / "docs" / "README.TXT"), "one\rtwo\r") << c.temp;
    EXPECT_TRUE(work_files().empty()) << c.temp;
    const std::vector<uint8_t>& tail = emu::last_exec().tail;
    std::string expected = std::string("/C ") + c.command;
    ASSERT_FALSE(tail.empty()) << c.temp;
    EXPECT_EQ(std::string(tail.begin() + 1, tail.begin() + 1 + tail[0]), expected) << c.temp;
    EXPECT_NE(emu::stdout_bytes().find(std::string("Backup file ") + c.temp +
                                       "\\KORVELT.TXT has been created."),
              std::string::npos)
        << c.temp;
  }
}

// Blanks after the name are no part of it: the file is opened and copied
// without them, and the echo lines and the failure screen show the name
// as typed.
TEST_F(Conversion, TrailingBlanksAreDroppedFromTheNameOpenedAndCopied) {
  write_file(root / "docs" / "README.TXT", "one\r\ntwo\r\n");
  write_file(root / "docs" / "NOEXT", "x\r\n");
  const struct {
    const char* typed;
    const char* copy_name;
    const char* file;
    const char* converted;
  } cases[] = {
      {"readme.txt ", "README.TXT", "README.TXT", "one\rtwo\r"},
      {"noext   ", "NOEXT", "NOEXT", "x\r"},
  };
  for (const auto& c : cases) {
    fresh();
    std::string script;
    emu::set_call_watcher([&](const emu::call& call) {
      if (call.interrupt == 0x21 && call.ah == 0x4B && script.empty())
        script = read_file(root / "temp" / "KORVELT.BAT");
    });
    emu::set_logging(true);
    EXPECT_EQ(convert(c.typed), 0) << c.typed;
    EXPECT_EQ(read_file(root / "docs" / c.file), c.converted) << c.typed;
    EXPECT_TRUE(work_files().empty()) << c.typed;
    std::string upper = c.typed;
    for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(script, std::string("@copy ") + c.copy_name +
                          " C:\\TEMP\\KORVELT.txt > nul\r\n@cls\r\n"
                          "@echo Backup file C:\\TEMP\\KORVELT.TXT has been created.\r\n"
                          "@echo STANDBY: processing " +
                          upper + "\r\n")
        << c.typed;
    EXPECT_NE(emu::stdout_bytes().find("Original file " + upper + " has been modified."),
              std::string::npos)
        << c.typed;
  }
  // The failure screen keeps the blank; one inside the name is refused.
  fresh();
  EXPECT_EQ(convert("nothere.txt "), 1);
  EXPECT_EQ(emu::stdout_bytes(), oops_screen::bytes("NOTHERE.TXT ", "C:\\TEMP\\"));
  fresh();
  write_file(root / "docs" / "A", "a\r\n");
  EXPECT_EQ(convert("a b "), 1);
  EXPECT_EQ(read_file(root / "docs" / "A"), "a\r\n");
}

// Writes to files, the standard handles aside.
unsigned file_writes() {
  unsigned n = 0;
  for (const emu::call& c : emu::calls())
    if (c.interrupt == 0x21 && c.ah == 0x40 && c.bx > 4) ++n;
  return n;
}

TEST_F(Conversion, TheCheckRefusesBeforeAnythingIsWritten) {
  write_file(root / "docs" / "README.TXT", "x\r\n");
  write_file(root / "docs" / "RO.TXT", "r\r\n");
  fs::permissions(root / "docs" / "RO.TXT", fs::perms::owner_read);
  fs::create_directories(root / "docs" / "DIR.TXT");
  write_file(root / "temp" / "KORVELT.TXT", "an old backup\r\n");
  write_file(root / "temp" / "KORVELT.TMP", "an old copy\r\n");
  // The failure each raises, for the reader: 64 for the bytes and the name
  // rules, the input-open table's for the open, 75 for what is no disk
  // file, 55 for a work file.
  const std::string cases[] = {
      "a<b",
      "readme.txt>c:\\x",
      "x|y",
      "readme.txt\ndel readme.txt",
      "readme.txt\tx",
      "read me.txt",
      "abcdefghi.txt",  // nine before a typed dot
      "*.txt",
      "missing.txt",
      "c:\\nodir\\x.txt",
      "ro.txt",
      "dir.txt",
      "nul.txt",
      "c:\\temp\\korvelt.txt",
      "c:/temp//korvelt.txt",
      "..\\temp\\korvelt.tmp",
  };
  for (const std::string& typed : cases) {
    fresh();
    emu::set_logging(true);
    EXPECT_EQ(convert(typed), 1) << typed;
    EXPECT_EQ(host_run::count_calls(0x3C), 0u) << typed;
    EXPECT_EQ(file_writes(), 0u) << typed;
    EXPECT_EQ(host_run::count_calls(0x41), 0u) << typed;
    EXPECT_EQ(host_run::count_calls(0x4B), 0u) << typed;
    EXPECT_EQ(work_files(), (std::vector<std::string>{"KORVELT.TMP", "KORVELT.TXT"})) << typed;
    EXPECT_EQ(emu::stdout_bytes().rfind(failure_lines_start, 0), 0u) << typed;
  }
  EXPECT_EQ(read_file(root / "temp" / "KORVELT.TXT"), "an old backup\r\n");
  EXPECT_EQ(read_file(root / "temp" / "KORVELT.TMP"), "an old copy\r\n");
  EXPECT_EQ(read_file(root / "docs" / "README.TXT"), "x\r\n");
  EXPECT_EQ(read_file(root / "docs" / "RO.TXT"), "r\r\n");
}

TEST_F(Conversion, AScriptLineOverTheInterpretersLimitIsRefused) {
  // "@echo Original file " + the name + " has been modified.": 39 bytes and
  // the name; the name of 88 characters fits, one of 89 does not.
  std::string dirs = "C:\\DOCS";
  fs::path host = root / "docs";
  for (int i = 0; i < 7; ++i) {
    dirs += "\\DDDDDDDD";
    host /= "DDDDDDDD";
  }
  for (const std::string last : {"EEEE", "EEEEE"}) {
    std::string typed = dirs + "\\" + last + "\\AAAAAAAA.TXT";
    fs::create_directories(host / last);
    write_file(host / last / "AAAAAAAA.TXT", "x\r\n");
    fresh();
    bool fits = typed.size() == 88;
    EXPECT_EQ(convert(typed), fits ? 0 : 1) << typed.size();
    EXPECT_EQ(read_file(host / last / "AAAAAAAA.TXT"), fits ? "x\r" : "x\r\n") << typed.size();
    EXPECT_TRUE(work_files().empty());
  }
}

// A relative DOS path of exactly `length` bytes, of components of up to
// eight letters `letter`; its directories made under host.
std::string path_of_length(size_t length, char letter, const fs::path& host) {
  std::string dos;
  fs::path dir = host;
  while (length > 8) {
    // A component of up to 8 letters and its backslash, leaving at least one.
    size_t n = std::min<size_t>(8, length - 2);
    dos += std::string(n, letter) + "\\";
    dir /= std::string(n, letter);
    length -= n + 1;
  }
  fs::create_directories(dir);
  return dos + std::string(length, letter);
}

// The longest line of a script's bytes, its CR LF not counted.
size_t longest_line(const std::string& script) {
  size_t longest = 0;
  for (size_t at = 0; at < script.size();) {
    size_t end = script.find("\r\n", at);
    if (end == std::string::npos) end = script.size();
    longest = std::max(longest, end - at);
    at = end + 2;
  }
  return longest;
}

// What korvelt's layout asks of tool/scripts.h (how long the lines are for
// a target and a TEMP) against the scripts the run writes, for targets
// and TEMPs of many lengths: a script text changed in one place only
// shows here.  Where the lines would be too long the run refuses.
TEST_F(Conversion, TheScriptsLinesAreAsLongAsTheLayoutIsToldForEveryLength) {
  std::vector<size_t> targets = {1, 8, 9, 12, 13, 27, 40, 55, 70, 88, 89, 95, 102, 103, 104};
  const size_t temps[] = {4, 7, 12, 25, 40, 56, 57, 70, 79, 80, 81};
  unsigned fitting = 0, refused = 0;
  for (size_t temp_length : temps) {
    // Where the limit falls for this TEMP, and the lengths beside it.
    size_t at_limit = 0;
    while (longest_script_line(uint32_t(at_limit + 1), uint32_t(temp_length)) <= script_line_max)
      ++at_limit;
    std::vector<size_t> lengths = targets;
    if (at_limit > 0) lengths.push_back(at_limit);
    lengths.push_back(at_limit + 1);
    for (size_t target_length : lengths) {
      // The last case's directories go: a file of one may be a directory now.
      for (const fs::directory_entry& e : fs::directory_iterator(root))
        if (e.path().filename().string()[0] == 'T') fs::remove_all(e.path());
      fs::remove_all(root / "docs");
      std::string temp = "C:\\" + path_of_length(temp_length - 3, 'T', root);
      std::string target = path_of_length(target_length, 'D', root / "docs");
      fs::path temp_host = emu::host_path_of(temp);
      ASSERT_FALSE(temp_host.empty()) << temp;
      fs::create_directories(temp_host);
      write_file(emu::host_path_of("C:\\DOCS\\" + target), "a\r\nb\r\n");
      fresh();
      emu::set_environment({"COMSPEC=Z:\\COMMAND.COM", "TEMP=" + temp});
      std::vector<std::string> scripts;
      emu::set_call_watcher([&](const emu::call& call) {
        if (call.interrupt == 0x21 && call.ah == 0x4B && !call.by_interpreter)
          scripts.push_back(read_file(temp_host / "KORVELT.BAT"));
      });
      emu::set_logging(true);
      const uint32_t told = longest_script_line(uint32_t(target.size()), uint32_t(temp.size()));
      const std::string which = "target " + target + ", TEMP " + temp;
      if (told > script_line_max) {
        ++refused;
        EXPECT_EQ(convert(target), 1) << which;
        EXPECT_TRUE(scripts.empty()) << which;
        continue;
      }
      ++fitting;
      ASSERT_EQ(convert(target), 0) << which;
      ASSERT_EQ(scripts.size(), 2u) << which;
      EXPECT_EQ(std::max(longest_line(scripts[0]), longest_line(scripts[1])), told) << which;
    }
  }
  // Both sides of the limit were met.
  EXPECT_GT(fitting, 50u);
  EXPECT_GT(refused, 20u);
}

TEST_F(Conversion, PercentIsDoubledInTheScriptsAndShownOnceOnTheScreen) {
  write_file(root / "docs" / "A%B.TXT", "x\r\n");
  emu::inject(fail(0x4B, 2));
  EXPECT_EQ(convert("a%b.txt"), 1);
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
  EXPECT_EQ(convert("a%b.txt"), 1);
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
      {"old backup cannot be deleted", {fail(0x41, 5, 1)}, {}, false},
      {"backup script cannot be written", {fail(0x40, 5, 1)}, {"KORVELT.BAT"}, false},
      {"interpreter does not start", {fail(0x4B, 8)}, {"KORVELT.BAT"}, false},
      {"script cannot be deleted", {fail(0x41, 5, 2)}, {"KORVELT.BAT", "KORVELT.TXT"}, true},
      {"backup cannot be found", {fail(0x4E, 18, 3)}, {"KORVELT.TXT"}, true},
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
    EXPECT_EQ(convert("readme.txt"), 1) << c.what;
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
  f.mode = emu::fault_mode::disk_full;
  f.bytes = 145 + 512;
  f.by = emu::caller::program;
  emu::inject(f);
  // On the screen: redirected output would meet the full disk too.
  emu::set_stdout(emu::stream_kind::console);
  EXPECT_EQ(convert("readme.txt"), 1);
  EXPECT_EQ(read_file(root / "docs" / "README.TXT"), original);
  EXPECT_EQ(read_file(root / "temp" / "KORVELT.TMP"), model(original).substr(0, 512));
  EXPECT_EQ(read_file(root / "temp" / "KORVELT.TXT"), original);
  EXPECT_NE(emu::screen_text().find("OOPS !"), std::string::npos);
}

TEST_F(Conversion, AMissingTargetGoesToTheFailureScreenAtOnce) {
  EXPECT_EQ(convert("nothere.txt"), 1);
  std::string console = emu::stdout_bytes();
  EXPECT_EQ(console, oops_screen::bytes("NOTHERE.TXT", "C:\\TEMP\\"));
  EXPECT_TRUE(work_files().empty());
}

TEST_F(Conversion, ATargetThatGrowsWhileItIsConvertedIsNotReplaced) {
  const std::string original = "one\r\ntwo\r\n";
  write_file(root / "docs" / "README.TXT", original);
  emu::set_logging(true);
  // Another program appends to the target once the conversion reads it.
  bool appended = false;
  emu::set_call_watcher([&](const emu::call& c) {
    if (appended || c.by_interpreter || c.interrupt != 0x21 || c.ah != 0x3F || c.bx <= 4) return;
    appended = true;
    std::ofstream(root / "docs" / "README.TXT", std::ios::app | std::ios::binary) << "three\r\n";
  });
  EXPECT_EQ(convert("readme.txt"), 1);
  EXPECT_TRUE(appended);
  EXPECT_EQ(read_file(root / "docs" / "README.TXT"), original + "three\r\n");
  // The work files stay: the backup of what was converted, and the copy.
  EXPECT_EQ(work_files(), (std::vector<std::string>{"KORVELT.TMP", "KORVELT.TXT"}));
  EXPECT_EQ(read_file(root / "temp" / "KORVELT.TXT"), original);
  EXPECT_EQ(read_file(root / "temp" / "KORVELT.TMP"), "one\rtwo\r");
  EXPECT_NE(emu::stdout_bytes().find(failure_lines_start), std::string::npos);
}

TEST_F(Conversion, ATargetTheReplaceScriptCouldNotWriteKeepsTheBackup) {
  const std::string original = "one\r\ntwo\r\n";
  write_file(root / "docs" / "README.TXT", original);
  emu::set_logging(true);
  // The target turns read-only after the conversion, before the copy back.
  emu::set_call_watcher([&](const emu::call& c) {
    if (c.interrupt == 0x21 && c.ah == 0x3C && c.name.find("KORVELT.BAT") != std::string::npos &&
        fs::exists(root / "temp" / "KORVELT.TMP"))
      fs::permissions(root / "docs" / "README.TXT", fs::perms::owner_read);
  });
  EXPECT_EQ(convert("readme.txt"), 1);
  EXPECT_EQ(read_file(root / "docs" / "README.TXT"), original);
  EXPECT_EQ(work_files(), std::vector<std::string>{"KORVELT.TXT"});
  EXPECT_EQ(read_file(root / "temp" / "KORVELT.TXT"), original);
  std::string console = emu::stdout_bytes();
  // The script's messages are its own; the failure screen follows them.
  size_t modified = console.find("Original file README.TXT has been modified.");
  size_t oops = console.find(failure_lines_start);
  ASSERT_NE(modified, std::string::npos) << console;
  ASSERT_NE(oops, std::string::npos) << console;
  EXPECT_LT(modified, oops);
}

// In a child with a 64 KiB tmpfs as the work directory: a target too
// large for it gets no whole backup, and the run stops before touching it.
std::string tiny_root;
int convert_onto_tiny_temp(const std::string& temp) {
  const std::string original(100 * 1024, 'x');
  const std::string target = tiny_root + "/docs/BIG.TXT";
  write_file(target, original);
  host_run::conversion_pc(tiny_root);
  emu::set_command_tail("big.txt");
  if (emu::run().return_code != 1) return 1;
  if (read_file(target) != original) return 2;
  std::string console = emu::stdout_bytes();
  size_t standby = console.find("STANDBY: processing BIG.TXT");
  size_t oops = console.find(oops_screen::start);
  if (standby == std::string::npos || oops == std::string::npos || oops < standby) return 3;
  // Whatever COPY left of the backup stays, short; no converted file was made.
  if (test_files::exists(temp + "/KORVELT.TMP")) return 4;
  if (test_files::exists(temp + "/KORVELT.TXT") && read_file(temp + "/KORVELT.TXT") == original)
    return 5;
  return 0;
}

TEST_F(Conversion, ABackupThatDoesNotFitStopsTheRunBeforeTheTargetIsTouched) {
  tiny_root = root.string();
  int status = test_files::on_tiny_disk((root / "temp").string(), convert_onto_tiny_temp);
  if (status < 0) GTEST_SKIP() << "no tmpfs can be mounted here";
  EXPECT_EQ(status, 0);
}

// The interpreter's own COPY refused by DOS: the backup COPY creates the
// backup (3Ch), the replace COPY opens the target for writing (3Dh 01h).
TEST_F(Conversion, ACopyTheScriptCouldNotMakeEndsInTheFailureScreen) {
  const std::string original = "one\r\ntwo\r\n";
  const struct {
    const char* what;
    uint8_t function, subfunction;
    std::vector<std::string> left;
    bool modified_message;  // the replace script ran
  } cases[] = {
      {"backup COPY", 0x3C, 0, {}, false},
      {"replace COPY", 0x3D, 1, {"KORVELT.TXT"}, true},
  };
  for (const auto& c : cases) {
    fs::remove_all(root / "temp");
    fs::create_directories(root / "temp");
    write_file(root / "docs" / "README.TXT", original);
    fresh();
    emu::fault f = fail(c.function, 5);
    f.subfunction = c.subfunction;
    f.by = emu::caller::interpreter;
    emu::inject(f);
    EXPECT_EQ(convert("readme.txt"), 1) << c.what;
    EXPECT_EQ(read_file(root / "docs" / "README.TXT"), original) << c.what;
    EXPECT_EQ(work_files(), c.left) << c.what;
    if (!c.left.empty()) {
      EXPECT_EQ(read_file(root / "temp" / "KORVELT.TXT"), original) << c.what;
    }
    std::string console = emu::stdout_bytes();
    EXPECT_NE(console.find(failure_lines_start), std::string::npos) << c.what;
    EXPECT_EQ(console.find("has been modified.") != std::string::npos, c.modified_message)
        << c.what;
  }
}

TEST_F(Conversion, ABystanderMatchingTheOldPatternStays) {
  write_file(root / "docs" / "README.TXT", "x\r\ny\r\n");
  write_file(root / "temp" / "KORVELT.TEX", "a user's file");
  EXPECT_EQ(convert("readme.txt"), 0);
  EXPECT_EQ(read_file(root / "docs" / "README.TXT"), "x\ry\r");
  EXPECT_EQ(work_files(), std::vector<std::string>{"KORVELT.TEX"});
  EXPECT_EQ(read_file(root / "temp" / "KORVELT.TEX"), "a user's file");
}

}  // namespace
