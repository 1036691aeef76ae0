// The program's start and end around the tool: the command tail, the
// start-up's checks and memory, and what goes back to DOS around a
// command, on the emulated PC.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/console.h"
#include "host/program.h"
#include "host/trap.h"
#include "platform/emu/bench.h"
#include "platform/pc.h"
#include "tests/unit/host_run.h"
#include "tool/convert.h"

using host_run::as_string;
using host_run::as_text;
using host_run::row;

namespace {

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    emu::reset();
    emu::set_logging(true);
    emu::set_cursor(0, 0);
  }
};

// ------------------------------------------------------------ command tail

std::string tail_read;

void read_tail_and_end() {
  tail_read = as_string(read_command_tail());
  end_program();
}

struct tail_case {
  std::vector<uint8_t> area;  // PSP 80h to FFh as given
  std::string expected;
};

// Lays out the tail as DOS does from PSP offset 80h: a length byte, the text, then a carriage
// return that the length does not count. The area has 128 bytes, so the text may have at most 126
// characters when the carriage return is added. Without it, the zero fill ends the text.
std::vector<uint8_t> tail_area(const std::string& text, bool carriage_return = true) {
  std::vector<uint8_t> area(0x80, 0x00);
  area[0] = static_cast<uint8_t>(text.size());
  for (size_t i = 0; i < text.size(); ++i) area[1 + i] = static_cast<uint8_t>(text[i]);
  if (carriage_return) area[1 + text.size()] = 0x0D;
  return area;
}

// A leading tab stays, since it is not a blank, and so do trailing blanks. The characters next to
// the range a to z, the backquote and the brace, are unchanged, as are bytes from 80h up.
TEST_F(Program, CommandTailIsTrimmedOnlyOfLeadingBlanksAndUpperCasedOnlyForAToZ) {
  std::vector<uint8_t> full(0x80, 'q');  // no end mark anywhere: the copy stops at FFh
  full[0] = 0x7F;
  const tail_case cases[] = {
      {tail_area("  my.txt  "), "MY.TXT  "},
      {tail_area("   "), ""},
      {tail_area(""), ""},
      {tail_area("\tname"), "\tNAME"},
      {tail_area("az`{@[\x80\xE4\xFF"), "AZ`{@[\x80\xE4\xFF"},
      {tail_area("two words.txt"), "TWO WORDS.TXT"},
      {tail_area("ab\0cd", false), "AB"},
      {tail_area("ab\rcd", false), "AB"},
      {full, std::string(127, 'Q')},
  };
  for (const tail_case& c : cases) {
    emu::reset();
    emu::set_psp_tail_area(c.area);
    // Two cases expect an empty tail, so the old value is replaced by a word that no case expects;
    // a body that did not run is then noticed.
    tail_read = "unset";
    EXPECT_EQ(host_run::run(read_tail_and_end).return_code, 0);
    EXPECT_EQ(tail_read, c.expected);
  }
}

TEST_F(Program, CommandTailIgnoresTheLengthByte) {
  std::vector<uint8_t> area = tail_area("file.txt");
  area[0] = 2;
  emu::set_psp_tail_area(area);
  host_run::run(read_tail_and_end);
  EXPECT_EQ(tail_read, "FILE.TXT");
}

// ---------------------------------------------------------------- start-up

struct startup_case {
  const char* name;
  uint8_t major, minor;
  uint16_t memory;  // 0: the default
  emu::fault fault;
  std::string written;  // through 06h
};

// Makes the nth call of 4Ah, the DOS function that resizes a memory block, fail with an error: 7
// for damaged control blocks, 8 for too little memory, 9 for a wrong block address. The start-up's
// own calls count: the first sets the image size, the second asks for FFFFh paragraphs, the third
// for what DOS can give.
emu::fault memory_fault(unsigned nth, uint16_t error) {
  emu::fault f;
  f.function = 0x4A;
  f.nth = nth;
  f.error = error;
  return f;
}

// The second 4Ah call normally fails with error 8, which comes with the largest size available, so
// only other errors there are faults. Error 8 on the third call refuses a size that DOS has just
// offered and counts as arena damage. For DOS 2.05 the minor number decides: 5 is below 10.
TEST_F(Program, StartUpFailuresWriteTheirMessageAndReturnOneWithSettingsUntouched) {
  const startup_case cases[] = {
      {"DOS 2.0", 2, 0, 0, {}, "\r\nRequires DOS 2.10 or later\r\n"},
      {"DOS 2.05", 2, 5, 0, {}, "\r\nRequires DOS 2.10 or later\r\n"},
      {"too little memory", 5, 0, 16, {}, "\r\nOut of memory\r\n"},
      {"arena damaged on growing", 5, 0, 0, memory_fault(2, 7), "\r\nDOS memory-arena error\r\n"},
      {"other error on growing", 5, 0, 0, memory_fault(2, 9), "\r\nFar heap corrupt\r\n"},
      {"second request refused", 5, 0, 0, memory_fault(3, 8), "\r\nDOS memory-arena error\r\n"},
  };
  for (const startup_case& c : cases) {
    emu::reset();
    emu::set_logging(true);
    emu::set_break_state(1);
    emu::set_dos_version(c.major, c.minor);
    if (c.memory) emu::set_memory_paragraphs(c.memory);
    if (c.fault.function) emu::inject(c.fault);
    emu::outcome out = emu::run();
    EXPECT_EQ(out.return_code, 1) << c.name;
    EXPECT_FALSE(out.old_terminate) << c.name;
    EXPECT_EQ(host_run::direct_output(), c.written) << c.name;
    EXPECT_EQ(host_run::count_calls(0x0C), 0u) << c.name;  // no key prompt
    for (uint8_t n : std::initializer_list<uint8_t>{0x00, 0x04, 0x24})
      EXPECT_EQ(emu::vector(n), emu::original_vector(n)) << c.name << " vector " << int(n);
    EXPECT_EQ(emu::break_state(), 1) << c.name;
  }
}

// DOS before 2.0 has neither 4Ch to end with a return code nor 4Ah to resize memory, so the
// program must leave by the older interrupt without calling 4Ah.
TEST_F(Program, BelowDos2TheProgramEndsByInt20hWritingNothing) {
  emu::set_dos_version(1, 10);
  emu::outcome out = emu::run();
  EXPECT_TRUE(out.old_terminate);
  EXPECT_EQ(host_run::direct_output(), "");
  EXPECT_EQ(host_run::count_calls(0x4A), 0u);
  EXPECT_EQ(emu::screen_text(), "");
}

// The request for FFFFh paragraphs is made to be refused, as the refusal tells the largest size.
// If it is granted, the start-up has no such answer and stops.
TEST_F(Program, FirstGrowthRequestGrantedIsAnArenaError) {
  emu::set_memory_paragraphs(0xFFFF);
  emu::outcome out = emu::run();
  EXPECT_EQ(out.return_code, 1);
  EXPECT_EQ(host_run::direct_output(), "\r\nDOS memory-arena error\r\n");
}

uint16_t block_at_entry;

TEST_F(Program, StartUpTakesEveryParagraphDosCanGive) {
  emu::set_memory_paragraphs(0x8000);
  host_run::run(+[] {
    block_at_entry = emu::block_paragraphs();
    end_program();
  });
  EXPECT_EQ(block_at_entry, 0x8000u);
  std::vector<uint16_t> asked;
  for (const emu::call& c : emu::calls())
    if (c.ah == 0x4A) asked.push_back(c.bx);
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0], pc_image_paragraphs());
  EXPECT_EQ(asked[1], 0xFFFF);
  EXPECT_EQ(asked[2], 0x8000);
}

// ------------------------------------------------- memory around a command

uint16_t block_given, block_taken, failure_seen;

// Reached in place of the rest of give_and_take_memory when a failure is raised, so block_taken
// then keeps its 0.
void trap_records_failure() {
  failure_seen = static_cast<uint16_t>(current_failure());
  end_program();
}

void give_and_take_memory() {
  set_error_trap(trap_records_failure);
  give_memory_back();
  block_given = emu::block_paragraphs();
  take_memory_back();
  block_taken = emu::block_paragraphs();
  end_program();
}

// Call 4 gives the memory back, call 5 asks for it again and call 6 is the fallback. Error 8 on
// call 5 alone is made good by call 6; on both it becomes failure 7 and reaches the trap. The
// cases with a message end the program without the trap, so failure_seen stays 0.
TEST_F(Program, MemoryGoesBackForACommandAndIsRegainedWithItsFallback) {
  struct {
    const char* name;
    std::vector<emu::fault> faults;  // on the 4Ah calls after the start-up's three
    uint16_t failure;
    std::string written;
  } cases[] = {
      {"regained", {}, 0, ""},
      {"fallback to the largest block", {memory_fault(5, 8)}, 0, ""},
      {"fallback refused too", {memory_fault(5, 8), memory_fault(6, 8)}, 7, ""},
      {"arena damaged when giving back", {memory_fault(4, 7)}, 0, "\r\nDOS memory-arena error\r\n"},
      {"other refusal when taking back", {memory_fault(5, 9)}, 0, "\r\nFar heap corrupt\r\n"},
  };
  for (const auto& c : cases) {
    emu::reset();
    emu::set_logging(true);
    emu::set_memory_paragraphs(0x8000);
    for (const emu::fault& f : c.faults) emu::inject(f);
    block_given = block_taken = failure_seen = 0;
    emu::outcome out = host_run::run(give_and_take_memory);
    EXPECT_EQ(out.return_code, c.failure != 0 || !c.written.empty() ? 1 : 0) << c.name;
    EXPECT_EQ(failure_seen, c.failure) << c.name;
    EXPECT_EQ(host_run::direct_output(), c.written) << c.name;
    // The sizes are compared just where the body ran to its end. Any size above the image will do,
    // as the fallback may regain less than was given back.
    if (c.written.empty() && c.failure == 0) {
      EXPECT_EQ(block_given, pc_image_paragraphs()) << c.name;
      EXPECT_GT(block_taken, pc_image_paragraphs()) << c.name;
    }
  }
}

// ----------------------------------------------------------- settings back

uint8_t break_given, break_taken_now;

uint32_t vector_given, vector_taken;

emu::cursor_state cursor_given;

// Plays both sides of a command: gives the settings back, notes what a command would find, changes
// them, and takes them again. take_break and take_vectors must follow the changes, because they
// save the values that the end gives back.
void give_settings_and_take_them() {
  print_text(T("abc"));
  give_break_back();
  give_vectors_back();
  give_cursor_back();
  break_given = emu::break_state();
  vector_given = emu::vector(0x24);
  cursor_given = emu::cursor();
  emu::set_break_state(0);  // as a command leaves them
  dos_set_vector(0x24, 0x12345678);
  take_break();
  take_vectors();
  emu::set_cursor(6, 2);
  take_cursor();
  break_taken_now = emu::break_state();
  vector_taken = emu::vector(0x24);
  print_text(T("@"));
  end_program();
}

TEST_F(Program, SettingsGoBackToDosAroundACommandAndAreTakenAgain) {
  emu::set_break_state(1);
  emu::set_cursor(2, 0);
  emu::set_cursor_shape(0x0607);
  host_run::run(give_settings_and_take_them);
  EXPECT_EQ(break_given, 1);
  EXPECT_EQ(vector_given, emu::original_vector(0x24));
  EXPECT_EQ(cursor_given.shape, 0x0607);
  EXPECT_EQ(cursor_given.row, 2);
  EXPECT_EQ(cursor_given.column, 3);
  EXPECT_EQ(break_taken_now, 0);
  EXPECT_EQ(vector_taken, pc_host_handler(0x24));
  EXPECT_EQ(row(6), "  @");
  // The end gives back what the command left.
  EXPECT_EQ(emu::break_state(), 0);
  EXPECT_EQ(emu::vector(0x24), 0x12345678u);
}

}  // namespace
