// File channels on the emulated PC: the bytes that reach the disk, the DOS
// calls that carry them, and what each failure leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/channels.h"
#include "host/console.h"
#include "host/program.h"
#include "host/trap.h"
#include "platform/emu/bench.h"
#include "tests/common/files.h"
#include "tests/unit/host_run.h"
#include "tool/convert.h"

namespace fs = std::filesystem;
using host_run::as_string;
using host_run::as_text;
using host_run::trapped::note;
using host_run::trapped::notes;
using host_run::trapped::run;
using host_run::trapped::scenario;
using test_files::read_file;
using test_files::write_file;

namespace {

// The 40h and 3Eh calls, as "40:count:written" and "3E".
std::string write_calls() {
  std::string s;
  for (const emu::call& c : emu::calls()) {
    if (c.interrupt != 0x21) continue;
    // Handles 0 to 4 are the standard ones DOS gives a program at its start, so only calls on
    // files and devices opened by the scenario are listed.
    if (c.ah == 0x40 && c.bx > 4)
      s += "40:" + std::to_string(c.cx) + ":" + std::to_string(c.result) + " ";
    if (c.ah == 0x3E && c.bx > 4) s += "3E ";
  }
  return s;
}

// The counterpart of write_calls for 3Fh: each read on an opened handle appears as
// "3F:count:result", so a read that meets the end of the file shows as "3F:512:0".
std::string read_calls() {
  std::string s;
  for (const emu::call& c : emu::calls())
    if (c.interrupt == 0x21 && c.ah == 0x3F && c.bx > 4)
      s += "3F:" + std::to_string(c.cx) + ":" + std::to_string(c.result) + " ";
  return s;
}

// Each test starts on an empty directory that serves as drive C. Call logging is switched on here
// because write_calls, read_calls and the loops over emu::calls() work from that log.
class Channels : public ::testing::Test {
 protected:
  void SetUp() override {
    root = test_files::fresh_directory("korvelt-channels");
    host_run::drive_c(root, root);
    emu::set_logging(true);
  }
  void TearDown() override { test_files::remove_tree(root); }
  fs::path root;
};

// ------------------------------------------------------------- printing

TEST_F(Channels, PrintStatementsWriteExactlyTheirBytes) {
  // The bodies are plain function pointers, so their lambdas capture nothing. Whatever they need
  // must be written inside them or live in static or global storage.
  const struct {
    void (*body)();
    std::string expected;
  } cases[] = {
      {[] {
         open_channel(T("OUT.TXT"), 2, mode_output);
         channel_print_text(2, text_byte(13));
         channel_print_text(2, text_byte(10));
         // Byte 26 goes out like any other byte here, although an input channel takes it as the
         // end of the file.
         channel_print_text(2, text_byte(26));
         close_channel(2);
       },
       "\r\n\x1a"},
      {[] {
         open_channel(T("OUT.TXT"), 2, mode_output);
         channel_print_line(2, T(""));
         close_channel(2);
       },
       "\r\n"},
      {[] {
         open_channel(T("OUT.TXT"), 2, mode_output);
         // 300 characters are more than a one-byte length could count, yet fewer than the 512
         // bytes of one block, so the whole line and its CR LF must come out in one piece.
         static const std::string line(300, 'L');
         channel_print_line(2, as_text(line));
         close_channel(2);
       },
       std::string(300, 'L') + "\r\n"},
      {[] {
         open_channel(T("OUT.TXT"), 2, mode_output);
         channel_print_text(2, T("ab"));
         channel_print_text(2, T("cd"));
         channel_print_line(2, T("e"));
         close_channel(2);
       },
       "abcde\r\n"},
  };
  for (const auto& c : cases) {
    // Without this, a case that wrote nothing could pass on the file left by the case before it.
    fs::remove(root / "OUT.TXT");
    EXPECT_EQ(run(c.body), 0);
    EXPECT_EQ(read_file(root / "OUT.TXT"), c.expected);
  }
}

// 600 bytes are one block of 512 and a rest of 88. The cut is a write of zero bytes, which in DOS
// sets the file's length to the current position; here that is position 0, so the old content
// goes.
TEST_F(Channels, SixHundredOnePrintsMakeACutAFullBlockAndTheRestAtClose) {
  EXPECT_EQ(run([] {
              open_channel(T("OUT.TXT"), 2, mode_output);
              for (int i = 0; i < 600; ++i)
                channel_print_text(2, text_byte(static_cast<uint8_t>('0' + i % 10)));
              // Taken before the close, this note separates the calls made while printing from
              // those made by close_channel.
              note(write_calls());
              end_statement();
              close_channel(2);
            }),
            0);
  // The first close is the created file's, before it is opened again.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "3E 40:0:0 40:512:512 ");
  // The close adds two calls to the noted ones: the 88 bytes still in the buffer, then the 3Eh
  // that gives the handle back.
  EXPECT_EQ(write_calls(), "3E 40:0:0 40:512:512 40:88:88 3E ");
  std::string expected;
  for (int i = 0; i < 600; ++i) expected += static_cast<char>('0' + i % 10);
  EXPECT_EQ(read_file(root / "OUT.TXT"), expected);
}

TEST_F(Channels, AnOutputFileIsCutToZeroOnlyWhenFirstWrittenOut) {
  write_file(root / "OLD.TXT", std::string(1000, 'x'));
  write_file(root / "KEEP.TXT", std::string(1000, 'x'));
  EXPECT_EQ(run([] {
              open_channel(T("OLD.TXT"), 1, mode_output);
              channel_print_text(1, T("A"));
              channel_print_text(1, T("B"));
              // Two bytes have been printed, but they are still in the buffer, so the size on the
              // host disk is that of the old file.
              note(std::to_string(fs::file_size(emu::host_path_of("C:\\OLD.TXT"))));
              close_channel(1);
              // Nothing is printed to KEEP.TXT, so its 1000 old bytes can only go at the close:
              // closing performs the cut even with an empty buffer.
              open_channel(T("KEEP.TXT"), 1, mode_output);
              close_channel(1);
              open_channel(T("NEW.TXT"), 1, mode_output);
              close_channel(1);
            }),
            0);
  EXPECT_EQ(notes, std::vector<std::string>{"1000"});  // old content until the flush
  EXPECT_EQ(read_file(root / "OLD.TXT"), "AB");
  EXPECT_TRUE(fs::exists(root / "KEEP.TXT"));
  EXPECT_EQ(fs::file_size(root / "KEEP.TXT"), 0u);
  EXPECT_TRUE(fs::exists(root / "NEW.TXT"));
  EXPECT_EQ(fs::file_size(root / "NEW.TXT"), 0u);
}

// -------------------------------------------------------------- reading

std::string reads;  // what an input scenario delivered: bytes, and T/F for at_end

// Appends F and the byte read for each pass, and a last T once at_end holds. "AB" therefore gives
// "FAFBT". The result goes to a global because run takes a function without captures.
void read_all_of_in() {
  open_channel(T("IN.TXT"), 1, mode_input);
  reads.clear();
  // The limit only stops a scenario whose end never comes; the longest content used has 1026
  // bytes.
  for (int guard = 0; guard < 10000; ++guard) {
    bool end = at_end(1) != 0;
    reads += end ? 'T' : 'F';
    if (end) break;
    reads += as_string(read_chars(1, 1));
    end_statement();
  }
  close_channel(1);
}

TEST_F(Channels, ReadingEndsAtTheFirstByte26OrThePhysicalEnd) {
  // CR and LF arrive untranslated, and a lone CR at the end is delivered too. The literal is split
  // after \x1a because C and D are hex digits and would otherwise join the escape. The contents
  // with a zero byte carry an explicit length, since a plain literal would end at that byte.
  const struct {
    std::string content, delivered;
  } cases[] = {
      {std::string("AB\x1a"
                   "CD",
                   5),
       "FAFBT"},
      {"AB\x1a", "FAFBT"},
      {"\x1a", "T"},
      {"", "T"},
      {"\r\n\r", "F\rF\nF\rT"},
      {std::string("\0\xff", 2), std::string("F\0F\xffT", 5)},
  };
  for (const auto& c : cases) {
    write_file(root / "IN.TXT", c.content);
    EXPECT_EQ(run(read_all_of_in), 0);
    EXPECT_EQ(reads, c.delivered) << "content of " << c.content.size() << " bytes";
  }
}

TEST_F(Channels, TheEndTestReadsOnlyWhenTheBufferIsSpent) {
  write_file(root / "IN.TXT", std::string(1024, 'r') + "xy");
  EXPECT_EQ(run(read_all_of_in), 0);
  // 1024 + 2 = 1026 bytes, each with its F in front, make 2052 characters, and the final T makes
  // 2053.
  EXPECT_EQ(reads.size(), 2u * 1026 + 1);
  // 1026 end tests cause only four reads. The third brings the last 2 bytes, and a fourth is
  // needed because only a read that returns 0 shows the physical end.
  EXPECT_EQ(read_calls(), "3F:512:512 3F:512:512 3F:512:2 3F:512:0 ");
}

TEST_F(Channels, ReadingPastTheEndFailsAndTheEndStays) {
  write_file(root / "IN.TXT", "");
  EXPECT_EQ(run([] {
              // The read comes without an end test before it, so read_chars itself must find out
              // that the file is empty.
              open_channel(T("IN.TXT"), 1, mode_input);
              read_chars(1, 1);
            }),
            62);
  write_file(root / "IN.TXT", "abc");
  // The second function runs after the first has failed, and run still returns the first one's
  // failure number. This is how the tests look at the state a failure leaves behind.
  EXPECT_EQ(run(
                [] {
                  open_channel(T("IN.TXT"), 1, mode_input);
                  note(as_string(read_chars(0, 1)));
                  note(as_string(read_chars(2, 1)));
                  end_statement();
                  // Only "c" is left when two characters are asked for. The read fails instead of
                  // returning the short piece, and at_end then holds, so "c" is not offered again.
                  read_chars(2, 1);
                },
                [] { note(at_end(1) ? "end" : "more"); }),
            62);
  EXPECT_EQ(notes, (std::vector<std::string>{"", "ab", "end"}));
}

TEST_F(Channels, TheNullDeviceIsAtItsEndAtOnceAndConIsACharacterDevice) {
  EXPECT_EQ(run([] {
              open_channel(T("NUL"), 1, mode_input);
              note(at_end(1) ? "end" : "more");
              open_channel(T("con"), 2, mode_output);
              channel_print_text(2, T("hi"));
            }),
            0);
  EXPECT_EQ(notes, std::vector<std::string>{"end"});
  // Raw mode asked for both devices, bit 5 set and the high byte clear.
  unsigned raw = 0;
  for (const emu::call& c : emu::calls())
    if (c.interrupt == 0x21 && c.ah == 0x44 && c.al == 0x01) {
      ++raw;
      // The mask covers the high byte and bit 5 and leaves the other low bits open: 0x00E0 passes,
      // while 0x80E0 fails because DOS wants DH zero in this call.
      EXPECT_EQ(c.dx & 0xFF20, 0x0020);
    }
  EXPECT_EQ(raw, 2u);
  // A character device is unbuffered: one write per byte, flushed by the statement.
  unsigned one_byte_writes = 0;
  for (const emu::call& c : emu::calls())
    if (c.interrupt == 0x21 && c.ah == 0x40 && c.cx == 1 && c.bx > 4) ++one_byte_writes;
  // "hi" is two bytes, hence two writes. A buffered channel would have sent one write with a count
  // of 2, which the loop does not count.
  EXPECT_EQ(one_byte_writes, 2u);
  EXPECT_NE(emu::screen_text().find("hi"), std::string::npos);
}

// -------------------------------------------------- numbers, modes, names

TEST_F(Channels, EachMisuseFailsWithItsFailureNumber) {
  write_file(root / "IN.TXT", "data");
  // Numbers outside 1 to 255 and numbers that are not open give 52, and so does an empty name. A
  // malformed name gives 64: a wildcard, nine characters before the dot, a second dot, a control
  // character or a semicolon. "CON:" is malformed as well, although "CON" opens the device.
  const struct {
    void (*body)();
    uint16_t failure;
  } cases[] = {
      {[] { open_channel(T(""), 1, mode_input); }, 52},
      {[] { open_channel(T("IN.TXT"), 0, mode_input); }, 52},
      {[] { open_channel(T("IN.TXT"), 256, mode_input); }, 52},
      {[] {
         // The channel number is what is already in use here. The same file may be open for input
         // under two different numbers.
         open_channel(T("IN.TXT"), 1, mode_input);
         open_channel(T("IN.TXT"), 1, mode_input);
       },
       55},
      {[] { channel_print_text(3, T("x")); }, 52},
      {[] { channel_print_line(0, T("x")); }, 52},
      {[] { at_end(3); }, 52},
      {[] { read_chars(1, 3); }, 52},
      {[] {
         open_channel(T("IN.TXT"), 1, mode_input);
         read_chars(-1, 1);
       },
       5},
      {[] {
         // Using an open channel against its mode gives 54, whereas a number that is not open
         // gives 52.
         open_channel(T("IN.TXT"), 1, mode_input);
         channel_print_text(1, T("x"));
       },
       54},
      {[] {
         open_channel(T("OUT.TXT"), 2, mode_output);
         at_end(2);
       },
       54},
      {[] { open_channel(T("*.TXT"), 1, mode_input); }, 64},
      {[] { open_channel(T("A?"), 1, mode_output); }, 64},
      {[] { open_channel(T("ABCDEFGHI.TXT"), 1, mode_input); }, 64},
      {[] { open_channel(T("A.B.C"), 1, mode_input); }, 64},
      {[] { open_channel(T("A\x07"), 1, mode_input); }, 64},
      {[] { open_channel(T("A;B"), 1, mode_input); }, 64},
      {[] { open_channel(T("CON:"), 1, mode_output); }, 64},
      {[] { open_channel(T("lpt1:"), 1, mode_input); }, 54},
      {[] { open_channel(T("KYBD:"), 1, mode_output); }, 54},
      {[] { open_channel(T("PIPE:"), 1, mode_output); }, 68},
      {[] { open_channel(T("pipe:x"), 1, mode_input); }, 68},
      {[] { open_channel(T("NOSUCH\\OUT.TXT"), 2, mode_output); }, 76},
      {[] { open_channel(T("NOSUCH\\IN.TXT"), 1, mode_input); }, 76},
      {[] { open_channel(T("MISSING.TXT"), 1, mode_input); }, 53},
      {[] { open_channel(T("Q:X"), 1, mode_input); }, 68},
  };
  int row = 0;
  for (const auto& c : cases) EXPECT_EQ(run(c.body), c.failure) << "row " << row++;
}

TEST_F(Channels, ClosingIsQuietForAFreeNumberAndFreesTheNumber) {
  write_file(root / "IN.TXT", "data");
  EXPECT_EQ(run([] {
              // Nothing has been opened on 7 yet; the close must return without a failure.
              close_channel(7);
              open_channel(T("IN.TXT"), 7, mode_input);
              close_channel(7);
              open_channel(T("IN.TXT"), 7, mode_input);
              note(as_string(read_chars(4, 7)));
              // One file may be open for input on several channels.
              open_channel(T("in.txt"), 8, mode_input);
              // Channel 7 has already read all four bytes. Channel 8 still starts with "da", so
              // each channel keeps a position of its own.
              note(as_string(read_chars(2, 8)));
            }),
            0);
  EXPECT_EQ(notes, (std::vector<std::string>{"data", "da"}));
}

// The check has to compare the files that the names lead to, not the text: letter case, drive,
// current directory and ".." may all differ between the two opens.
TEST_F(Channels, AnOpenFileIsRefusedForOutputUnderAnyWrittenForm) {
  fs::create_directories(root / "sub");
  write_file(root / "sub" / "IN.TXT", "data");
  // With this as the current directory, plain IN.TXT means C:\SUB\IN.TXT, the same file as the
  // full and the ".." forms below.
  emu::set_current_directory('C', (root / "sub").string());
  const struct {
    void (*body)();
    uint16_t failure;
  } cases[] = {
      {[] {
         open_channel(T("IN.TXT"), 1, mode_input);
         open_channel(T("c:\\sub\\in.txt"), 2, mode_output);
       },
       55},
      {[] {
         open_channel(T("C:\\SUB\\IN.TXT"), 1, mode_input);
         open_channel(T("..\\sub\\In.Txt"), 2, mode_output);
       },
       55},
      {[] {
         open_channel(T("OUT.TXT"), 1, mode_output);
         open_channel(T("out.txt"), 2, mode_output);
       },
       55},
      {[] {
         open_channel(T("OUT.TXT"), 1, mode_output);
         // The output open has already put the file on the disk, so this open finds it although
         // nothing has been printed.
         open_channel(T("out.txt"), 2, mode_input);  // input makes no check
       },
       0},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.body), c.failure);
}

TEST_F(Channels, AReadOnlyFileRefusesOutput) {
  write_file(root / "RO.TXT", "keep");
  fs::permissions(root / "RO.TXT", fs::perms::owner_read);
  EXPECT_EQ(run([] { open_channel(T("RO.TXT"), 2, mode_output); }), 75);
  // The refusal comes at the open, before any cut, so the content survives.
  EXPECT_EQ(read_file(root / "RO.TXT"), "keep");
}

TEST_F(Channels, NamedDevicesKeepTheirLineEnds) {
  // Standard output goes to a file, so the exact bytes of the console devices can be compared
  // afterwards.
  emu::set_stdout(emu::stream_kind::file);
  EXPECT_EQ(run([] {
              open_channel(T("cons:"), 4, mode_output);
              channel_print_line(4, T("one"));
              open_channel(T("SCRN:"), 5, mode_output);
              channel_print_line(5, T("two"));
              open_channel(T("LPT2:"), 6, mode_output);
              channel_print_line(6, T("paper"));
              open_channel(T("COM1:9600,N,8,1"), 7, mode_input);
              // The text after "COM1:" does not spoil the name, and an input channel on this
              // device is at its end from the start.
              note(at_end(7) ? "end" : "more");
              close_channel(4);
              close_channel(5);
              close_channel(6);
              close_channel(7);
            }),
            0);
  // CONS: ends its line with CR LF, SCRN: with CR alone. "paper" must not appear here, since LPT2:
  // is not part of standard output.
  EXPECT_EQ(emu::stdout_bytes(), "one\r\ntwo\r");
  EXPECT_EQ(notes, std::vector<std::string>{"end"});
}

// -------------------------------------------------- DOS errors at the open

struct open_error_case {
  const char* what;
  bool exists;  // the file is there before the open
  uint8_t mode;
  emu::fault fault;
  // Extended error codes come from call 59h, which DOS has only from version 3 on. Rows with 2
  // here must manage with the plain error code.
  uint8_t dos_major;
  uint16_t failure;
};

// Describes a fault that makes the nth call of a DOS function fail with the given error; extended
// is the finer code behind it. Opening a missing file for output calls 3Dh twice, first to look
// for the file and again after the create, so nth = 2 strikes the reopening.
emu::fault on(uint8_t function, uint16_t dos_error, uint16_t extended = 0, unsigned nth = 1) {
  emu::fault f;
  f.function = function;
  f.error = dos_error;
  f.extended = extended;
  f.nth = nth;
  return f;
}

// run takes a function without arguments, so the mode of the current row reaches open_target
// through this global.
uint8_t chosen_mode;
void open_target() { open_channel(T("T.TXT"), 1, chosen_mode); }

TEST_F(Channels, EachOpenAndCreateErrorBecomesItsFailure) {
  // Error 5 alone is ambiguous. Extended codes 32 and 33 turn it into 70, code 82 on a create into
  // 67, and code 5 into 75. On DOS 2 the same error gives 75 at an open and 67 at a create.
  // Running out of handles, error 4, gives 53 for input but 67 for output.
  const open_error_case cases[] = {
      {"input, path not found", true, mode_input, on(0x3D, 3), 5, 76},
      {"input, sharing", true, mode_input, on(0x3D, 5, 32), 5, 70},
      {"input, lock", true, mode_input, on(0x3D, 5, 33), 5, 70},
      {"input, access denied", true, mode_input, on(0x3D, 5, 5), 5, 75},
      {"input, sharing on DOS 2", true, mode_input, on(0x3D, 5, 32), 2, 75},
      {"input, too many handles", true, mode_input, on(0x3D, 4), 5, 53},
      {"output, path not found", true, mode_output, on(0x3D, 3), 5, 76},
      {"output, sharing", true, mode_output, on(0x3D, 5, 32), 5, 70},
      {"output, access denied", true, mode_output, on(0x3D, 5, 5), 5, 75},
      {"output, too many handles", true, mode_output, on(0x3D, 4), 5, 67},
      {"create, directory full", false, mode_output, on(0x3C, 5, 82), 5, 67},
      {"create, access denied on DOS 2", false, mode_output, on(0x3C, 5), 2, 67},
      {"create, access denied", false, mode_output, on(0x3C, 5, 5), 5, 75},
      {"create, too many handles", false, mode_output, on(0x3C, 4), 5, 67},
      {"reopen, sharing", false, mode_output, on(0x3D, 5, 32, 2), 5, 70},
      {"reopen, access denied", false, mode_output, on(0x3D, 5, 5, 2), 5, 75},
      {"reopen, not found", false, mode_output, on(0x3D, 2, 0, 2), 5, 53},
      {"reopen, too many handles", false, mode_output, on(0x3D, 4, 0, 2), 5, 67},
  };
  for (const auto& c : cases) {
    fs::remove(root / "T.TXT");
    if (c.exists) write_file(root / "T.TXT", "old");
    emu::clear_faults();
    emu::set_dos_version(c.dos_major, c.dos_major == 2 ? 11 : 0);
    emu::inject(c.fault);
    chosen_mode = c.mode;
    // The count of 59h calls below must cover this row alone.
    emu::clear_calls();
    EXPECT_EQ(run(open_target), c.failure) << c.what;
    if (c.dos_major < 3) {
      EXPECT_EQ(host_run::count_calls(0x59), 0u) << c.what;
    }
    if (c.exists) {
      // This holds for the output rows too: a failed open never gets as far as the cut that would
      // empty the file.
      EXPECT_EQ(read_file(root / "T.TXT"), "old") << c.what;
    } else if (c.fault.function == 0x3D) {
      // The file that the create made stays, empty.
      EXPECT_TRUE(fs::exists(root / "T.TXT")) << c.what;
      EXPECT_EQ(fs::file_size(root / "T.TXT"), 0u) << c.what;
    }
  }
}

TEST_F(Channels, RawModeRefusedFailsAndLeavesTheNumberFree) {
  emu::fault f;
  f.function = 0x44;
  // Only the request that sets the device mode is refused; reading the device information,
  // subfunction 0, still works.
  f.subfunction = 0x01;
  f.error = 5;
  emu::inject(f);
  EXPECT_EQ(run([] { open_channel(T("CON"), 1, mode_output); },
                [] {
                  // If the failed open had kept number 1, this open would fail with 55 and the
                  // note would be missing.
                  open_channel(T("NUL"), 1, mode_output);
                  note("reopened");
                }),
            57);
  EXPECT_EQ(notes, std::vector<std::string>{"reopened"});
}

// Counts the opens that succeeded, so that the test can show the store ran out part of the way and
// neither at once nor not at all.
uint16_t opened_named = 0;

TEST_F(Channels, NoRoomForTheStateFailsWithOutOfMemoryAndClosesTheHandle) {
  write_file(root / "IN.TXT", "data");
  EXPECT_EQ(run(
                [] {
                  // Named devices take no DOS handle, so the store is what runs out.
                  opened_named = 0;
                  for (uint16_t n = 1; n <= 255; ++n) {
                    open_channel(T("SCRN:"), n, mode_output);
                    ++opened_named;
                  }
                },
                [] {
                  // A named channel's room is too small for a file's buffer.
                  close_channel(1);
                  open_channel(T("IN.TXT"), 1, mode_input);
                }),
            7);
  EXPECT_GT(opened_named, 10u);
  EXPECT_LT(opened_named, 255u);
  EXPECT_NE(host_run::direct_output().find("Out of memory"), std::string::npos);
  // The handle DOS gave for IN.TXT was closed at once.
  std::string seen;
  // An open counts whatever its BX holds, because it has no handle yet; a close counts only on a
  // handle above the standard five.
  for (const emu::call& c : emu::calls())
    if (c.interrupt == 0x21 && (c.ah == 0x3D || (c.ah == 0x3E && c.bx > 4)))
      seen += c.ah == 0x3D ? "open " : "close ";
  // DOS is asked for the file before the room is, so the handle already exists when the open fails
  // and has to be given back.
  EXPECT_EQ(seen, "open close ");
}

// Counts the calls of one DOS function on opened handles. The limit on BX matters for 44h: the
// start-up asks about handles 0 and 1, and those calls must not count.
unsigned calls_on_files(uint8_t ah) {
  unsigned n = 0;
  for (const emu::call& c : emu::calls())
    if (c.interrupt == 0x21 && c.ah == ah && c.bx > 4) ++n;
  return n;
}

// Fills the store with named channels, which take no DOS handle.
void fill_the_store() {
  // Does not run to its end: one of the opens fails with out of memory before n reaches 255, and
  // the caller goes on from that failure.
  for (uint16_t n = 1; n <= 255; ++n) open_channel(T("SCRN:"), n, mode_output);
}

// With no room for a channel's state, the open fails with 7 before DOS is
// asked about the device: no 44h call on the handle, and a refused raw mode
// cannot take the failure's place.
TEST_F(Channels, NoRoomFailsBeforeTheDeviceIsAskedAnything) {
  const struct {
    const char* what;
    void (*open)();
  } cases[] = {
      {"disk file", [] { open_channel(T("IN.TXT"), 1, mode_input); }},
      {"character device, raw mode refused", [] { open_channel(T("CON"), 1, mode_output); }},
  };
  for (const auto& c : cases) {
    // The fixture prepares the machine once per test, not per row, so the pair is called by hand.
    // Otherwise the calls and faults of the first row would carry over into the second.
    TearDown();
    SetUp();  // a fresh machine and directory for each case
    test_files::write_file(root / "IN.TXT", "data");
    emu::fault f;
    f.function = 0x44;
    f.subfunction = 0x01;
    f.error = 5;
    emu::inject(f);
    // The function given to run captures nothing, so the row's open reaches it through a static
    // pointer, set anew for each row.
    static void (*open)() = nullptr;
    open = c.open;
    EXPECT_EQ(run(fill_the_store,
                  [] {
                    close_channel(1);  // a named channel's room is too small
                    open();
                  }),
              7)
        << c.what;
    std::string report = host_run::direct_output();
    EXPECT_NE(report.find("\r\nOut of memory in line"), std::string::npos) << c.what << report;
    EXPECT_EQ(calls_on_files(0x44), 0u) << c.what;
    EXPECT_EQ(calls_on_files(0x3E), 1u) << c.what;  // the handle DOS gave was closed
  }
}

// ------------------------------------------------ failures while writing

TEST_F(Channels, AShortWriteClosesTheChannel) {
  emu::fault f;
  f.function = 0x40;
  f.mode = emu::fault_mode::disk_full;
  // The disk takes 100 of the 512 bytes in the first full block. The open and the cut succeed, and
  // the failure comes up in the middle of the print loop.
  f.bytes = 100;
  emu::inject(f);
  EXPECT_EQ(run(
                [] {
                  open_channel(T("OUT.TXT"), 2, mode_output);
                  for (int i = 0; i < 600; ++i) channel_print_text(2, T("w"));
                },
                [] {
                  // The number is free again.
                  open_channel(T("OTHER.TXT"), 2, mode_output);
                  note("reopened");
                }),
            61);
  EXPECT_EQ(notes, std::vector<std::string>{"reopened"});
  // Exactly 100 bytes: what was still in the buffer is dropped with the channel and not tried
  // again later.
  EXPECT_EQ(read_file(root / "OUT.TXT"), std::string(100, 'w'));

  emu::clear_faults();
  f.mode = emu::fault_mode::disk_full;
  // A character device is written byte by byte, so "a" goes out and "b" does not. The same short
  // write that gives 61 on a disk file gives 57 on a device.
  f.bytes = 1;
  emu::inject(f);
  EXPECT_EQ(run(
                [] {
                  open_channel(T("NUL"), 2, mode_output);
                  channel_print_text(2, T("abc"));
                },
                [] {
                  open_channel(T("NUL"), 2, mode_output);
                  note("reopened");
                }),
            57);
  EXPECT_EQ(notes, std::vector<std::string>{"reopened"});
}

TEST_F(Channels, AShortWriteAtCloseStillReleasesTheChannel) {
  emu::fault f;
  f.function = 0x40;
  f.mode = emu::fault_mode::disk_full;
  f.bytes = 3;
  emu::inject(f);
  EXPECT_EQ(run(
                [] {
                  open_channel(T("OUT.TXT"), 2, mode_output);
                  // Six bytes fit in the buffer, so nothing is written yet and the shortage shows
                  // only inside close_channel.
                  channel_print_text(2, T("abcdef"));
                  close_channel(2);
                },
                [] {
                  // The same number and the same file are used again. A channel left half closed
                  // would make this open fail with 55.
                  open_channel(T("OUT.TXT"), 2, mode_output);
                  note("reopened");
                }),
            61);
  EXPECT_EQ(notes, std::vector<std::string>{"reopened"});
}

TEST_F(Channels, AWriteErrorKeepsTheChannelOpenAndLosesOnlyItsBlock) {
  emu::fault f = on(0x40, 5, 5, 3);  // the cut, the first block, then this one
  emu::inject(f);
  EXPECT_EQ(run(
                [] {
                  open_channel(T("OUT.TXT"), 2, mode_output);
                  // The letter changes with each block: 512 times a, 512 times b, then c. The
                  // file's content thus shows which block was lost.
                  for (int i = 0; i < 1100; ++i)
                    channel_print_text(2, text_byte(static_cast<uint8_t>('a' + i / 512)));
                },
                [] {
                  channel_print_text(2, T("z"));  // still open
                  close_channel(2);
                }),
            75);
  // The block of b is gone, and no c follows because the failure ended the loop. The z printed
  // afterwards lands directly behind the a's. Unlike a short write, a write that DOS refuses
  // leaves the channel usable.
  EXPECT_EQ(read_file(root / "OUT.TXT"), std::string(512, 'a') + "z");
}

TEST_F(Channels, AFailureInsideAPrintStatementLeavesTheScreenToTheConsole) {
  // The first 40h call is the cut and the second is the first full block, so the fault strikes
  // that block.
  emu::inject(on(0x40, 5, 5, 2));
  // The failure screen takes the name it reports from here. The channel that fails is on OUT.TXT,
  // yet the screen names NOTE.TXT.
  target_name = T("NOTE.TXT");
  work_prefix = T("C:\\TEMP\\");
  scenario = [] {
    open_channel(T("OUT.TXT"), 3, mode_output);
    // 600 characters overflow the 512-byte buffer, so the write fails inside the print statement
    // and not at a later close.
    static const std::string line(600, 'p');
    channel_print_line(3, as_text(line));
  };
  // This is the plain run with a trap of its own: failure_screen must handle the failure here, not
  // the recording trap of the other tests.
  host_run::run([] {
    set_error_trap(failure_screen);
    scenario();
    end_program();
  });
  EXPECT_NE(emu::screen_text().find("OOPS !"), std::string::npos);
  EXPECT_NE(emu::screen_text().find("NOTE.TXT is open,"), std::string::npos);
  // The cut went out, the block did not, and the rest of the line was abandoned.
  EXPECT_TRUE(fs::exists(root / "OUT.TXT"));
  EXPECT_EQ(read_file(root / "OUT.TXT"), "");
}

// ------------------------------------------------------ critical errors

emu::fault critical(uint8_t function, int16_t subfunction, uint8_t code, unsigned nth = 1) {
  // Like on(), but the call ends in a critical error with the given code instead of an ordinary
  // DOS error. A subfunction of -1 is for calls that have none, such as 3Eh and 40h.
  emu::fault f;
  f.function = function;
  f.subfunction = subfunction;
  f.mode = emu::fault_mode::critical;
  f.critical_code = code;
  f.nth = nth;
  return f;
}

TEST_F(Channels, ACriticalErrorDuringOpenOrCloseReleasesTheHandle) {
  write_file(root / "IN.TXT", "data");
  const struct {
    const char* what;
    emu::fault fault;
    void (*body)();
    uint16_t failure;
  } cases[] = {
      // The start-up asks for handles 1 and 0 first.
      {"device information after the open", critical(0x44, 0x00, 0x00, 3),
       [] { open_channel(T("IN.TXT"), 1, mode_input); }, 70},
      {"closing the created file", critical(0x3E, -1, 0x02),
       [] { open_channel(T("NEW.TXT"), 1, mode_output); }, 71},
      {"last write at close", critical(0x40, -1, 0x02),
       [] {
         open_channel(T("OUT.TXT"), 1, mode_output);
         // The byte stays in the buffer, so the first write, and with it the critical error, comes
         // from close_channel.
         channel_print_text(1, T("x"));
         close_channel(1);
       },
       71},
  };
  for (const auto& c : cases) {
    emu::clear_faults();
    emu::clear_calls();
    emu::inject(c.fault);
    EXPECT_EQ(run(c.body,
                  [] {
                    // IN.TXT exists in every row, so this open succeeds as long as number 1 was
                    // released by the failure.
                    open_channel(T("IN.TXT"), 1, mode_input);
                    note("reopened");
                  }),
              c.failure)
        << c.what;
    EXPECT_EQ(notes, std::vector<std::string>{"reopened"}) << c.what;
    unsigned opened = 0, closed = 0;
    for (const emu::call& c2 : emu::calls()) {
      if (c2.interrupt != 0x21) continue;
      // Only successful opens and creates hand out a handle. Looking for a file that does not
      // exist yet fails and must not be counted.
      if ((c2.ah == 0x3D || c2.ah == 0x3C) && c2.error == 0) ++opened;
      // A close counts even if it failed. When the critical error hits the close itself, the same
      // handle may be closed a second time, so closes can outnumber opens.
      if (c2.ah == 0x3E && c2.bx > 4) ++closed;
    }
    EXPECT_LE(opened, closed) << c.what;  // every handle given back, at least once
  }
}

}  // namespace
