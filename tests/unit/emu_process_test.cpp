// The emulated PC's process: the PSP and environment, 4Ah, the vectors,
// BREAK and the version, and the program's end.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/emu/bench.h"
#include "platform/pc.h"
#include "tests/unit/emu_dos.h"

namespace {

// The tests set the state of the emulated PC through emu:: calls, then read it back the way a
// program would, through PSP bytes, far memory and DOS calls. Those on a program's end hand an
// entry function to run_entry and inspect the outcome it returns. A reset inside a test puts the
// machine back to its starting state, so whatever was set before it no longer counts.
class Process : public FreshPc {};

// The byte at 80h is the length and the text starts at 81h. The carriage return after the text is
// not counted in the length.
std::string psp_tail_text() {
  std::string s;
  for (uint16_t i = 0; i < pc_psp_byte(0x80); ++i)
    s.push_back(char(pc_psp_byte(uint16_t(0x81 + i))));
  return s;
}

// Takes a fixed number of bytes, as the block has zeros between its entries and a read up to the
// first zero would see one entry only.
std::string environment_bytes(size_t n) {
  std::string s;
  for (uint16_t i = 0; i < n; ++i) s.push_back(char(pc_far_byte(pc_psp_word(0x2C), i)));
  return s;
}

TEST_F(Process, ArgumentsEachFollowABlankAndAreCutTo126Bytes) {
  const std::string a100(100, 'a'), b40(40, 'b');
  // The blank before an argument counts towards the 126. An argument of 126 bytes therefore loses
  // its last one, and a100 with b40 keeps 1 + 100 + 1 + 24 bytes. An empty argument still leaves
  // its blank.
  const struct {
    std::vector<std::string> arguments;
    std::string tail;
  } cases[] = {
      {{}, ""},
      {{"notes.txt"}, " notes.txt"},
      {{"my", "long", "name.txt"}, " my long name.txt"},
      {{"", "x"}, "  x"},
      {{std::string(125, 'c')}, " " + std::string(125, 'c')},
      {{std::string(126, 'c')}, " " + std::string(125, 'c')},
      {{a100, b40}, " " + a100 + " " + b40.substr(0, 24)},
  };
  for (const auto& c : cases) {
    emu::set_arguments(c.arguments);
    EXPECT_EQ(psp_tail_text(), c.tail);
    // For a full tail this is 81h + 126 = FFh, the last byte of the PSP, which is why the text can
    // be no longer.
    EXPECT_EQ(pc_psp_byte(uint16_t(0x81 + c.tail.size())), 0x0D) << c.tail;
  }
  // A raw tail area is taken as it is, length byte included.
  std::vector<uint8_t> area(0x80, 'q');
  area[0] = 0x7F;
  emu::set_psp_tail_area(area);
  EXPECT_EQ(pc_psp_byte(0x80), 0x7F);
  EXPECT_EQ(pc_psp_byte(0xFF), 'q');
}

TEST_F(Process, PspHoldsInt20hTheTopOfMemoryAndTheEnvironmentSegment) {
  // Words are little-endian, so the bytes in memory are CDh 20h, the INT 20h instruction.
  EXPECT_EQ(pc_psp_word(0x00), 0x20CD);
  EXPECT_EQ(pc_psp_word(0x02), 0xA000);
  EXPECT_EQ(pc_psp_byte(0x80), 0);
  EXPECT_EQ(pc_psp_byte(0x81), 0x0D);
  // The block starts at the PSP and ends at A000h, so its size gives the PSP's segment. This must
  // be worked out before the block is made smaller.
  uint16_t psp = uint16_t(0xA000 - emu::block_paragraphs());
  emu::set_memory_paragraphs(0x2000);
  EXPECT_EQ(pc_psp_word(0x02), psp + 0x2000);
  EXPECT_NE(pc_psp_word(0x2C), 0);
}

TEST_F(Process, EnvironmentBlockEndsWithAnEmptyEntryAndOtherSegmentsReadZero) {
  EXPECT_EQ(environment_bytes(2), std::string("\0\0", 2));
  emu::set_environment({"COMSPEC=Z:\\COMMAND.COM", "temp=x=y"});
  // The length is given because the text has zeros inside. The block takes 22 + 1 + 8 + 2 = 33
  // bytes, and the 34th is the literal's own closing zero, matched by the zero memory after the
  // block.
  EXPECT_EQ(environment_bytes(34), std::string("COMSPEC=Z:\\COMMAND.COM\0temp=x=y\0\0", 34));
  uint16_t env = pc_psp_word(0x2C);
  EXPECT_EQ(pc_far_byte(uint16_t(env + 0x100), 0), 0);
  EXPECT_EQ(pc_far_byte(env, 0x7FFF), 0);
}

TEST_F(Process, ResizeAnswersAsDosDoes) {
  emu::set_memory_paragraphs(0x8000);
  uint16_t largest = 1;
  EXPECT_EQ(dos_resize_block(0x1000, &largest), dos_error::none);
  EXPECT_EQ(emu::block_paragraphs(), 0x1000);
  EXPECT_EQ(emu::free_paragraphs(), 0x7000);
  EXPECT_EQ(dos_resize_block(0xFFFF, &largest), dos_error::not_enough_memory);
  // The largest size counts the block itself as well as what is free: 1000h held and 7000h free
  // make 8000h.
  EXPECT_EQ(largest, 0x8000);
  EXPECT_EQ(emu::block_paragraphs(), 0x1000);  // a refusal changes nothing
  EXPECT_EQ(dos_extended_error(), dos_error::not_enough_memory);
  EXPECT_EQ(dos_resize_block(0x8000, &largest), dos_error::none);
  EXPECT_EQ(emu::free_paragraphs(), 0);
  // The whole of conventional memory never reaches FFFFh paragraphs.
  emu::reset();
  EXPECT_EQ(dos_resize_block(0xFFFF, &largest), dos_error::not_enough_memory);
  EXPECT_EQ(largest, emu::block_paragraphs());
}

TEST_F(Process, VectorsStartAsDosHadThemAndHostHandlersAreDistinct) {
  // n is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int n = 0; n < 256; ++n) {
    EXPECT_EQ(emu::vector(uint8_t(n)), emu::original_vector(uint8_t(n)));
    EXPECT_NE(emu::vector(uint8_t(n)), 0u);
  }
  const uint32_t ours[] = {pc_host_handler(0x00), pc_host_handler(0x04), pc_host_handler(0x24)};
  EXPECT_NE(ours[0], ours[1]);
  EXPECT_NE(ours[1], ours[2]);
  EXPECT_NE(ours[0], ours[2]);
  for (uint8_t n : std::initializer_list<uint8_t>{0x00, 0x04, 0x24})
    EXPECT_NE(emu::original_vector(n), pc_host_handler(n));
  dos_set_vector(0x24, ours[2]);
  EXPECT_EQ(dos_get_vector(0x24), ours[2]);
  EXPECT_NE(emu::original_vector(0x24), ours[2]);
  emu::reset();
  EXPECT_EQ(emu::vector(0x24), emu::original_vector(0x24));
}

// Kept outside the test since an entry is a plain function pointer, and a lambda that captures
// cannot become one.
std::vector<std::string> steps;

TEST_F(Process, DivideErrorWithDosVectorEndsTheProgramAndOverflowReturns) {
  emu::set_stdout(emu::stream_kind::file);
  steps.clear();
  emu::outcome out = emu::run_entry(+[] {
    emu::raise_interrupt(0x04);  // the BIOS just returns
    steps.push_back("after int 4");
    emu::raise_interrupt(0x00);
    steps.push_back("after int 0");
  });
  EXPECT_FALSE(out.old_terminate);
  // The missing second step shows that interrupt 0 did not return to the entry.
  EXPECT_EQ(steps, std::vector<std::string>{"after int 4"});
  EXPECT_EQ(emu::stdout_bytes(), "\r\nDivide overflow\r\n");
}

TEST_F(Process, BreakAndVersionAnswerAsSetAndDiskResetIsOneCall) {
  EXPECT_EQ(dos_get_break(), 0);
  dos_set_break(1);
  EXPECT_EQ(emu::break_state(), 1);
  emu::set_break_state(0);
  EXPECT_EQ(dos_get_break(), 0);
  EXPECT_EQ(dos_get_version().major, 5);
  EXPECT_EQ(dos_get_version().minor, 0);
  emu::set_dos_version(2, 10);
  EXPECT_EQ(dos_get_version().major, 2);
  EXPECT_EQ(dos_get_version().minor, 10);
  // Logging is turned on only now, so the list holds the disk reset and none of the calls above.
  emu::set_logging(true);
  dos_disk_reset();
  ASSERT_EQ(emu::calls().size(), 1u);
  EXPECT_EQ(emu::calls()[0].ah, 0x0D);
}

TEST_F(Process, ExitsComeBackToRunWithTheirCodesRunAfterRun) {
  const struct {
    void (*entry)();
    int code;
    bool old;
  } cases[] = {
      {+[] { dos_exit(7); }, 7, false},
      {+[] { dos_exit(0); }, 0, false},
      {+[] { dos_terminate_old(); }, -1, true},
      {+[] {}, -1, true},  // returning from the entry
  };
  // The rounds repeat to show that no way of ending spoils the next run, the old terminate and the
  // plain return included.
  for (int round = 0; round < 3; ++round)
    for (const auto& c : cases) {
      emu::outcome out = emu::run_entry(c.entry);
      EXPECT_EQ(out.return_code, c.code);
      EXPECT_EQ(out.old_terminate, c.old);
    }
}

TEST_F(Process, EveryRunStartsWithAllTheMemoryDosGave) {
  emu::set_memory_paragraphs(0x4000);
  emu::run_entry(+[] {
    uint16_t largest;
    dos_resize_block(0x100, &largest);
    dos_exit(0);
  });
  // The shrunken size can still be read after the run ends. It is the start of the next run that
  // gives the 4000h paragraphs back.
  EXPECT_EQ(emu::block_paragraphs(), 0x100);
  emu::run_entry(+[] { dos_exit(0); });
  EXPECT_EQ(emu::block_paragraphs(), 0x4000);
}

}  // namespace
