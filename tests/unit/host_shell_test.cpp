// Environment lookup, command-interpreter runs and file deletion on the
// emulated PC.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/channels.h"
#include "host/console.h"
#include "host/shell.h"
#include "host/trap.h"
#include "platform/emu/bench.h"
#include "tests/common/files.h"
#include "tests/unit/host_run.h"

namespace fs = std::filesystem;
using host_run::as_string;
using host_run::as_text;
using host_run::trapped::calls_at_failure;
using host_run::trapped::note;
using host_run::trapped::notes;
using host_run::trapped::run;
using test_files::read_file;
using test_files::write_file;

namespace {

// Runs environment look-ups, command runs and file deletion against an emulated PC whose drive C:
// is a fresh host directory. The bodies handed to run are plain function pointers and cannot
// capture, so each test leaves its input in a variable at namespace scope (asked, command, doomed)
// and the body reads it there. run sets the error trap, runs the body and returns the failure's
// number or 0. Results come back through notes, the emulator's call log, the emulated screen or
// standard output, and the files left on the host.
class Shell : public ::testing::Test {
 protected:
  void SetUp() override {
    root = test_files::fresh_directory("korvelt-shell", {"tmp"});
    host_run::drive_c(root, root);
    // Set after drive_c, which resets the emulated PC. Tests that need another environment replace
    // this one.
    emu::set_environment({"COMSPEC=Z:\\COMMAND.COM"});
    emu::set_logging(true);
  }
  void TearDown() override { test_files::remove_tree(root); }
  fs::path root;
};

// ---------------------------------------------------------- environment

std::string asked;

// The brackets keep an empty value apart from a failure. A name that is not found and an entry
// with nothing after its '=' both give "[]", while an empty name, or one with a space or '=' in
// it, is refused with 5.
TEST_F(Shell, AnEnvironmentLookUpFindsTheFirstExactEntryOrFails) {
  const struct {
    std::vector<std::string> entries;
    std::string name;
    std::string expected;  // the value in brackets, or "failure N"
  } cases[] = {
      {{"PATH=C:\\", "TEMP=C:\\TMP"}, "TEMP", "[C:\\TMP]"},
      {{"TEMP="}, "TEMP", "[]"},
      {{"PATH=C:\\"}, "TEMP", "[]"},
      {{"temp=C:\\TMP"}, "TEMP", "[]"},
      {{"TEMPDIR=X"}, "TEMP", "[]"},
      {{"TEMPDIR=X", "TEMP=Y"}, "TEMP", "[Y]"},
      {{"TEMP=A", "TEMP=B"}, "TEMP", "[A]"},
      {{"A=B=C"}, "A", "[B=C]"},
      {{"TEMP= spaced \xe4 "}, "TEMP", "[ spaced \xe4 ]"},
      {{}, "TEMP", "[]"},
      {{"X=1"}, "", "failure 5"},
      {{"A B=1"}, "A B", "failure 5"},
      {{"A=1"}, "A=", "failure 5"},
  };
  for (const auto& c : cases) {
    emu::set_environment(c.entries);
    asked = c.name;
    std::string got;
    // When the look-up fails, control goes to the trap and note is not reached. run clears notes
    // first, so notes[0] belongs to this row.
    uint16_t f = run([] { note(as_string(get_environment(as_text(asked)))); });
    // For TEMP=A followed by TEMP=B, f is 0 and the note is "A", giving "[A]". For the name "A=",
    // f is 5, giving "failure 5". A "?" would mean that neither a failure nor a note came.
    got = f ? "failure " + std::to_string(f) : "[" + (notes.empty() ? "?" : notes[0]) + "]";
    EXPECT_EQ(got, c.expected) << "name " << c.name;
  }
}

// ------------------------------------------------------- command runs

std::string command;

void run_the_command() {
  run_command(as_text(command));
  // Reached only when run_command comes back without raising, so this note tells a return from a
  // failure.
  note("returned");
}

// Calls that hand the machine over or take it back.
bool touches_machine(const emu::call& c) {
  // Video calls 01h and 02h set the cursor's shape and position. Calls that only read the cursor
  // do not count as a change.
  if (c.interrupt == 0x10) return c.ah == 0x01 || c.ah == 0x02;
  // 4Ah resizes a memory block, 33h reads or sets the break state, 25h and 35h set and read
  // interrupt vectors, and 4Bh runs a program.
  return c.ah == 0x4A || c.ah == 0x33 || c.ah == 0x25 || c.ah == 0x35 || c.ah == 0x4B;
}

TEST_F(Shell, TheCommandRunsTheBatchFileThroughTheInterpreter) {
  write_file(root / "tmp" / "KORVELT.BAT", "@echo ran the script\r\n");
  // With standard output on a file, what the batch file echoes can be read back from stdout_bytes.
  emu::set_stdout(emu::stream_kind::file);
  command = "C:\\TMP\\KORVELT.BAT";
  EXPECT_EQ(run(run_the_command), 0);
  EXPECT_EQ(notes, std::vector<std::string>{"returned"});
  EXPECT_NE(emu::stdout_bytes().find("ran the script"), std::string::npos);
  // The interpreter is the one the COMSPEC entry names.
  bool exec_seen = false;
  // The name is checked on each 4Bh call, and exec_seen keeps the loop from passing when there was
  // none.
  for (const emu::call& c : emu::calls())
    if (c.interrupt == 0x21 && c.ah == 0x4B) {
      exec_seen = true;
      EXPECT_EQ(c.name, "Z:\\COMMAND.COM");
    }
  EXPECT_TRUE(exec_seen);
}

// The FCBs are filled from the first two words of the command itself, not from the "/C" put before
// it. Names are cut to eight characters, and a third word such as "abc" appears in neither.
TEST_F(Shell, HandsDosTheCommandTailAndTheTwoFcbs) {
  std::string blank11(11, ' ');
  const struct {
    std::string command;
    std::string fcb1, fcb2;  // name and extension, blank-padded
  } cases[] = {
      {"echo hello.txt abc", "ECHO       ", "HELLO   TXT"},
      {"echo " + std::string(119, 'x'), "ECHO       ", "XXXXXXXX   "},
      {"", blank11, blank11},
  };
  for (const auto& c : cases) {
    command = c.command;
    EXPECT_EQ(run(run_the_command), 0);
    const emu::exec_request& got = emu::last_exec();
    // An empty command gets no "/C", so its tail is just a zero length byte and the carriage
    // return.
    std::string text = c.command.empty() ? "" : "/C " + c.command;
    // The tail is a length byte, the text and a carriage return. "echo hello.txt abc" has 18
    // characters and "/C " adds 3, so the length byte is 21 and the tail 23 bytes. The
    // 124-character row reaches a length byte of 127.
    ASSERT_EQ(got.tail.size(), text.size() + 2) << c.command.size();
    EXPECT_EQ(got.tail[0], text.size()) << c.command.size();
    EXPECT_EQ(std::string(got.tail.begin() + 1, got.tail.end() - 1), text);
    EXPECT_EQ(got.tail.back(), 0x0D);
    // One drive byte, eight for the name and three for the extension.
    ASSERT_EQ(got.fcb1.size(), 12u);
    EXPECT_EQ(got.fcb1[0], 0);  // the current drive
    EXPECT_EQ(std::string(got.fcb1.begin() + 1, got.fcb1.end()), c.fcb1);
    EXPECT_EQ(std::string(got.fcb2.begin() + 1, got.fcb2.end()), c.fcb2);
  }
}

// The log's size at the moment run_command returned. The searches stop there, so calls made while
// the program ends are not mistaken for the taking back.
size_t mark = 0;
uint16_t block_before = 0;

TEST_F(Shell, HandsTheMachineOverAndTakesItBackInOrder) {
  write_file(root / "tmp" / "KORVELT.BAT", "@echo x\r\n");
  command = "C:\\TMP\\KORVELT.BAT";
  EXPECT_EQ(run([] {
              block_before = emu::block_paragraphs();
              // Drops the calls made by the start-up, so that first() finds those of the command
              // run.
              emu::clear_calls();
              run_the_command();
              mark = emu::calls().size();
              note(std::to_string(emu::block_paragraphs()));
            }),
            0);
  const std::vector<emu::call>& log = emu::calls();
  ASSERT_LE(mark, log.size());
  auto is = [](const emu::call& c, uint8_t interrupt, uint8_t ah, int al) {
    return c.interrupt == interrupt && c.ah == ah && (al < 0 || c.al == al);
  };
  // Gives -1 when nothing matches. The checks below start from a position of at least 0 and demand
  // strictly rising ones, so a call that is absent breaks the chain.
  auto first = [&](uint8_t interrupt, uint8_t ah, int al) {
    for (size_t i = 0; i < mark; ++i)
      if (is(log[i], interrupt, ah, al)) return static_cast<long>(i);
    return -1L;
  };
  auto last = [&](uint8_t interrupt, uint8_t ah, int al) {
    // The test comes before the decrement, so index 0 is still looked at and the unsigned index is
    // not used after it wraps.
    for (size_t i = mark; i-- > 0;)
      if (is(log[i], interrupt, ah, al)) return static_cast<long>(i);
    return -1L;
  };
  long exec = first(0x21, 0x4B, 0x00);
  ASSERT_GE(exec, 0);
  // Given back: memory, break, vectors, cursor, all before the program is run.
  long memory = first(0x21, 0x4A, -1), brk = first(0x21, 0x33, 0x01),
       vectors = first(0x21, 0x25, -1), cursor = first(0x10, 0x02, -1);
  EXPECT_GE(memory, 0);
  EXPECT_LT(memory, brk);
  EXPECT_LT(brk, vectors);
  EXPECT_LT(vectors, cursor);
  EXPECT_LT(cursor, exec);
  // Taken back: cursor, vectors, break, memory.
  long cursor_back = last(0x10, 0x03, -1), vectors_back = last(0x21, 0x25, -1),
       break_back = last(0x21, 0x33, 0x00), memory_back = last(0x21, 0x4A, -1);
  EXPECT_GT(cursor_back, cursor);
  EXPECT_LT(cursor_back, vectors_back);
  EXPECT_LT(vectors_back, break_back);
  EXPECT_LT(break_back, memory_back);
  // The first note is "returned" and the second is the size of the program's memory block, which
  // must be what it was before the run.
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[1], std::to_string(block_before));
}

TEST_F(Shell, CommandLengthLimitIsCheckedBeforeAnythingChanges) {
  // A batch file at a path of exactly 124 bytes.
  fs::path deep = root;
  std::string dos = "C:";
  // The length adds up as 2 for "C:", 12 times 9 for the deep directories, 3 for "\DD" and 11 for
  // "\BBBBBB.BAT", which makes 124.
  for (int i = 0; i < 12; ++i) {
    deep /= "DDDDDDDD";
    dos += "\\DDDDDDDD";
  }
  deep /= "DD";
  dos += "\\DD";
  fs::create_directories(deep);
  std::string name = "BBBBBB.BAT";
  dos += "\\" + name;
  ASSERT_EQ(dos.size(), 124u);
  write_file(deep / name, "@echo deep\r\n");
  emu::set_stdout(emu::stream_kind::file);

  command = dos;
  EXPECT_EQ(run(run_the_command), 0);
  EXPECT_NE(emu::stdout_bytes().find("deep"), std::string::npos);

  // One trailing space makes 125 bytes, one over the limit, though the path before it still names
  // a real file.
  command = dos + " ";
  emu::clear_calls();
  EXPECT_EQ(run([] {
              // calls_at_failure is an index into the log, so the log has to start at this point
              // for the calls before the failure to be run_command's own.
              emu::clear_calls();
              run_the_command();
            }),
            5);
  for (size_t i = 0; i < calls_at_failure; ++i)
    EXPECT_FALSE(touches_machine(emu::calls()[i])) << "call " << i;
}

TEST_F(Shell, AMissingInterpreterFailsWithIllegalFunctionCallAfterTheMachineIsBack) {
  const std::vector<std::vector<std::string>> environments = {
      {"COMSPEC=C:\\NOPE.COM"},
      {"comspec=Z:\\COMMAND.COM"},  // not the name: \COMMAND.COM on C: is tried
      {},
  };
  for (const auto& env : environments) {
    emu::set_environment(env);
    command = "C:\\TMP\\KORVELT.BAT";
    EXPECT_EQ(run(
                  [] {
                    block_before = emu::block_paragraphs();
                    run_the_command();
                  },
                  [] {
                    note(std::to_string(emu::block_paragraphs()));
                    note(emu::vector(0x24) != emu::original_vector(0x24) ? "ours" : "dos's");
                    note(std::to_string(emu::break_state()));
                  }),
              5)
        << (env.empty() ? "no COMSPEC" : env[0]);
    EXPECT_EQ(notes, (std::vector<std::string>{std::to_string(block_before), "ours", "0"}));
    std::string tried;
    for (const emu::call& c : emu::calls())
      if (c.interrupt == 0x21 && c.ah == 0x4B) tried = c.name;
    // The empty environment is tested first, so env[0] is not read when there is none. The
    // lower-case 'c' picks out the "comspec" row, which falls back to \COMMAND.COM.
    EXPECT_EQ(tried, env.empty() || env[0][0] == 'c' ? "\\COMMAND.COM" : "C:\\NOPE.COM");
  }
}

// The cls puts the cursor at the top, so two echoed lines leave it on row 2, and "after" must land
// there rather than where the program last printed.
TEST_F(Shell, PrintingGoesOnWhereTheCommandLeftTheCursor) {
  write_file(root / "tmp" / "KORVELT.BAT", "@cls\r\n@echo one\r\n@echo two\r\n");
  command = "C:\\TMP\\KORVELT.BAT";
  EXPECT_EQ(run([] {
              run_the_command();
              print_text(T("after"));
            }),
            0);
  EXPECT_EQ(host_run::row(0), "one");
  EXPECT_EQ(host_run::row(1), "two");
  EXPECT_EQ(host_run::row(2), "after");

  // Left on the last row, the window scrolls once and printing goes on at
  // its last row.
  std::string lines = "@cls\r\n";
  // Thirty lines overflow the screen. line30 ends up on row 23 with the cursor on row 24, and the
  // one scroll moves it to row 22 and leaves row 23 for "after".
  for (int i = 1; i <= 30; ++i) lines += "@echo line" + std::to_string(i) + "\r\n";
  write_file(root / "tmp" / "KORVELT.BAT", lines);
  EXPECT_EQ(run([] {
              run_the_command();
              print_text(T("after"));
            }),
            0);
  EXPECT_EQ(host_run::row(23), "after");
  EXPECT_EQ(host_run::row(22), "line30");
}

TEST_F(Shell, DataStillBufferedOnAChannelIsNotFlushedForTheCommand) {
  emu::set_stdout(emu::stream_kind::file);
  write_file(root / "tmp" / "RUN.BAT", "@copy C:\\TMP\\OPEN.TXT C:\\TMP\\SEEN.TXT > nul\r\n");
  command = "C:\\TMP\\RUN.BAT";
  EXPECT_EQ(run([] {
              open_channel(T("C:\\TMP\\OPEN.TXT"), 3, mode_output);
              // The text is still in the channel's buffer when the batch file copies OPEN.TXT, so
              // the copy is empty. It reaches the file by the time close_channel returns.
              channel_print_text(3, T("pending"));
              run_the_command();
              close_channel(3);
            }),
            0);
  EXPECT_EQ(read_file(root / "tmp" / "OPEN.TXT"), "pending");
  EXPECT_EQ(read_file(root / "tmp" / "SEEN.TXT"), "");
}

// ------------------------------------------------------------- deletion

std::string doomed;

void delete_doomed() { delete_files(as_text(doomed)); }

// "KORVELT.t*" takes both TMP and TXT whatever their case, "tmp\*.txt" is resolved from the
// current directory, and "*.*" passes over a name that starts with a dot. A pattern without a
// match fails with 53, like a missing file.
TEST_F(Shell, DeletionWithNamesAndPatterns) {
  const struct {
    std::vector<std::string> files;  // in C:\TMP before
    std::string name;
    uint16_t failure;
    std::vector<std::string> left;  // sorted
  } cases[] = {
      {{"KORVELT.BAT", "KORVELT.TXT"}, "C:\\TMP\\KORVELT.BAT", 0, {"KORVELT.TXT"}},
      {{"KORVELT.TXT"}, "C:\\TMP\\KORVELT.BAT", 53, {"KORVELT.TXT"}},
      {{"KORVELT.TMP", "KORVELT.TXT", "KORVELT.BAT"}, "C:\\TMP\\KORVELT.t*", 0, {"KORVELT.BAT"}},
      {{"A.TXT", "B.TXT"}, "tmp\\*.txt", 0, {}},
      {{".hidden"}, "C:\\TMP\\*.*", 53, {".hidden"}},
      {{"A.TXT"}, "C:\\NOSUCH\\A.TXT", 53, {"A.TXT"}},
      {{"A.TXT"}, "C:\\TMP\\A.B.C", 64, {"A.TXT"}},
      {{"A.TXT"}, "Q:A.TXT", 68, {"A.TXT"}},
  };
  for (const auto& c : cases) {
    // Each row starts from an empty directory, so files left by the row before cannot count as
    // matches.
    fs::remove_all(root / "tmp");
    fs::create_directories(root / "tmp");
    for (const std::string& f : c.files) write_file(root / "tmp" / f, "x");
    doomed = c.name;
    EXPECT_EQ(run(delete_doomed), c.failure) << c.name;
    EXPECT_EQ(test_files::names_in(root / "tmp"), c.left) << c.name;
  }
}

TEST_F(Shell, AReadOnlyMatchStopsTheDeletionAfterTheEarlierOnes) {
  for (const char* f : {"A.TXT", "B.TXT", "C.TXT"}) write_file(root / "tmp" / f, "x");
  // Without write permission on the host, the file is read-only to DOS, and its deletion fails
  // with 75.
  fs::permissions(root / "tmp" / "B.TXT", fs::perms::owner_read);
  doomed = "C:\\TMP\\*.TXT";
  EXPECT_EQ(run(delete_doomed), 75);
  // DOS reports the matches in its own order: whatever came before B is
  // gone, B stays, and nothing after B was touched.
  std::vector<std::string> order;
  // 41h deletes one file. The log holds attempts, so the refused one is in it, and it must be the
  // last.
  for (const emu::call& c : emu::calls())
    if (c.interrupt == 0x21 && c.ah == 0x41) order.push_back(c.name);
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.back(), "C:\\TMP\\B.TXT");
  EXPECT_TRUE(fs::exists(root / "tmp" / "B.TXT"));
  for (const std::string& deleted : order) {
    if (deleted != "C:\\TMP\\B.TXT") {
      // substr(7) cuts off "C:\TMP\", which leaves the bare file name.
      EXPECT_FALSE(fs::exists(root / "tmp" / deleted.substr(7))) << deleted;
    }
  }
}

TEST_F(Shell, AFileOpenOnAChannelIsNotDeleted) {
  write_file(root / "tmp" / "OPEN.TXT", "x");
  EXPECT_EQ(run([] {
              // Opened by a relative lower-case name and deleted by a full upper-case pattern, so
              // the two have to be recognised as one file. The refusal, 55, comes before DOS is
              // asked to delete anything.
              open_channel(T("tmp\\open.txt"), 1, mode_input);
              delete_files(T("C:\\TMP\\*.TXT"));
            }),
            55);
  EXPECT_TRUE(fs::exists(root / "tmp" / "OPEN.TXT"));
  EXPECT_EQ(host_run::count_calls(0x41), 0u);
}

}  // namespace
