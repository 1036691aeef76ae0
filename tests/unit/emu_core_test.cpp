// The emulated PC's own behaviour: the PSP and environment, 4Ah, vectors,
// the program's end, faults, the video BIOS and display memory, and the
// console device's teletype.  The terminal view is in emu_core_view_test.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/emu/emu.h"
#include "platform/pc.h"

namespace {

// Drives the emulated machine from both sides: a test sets its state through the emu functions,
// acts as the program through the dos_, bios_ and pc_ calls, and then reads the result back from
// the other side. The machine is global state, so it is reset before and after each test, and
// again inside loops whose cases must not affect one another. Code that ends the program has to
// run under emu::run_entry, which brings control back to the test with the outcome. Standard
// output must be set to a file or the console before output is checked, as that decides whether
// bytes or screen cells result.
class EmuCore : public ::testing::Test {
 protected:
  void SetUp() override { emu::reset(); }
  void TearDown() override { emu::reset(); }
};

// Takes the length from offset 80h and then that many bytes from 81h, so the closing 0Dh is not
// part of the text and is checked separately.
std::string psp_tail_text() {
  std::string s;
  for (uint16_t i = 0; i < pc_psp_byte(0x80); ++i)
    s.push_back(char(pc_psp_byte(uint16_t(0x81 + i))));
  return s;
}

// Reads through the segment stored at PSP offset 2Ch and keeps zero bytes, so entry ends can be
// compared too. The index has 16 bits, so n must not exceed FFFFh.
std::string environment_bytes(size_t n) {
  std::string s;
  for (uint16_t i = 0; i < n; ++i) s.push_back(char(pc_far_byte(pc_psp_word(0x2C), i)));
  return s;
}

// ------------------------------------------------------ PSP and environment

TEST_F(EmuCore, ArgumentsEachFollowABlankAndAreCutTo126Bytes) {
  // The 126 bytes include the blanks: one blank and 125 letters just fit, a 126th letter is lost,
  // and 1 + 100 + 1 leaves room for 24 of the 40 b's.
  const std::string a100(100, 'a'), b40(40, 'b');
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
    // The return follows the tail without being counted in its length. For a full tail it lands at
    // 81h + 7Eh = FFh, the last byte of the PSP.
    EXPECT_EQ(pc_psp_byte(uint16_t(0x81 + c.tail.size())), 0x0D) << c.tail;
  }
  // A raw tail area is taken as it is, length byte included.
  std::vector<uint8_t> area(0x80, 'q');
  // The area covers 80h to FFh, so its first byte is the length byte and its last, at index 7Fh,
  // is read back at FFh.
  area[0] = 0x7F;
  emu::set_psp_tail_area(area);
  EXPECT_EQ(pc_psp_byte(0x80), 0x7F);
  EXPECT_EQ(pc_psp_byte(0xFF), 'q');
}

TEST_F(EmuCore, PspHoldsInt20hTheTopOfMemoryAndTheEnvironmentSegment) {
  EXPECT_EQ(pc_psp_word(0x00), 0x20CD);
  EXPECT_EQ(pc_psp_word(0x02), 0xA000);
  EXPECT_EQ(pc_psp_byte(0x80), 0);
  EXPECT_EQ(pc_psp_byte(0x81), 0x0D);
  // The program's block ends at the top of memory, so the PSP segment is the top less the block's
  // size. Changing the memory size moves the top and leaves the PSP where it was.
  uint16_t psp = uint16_t(0xA000 - emu::block_paragraphs());
  emu::set_memory_paragraphs(0x2000);
  EXPECT_EQ(pc_psp_word(0x02), psp + 0x2000);
  EXPECT_NE(pc_psp_word(0x2C), 0);
}

TEST_F(EmuCore, EnvironmentBlockEndsWithAnEmptyEntryAndOtherSegmentsReadZero) {
  EXPECT_EQ(environment_bytes(2), std::string("\0\0", 2));
  emu::set_environment({"COMSPEC=Z:\\COMMAND.COM", "temp=x=y"});
  // The entries take 22 + 1 and 8 + 1 bytes, and the empty entry one more, 33 in all. The 34th is
  // the literal's own terminator, so the byte after the block must read zero as well.
  EXPECT_EQ(environment_bytes(34), std::string("COMSPEC=Z:\\COMMAND.COM\0temp=x=y\0\0", 34));
  uint16_t env = pc_psp_word(0x2C);
  EXPECT_EQ(pc_far_byte(uint16_t(env + 0x100), 0), 0);
  EXPECT_EQ(pc_far_byte(env, 0x7FFF), 0);
}

// ---------------------------------------------------------------- 4Ah

TEST_F(EmuCore, ResizeAnswersAsDosDoes) {
  emu::set_memory_paragraphs(0x8000);
  uint16_t largest = 1;
  EXPECT_EQ(dos_resize_block(0x1000, &largest), dos_error::none);
  EXPECT_EQ(emu::block_paragraphs(), 0x1000);
  EXPECT_EQ(emu::free_paragraphs(), 0x7000);
  EXPECT_EQ(dos_resize_block(0xFFFF, &largest), dos_error::not_enough_memory);
  // The largest size counts the block itself plus what is free behind it, 1000h + 7000h, and a
  // request for exactly that much succeeds below.
  EXPECT_EQ(largest, 0x8000);
  EXPECT_EQ(emu::block_paragraphs(), 0x1000);  // a refusal changes nothing
  EXPECT_EQ(dos_extended_error(), dos_error::not_enough_memory);
  EXPECT_EQ(dos_resize_block(0x8000, &largest), dos_error::none);
  EXPECT_EQ(emu::free_paragraphs(), 0);
  // The whole of conventional memory never reaches FFFFh paragraphs.
  emu::reset();
  EXPECT_EQ(dos_resize_block(0xFFFF, &largest), dos_error::not_enough_memory);
  // After a reset the block owns all the memory, so the largest size possible is the one it
  // already has.
  EXPECT_EQ(largest, emu::block_paragraphs());
}

TEST_F(EmuCore, InjectedErrorsStrikeTheNthMatchingCallOnly) {
  emu::fault arena;
  arena.function = 0x4A;
  arena.nth = 3;
  arena.error = 7;
  // Copied before nth and error are changed, so the two faults differ only in those. Each keeps
  // its own count of 4Ah calls, and a call failed by one still counts for the other.
  emu::fault refused = arena;
  refused.nth = 2;
  refused.error = 8;
  emu::inject(arena);
  emu::inject(refused);
  uint16_t largest;
  const uint16_t all = emu::block_paragraphs();
  dos_get_version();  // another function does not count
  EXPECT_EQ(dos_resize_block(0x100, &largest), dos_error::none);
  EXPECT_EQ(dos_resize_block(0x100, &largest), dos_error::not_enough_memory);
  EXPECT_EQ(largest, all);  // what DOS could give
  EXPECT_EQ(emu::block_paragraphs(), 0x100);
  EXPECT_EQ(dos_resize_block(0x100, &largest), dos_error::arena_trashed);
  EXPECT_EQ(dos_resize_block(0x100, &largest), dos_error::none);  // spent
  // A subfunction narrows the match; -1 takes any.
  emu::fault on_set;
  // The get call is subfunction 00h and is not counted, so the set call fails although it is the
  // second 44h call.
  on_set.function = 0x44;
  on_set.subfunction = 0x01;
  on_set.error = 5;
  emu::inject(on_set);
  uint16_t info;
  EXPECT_EQ(dos_get_device_info(1, &info), dos_error::none);
  EXPECT_EQ(dos_set_device_info(1, uint16_t(info & 0xFF)), dos_error::access_denied);
  EXPECT_EQ(dos_set_device_info(1, uint16_t(info & 0xFF)), dos_error::none);
}

TEST_F(EmuCore, APersistentFaultFailsEveryMatchingCallFromItsNthOn) {
  emu::fault f;
  f.function = 0x44;
  f.subfunction = 0x00;
  // With nth at 2 the first call passes and the three in the loop fail; a fault that is not
  // persistent would fail only the first of them.
  f.nth = 2;
  f.persistent = true;
  f.error = 6;
  emu::inject(f);
  uint16_t info;
  EXPECT_EQ(dos_get_device_info(1, &info), dos_error::none);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(dos_get_device_info(1, &info), dos_error::invalid_handle) << i;
  // Calls of the interpreter alone leave the program's alone.
  emu::clear_faults();
  // Function, subfunction, persistence and error are kept from above, so this shows the effect of
  // the caller alone.
  f.by = emu::caller::interpreter;
  f.nth = 1;
  emu::inject(f);
  EXPECT_EQ(dos_get_device_info(1, &info), dos_error::none);
}

TEST_F(EmuCore, ACriticalFaultFailsWithError83WhenDosAnswersIt) {
  emu::fault f;
  f.function = 0x4A;
  // The fault's error field is left alone: the result comes from the answer of the critical error
  // handler, not from a number armed here.
  f.mode = emu::fault_mode::critical;
  f.critical_code = 0x02;
  f.extended = 0x20;
  emu::inject(f);
  uint16_t largest;
  uint16_t before = emu::block_paragraphs();
  // Vector 24h is DOS's own, whose answer here is "fail".
  EXPECT_EQ(dos_resize_block(0x100, &largest), dos_error::fail_on_int24);
  // A resize that ended in a critical error must not have changed the block.
  EXPECT_EQ(emu::block_paragraphs(), before);
  EXPECT_EQ(dos_extended_error(), dos_error::fail_on_int24);
}

TEST_F(EmuCore, ShortWriteBudgetIsArmedAtOnceAndSpent) {
  EXPECT_EQ(emu::short_write_left(), -1);
  emu::fault f;
  f.mode = emu::fault_mode::disk_full;
  f.bytes = 10;
  emu::inject(f);
  // Unlike faults that wait for their nth call, the budget is in force before any write is made. A
  // value of -1 stands for no budget, which differs from 0, a budget used up.
  EXPECT_EQ(emu::short_write_left(), 10);
  const char bytes[16] = "abcdefghijklmno";
  uint16_t done;
  EXPECT_EQ(dos_write(1, bytes, 4, &done), dos_error::none);
  EXPECT_EQ(done, 4);
  EXPECT_EQ(emu::short_write_left(), 6);
  // Asks for 15 bytes with 6 left: 6 are written, the call succeeds, and the caller has to compare
  // the count.
  EXPECT_EQ(dos_write(1, bytes, 15, &done), dos_error::none);
  EXPECT_EQ(done, 6);
  EXPECT_EQ(emu::short_write_left(), 0);
  emu::clear_faults();
  EXPECT_EQ(emu::short_write_left(), -1);
}

// ------------------------------------------------------------- the log

TEST_F(EmuCore, LogIsOffByDefaultAndRecordsCallsWhenOn) {
  uint16_t largest;
  dos_resize_block(0x123, &largest);
  EXPECT_TRUE(emu::calls().empty());
  emu::set_logging(true);
  dos_resize_block(0x123, &largest);
  dos_set_break(1);
  bios_set_cursor(0, 3, 4);
  // An ASSERT, because the entries are indexed below and a shorter log would be read past its end.
  ASSERT_EQ(emu::calls().size(), 3u);
  const emu::call& resize = emu::calls()[0];
  EXPECT_EQ(resize.interrupt, 0x21);
  EXPECT_EQ(resize.ah, 0x4A);
  EXPECT_EQ(resize.bx, 0x123);
  EXPECT_EQ(resize.error, 0);
  EXPECT_EQ(emu::calls()[1].ah, 0x33);
  EXPECT_EQ(emu::calls()[1].al, 0x01);
  EXPECT_EQ(emu::calls()[1].dx, 1);
  EXPECT_EQ(emu::calls()[2].interrupt, 0x10);
  EXPECT_EQ(emu::calls()[2].dx, 0x0304);
  emu::clear_calls();
  EXPECT_TRUE(emu::calls().empty());
}

// --------------------------------------------------- vectors, break, version

TEST_F(EmuCore, VectorsStartAsDosHadThemAndHostHandlersAreDistinct) {
  for (int n = 0; n < 256; ++n) {
    EXPECT_EQ(emu::vector(uint8_t(n)), emu::original_vector(uint8_t(n)));
    EXPECT_NE(emu::vector(uint8_t(n)), 0u);
  }
  // Checked in pairs, since equality of two handlers would leave a test unable to tell which one a
  // vector holds.
  const uint32_t ours[] = {pc_host_handler(0x00), pc_host_handler(0x04), pc_host_handler(0x24)};
  EXPECT_NE(ours[0], ours[1]);
  EXPECT_NE(ours[1], ours[2]);
  EXPECT_NE(ours[0], ours[2]);
  for (uint8_t n : std::initializer_list<uint8_t>{0x00, 0x04, 0x24})
    EXPECT_NE(emu::original_vector(n), pc_host_handler(n));
  // Only the live vector changes; the original stays available for comparison until the reset puts
  // it back.
  dos_set_vector(0x24, ours[2]);
  EXPECT_EQ(dos_get_vector(0x24), ours[2]);
  EXPECT_NE(emu::original_vector(0x24), ours[2]);
  emu::reset();
  EXPECT_EQ(emu::vector(0x24), emu::original_vector(0x24));
}

// Lives outside the test because the entry is a plain function pointer, made by the unary plus
// from a lambda that cannot capture. It outlasts a run, so the test clears it first.
std::vector<std::string> steps;

TEST_F(EmuCore, DivideErrorWithDosVectorEndsTheProgramAndOverflowReturns) {
  emu::set_stdout(emu::stream_kind::file);
  steps.clear();
  emu::outcome out = emu::run_entry(+[] {
    emu::raise_interrupt(0x04);  // the BIOS just returns
    steps.push_back("after int 4");
    // Control does not come back from this interrupt: DOS's handler prints its message and ends
    // the program, so the next step is never recorded.
    emu::raise_interrupt(0x00);
    steps.push_back("after int 0");
  });
  EXPECT_FALSE(out.old_terminate);
  EXPECT_EQ(steps, std::vector<std::string>{"after int 4"});
  EXPECT_EQ(emu::stdout_bytes(), "\r\nDivide overflow\r\n");
}

TEST_F(EmuCore, BreakVersionAndDiskReset) {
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
  emu::set_logging(true);
  dos_disk_reset();
  // Logging starts just before the reset, so none of the version and break calls above are in the
  // log.
  ASSERT_EQ(emu::calls().size(), 1u);
  EXPECT_EQ(emu::calls()[0].ah, 0x0D);
}

// ------------------------------------------------------------ the end

TEST_F(EmuCore, ExitsComeBackToRunWithTheirCodesRunAfterRun) {
  // The old way of ending carries no return code, which the outcome shows as -1 with old set; a
  // plain return from the entry counts as the same ending.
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
  // Repeated so that each way of ending also follows every other, and anything left over from an
  // earlier run would show.
  for (int round = 0; round < 3; ++round)
    for (const auto& c : cases) {
      emu::outcome out = emu::run_entry(c.entry);
      EXPECT_EQ(out.return_code, c.code);
      EXPECT_EQ(out.old_terminate, c.old);
    }
}

TEST_F(EmuCore, EveryRunStartsWithAllTheMemoryDosGave) {
  emu::set_memory_paragraphs(0x4000);
  emu::run_entry(+[] {
    uint16_t largest;
    dos_resize_block(0x100, &largest);
    dos_exit(0);
  });
  // The shrunk block is still visible after the run ends; it is the start of the next run that
  // gives all the memory back.
  EXPECT_EQ(emu::block_paragraphs(), 0x100);
  emu::run_entry(+[] { dos_exit(0); });
  EXPECT_EQ(emu::block_paragraphs(), 0x4000);
}

// ---------------------------------------------------------- keys, 06h

TEST_F(EmuCore, FlushAndReadDropsTypedKeysAndWaitsForTheNext) {
  // These three keys are already waiting and are thrown away by the first flush. The later ones
  // arrive only once a read waits, so the second flush does not lose the z.
  emu::type_ahead("abc");
  emu::press_later("kz");
  EXPECT_EQ(dos_flush_and_read_key(), 'k');
  EXPECT_EQ(emu::keys_read(), 1u);
  EXPECT_EQ(dos_flush_and_read_key(), 'z');
  // No key can come: the wait ends as Enter would end it.
  EXPECT_EQ(dos_flush_and_read_key(), 0x0D);
  // The Enter that ended the hopeless wait was made up by the emulator and is not counted as a key
  // read.
  EXPECT_EQ(emu::keys_read(), 2u);
}

TEST_F(EmuCore, DirectOutputGoesToStandardOutput) {
  emu::set_stdout(emu::stream_kind::file);
  emu::run_entry(+[] {
    for (uint8_t b : {uint8_t('o'), uint8_t('k'), uint8_t(0x0D), uint8_t(0x0A), uint8_t(0x07)})
      dos_direct_output(b);
    dos_exit(0);
  });
  EXPECT_EQ(emu::stdout_bytes(), "ok\r\n\x07");
  // With output going to a file nothing may reach the screen; the second half shows the same calls
  // drawing on it.
  EXPECT_EQ(emu::screen_text(), "");

  emu::set_stdout(emu::stream_kind::console);
  emu::set_cursor(2, 0);
  emu::run_entry(+[] {
    dos_direct_output('h');
    dos_direct_output('i');
    dos_exit(0);
  });
  EXPECT_EQ(emu::screen_row(2).substr(0, 3), "hi ");
  EXPECT_EQ(emu::cursor().column, 2);
}

// ------------------------------------------------------------- video

TEST_F(EmuCore, FreshMachineIsVga80By25WithTheCursorOnTheLastRow) {
  video_mode m = bios_get_video_mode();
  EXPECT_EQ(m.mode, 3);
  EXPECT_EQ(m.columns, 80);
  EXPECT_EQ(m.page, 0);
  EXPECT_EQ(bios_rows_minus_one(), 24);
  EXPECT_EQ(bios_display_adapter(), adapter_vga);
  EXPECT_EQ(emu::cursor().row, 24);
  EXPECT_EQ(emu::cursor().column, 0);
  // The machine keeps two positions, the hardware cursor and the BIOS's record of it, and both
  // must start on the last row.
  EXPECT_EQ(emu::cursor().record_row, 24);
  EXPECT_EQ(emu::screen_text(), "");
  // A cell holds the attribute in its high byte and the character in its low byte: a blank, 20h,
  // in attribute 07h.
  EXPECT_EQ(emu::cell(0, 0), 0x0720);
}

TEST_F(EmuCore, ModesReportTheirColumnsAndRows) {
  // The first three numbers are what is set, the last two what the BIOS must report. The CGA cases
  // expect 0 because its BIOS does not keep a row count, so a program must take 0 to mean 25 rows.
  const struct {
    uint8_t adapter, mode, rows;
    uint8_t columns, rows_minus_one;
  } cases[] = {
      {adapter_vga, 0, 25, 40, 24},
      {adapter_vga, 1, 43, 40, 42},
      {adapter_vga, 2, 50, 80, 49},
      {adapter_ega, 3, 43, 80, 42},
      {adapter_vga, 7, 25, 80, 24},
      {adapter_cga, 3, 25, 80, 0},
      {adapter_cga, 1, 25, 40, 0},
      {adapter_vga, 0x12, 25, 80, 24},
      {adapter_vga, 0x13, 25, 40, 24},
      {adapter_vga, 3, 30, 80, 24},  // rows a text mode cannot have: 25
  };
  for (const auto& c : cases) {
    emu::reset();
    emu::set_adapter(c.adapter);
    emu::set_video_mode(c.mode, c.rows);
    video_mode m = bios_get_video_mode();
    EXPECT_EQ(m.mode, c.mode);
    EXPECT_EQ(m.columns, c.columns) << int(c.mode);
    EXPECT_EQ(bios_rows_minus_one(), c.rows_minus_one) << int(c.mode) << " " << int(c.rows);
    EXPECT_EQ(emu::screen_columns(), c.columns);
  }
}

TEST_F(EmuCore, SetModeClearsTheScreenWith25RowsAndHomesTheCursor) {
  // The state beforehand differs from the one expected in rows, columns, contents, cursor and
  // shape, so nothing below can pass by being left alone. Row 30 would not even exist in the new
  // mode.
  emu::set_video_mode(3, 50);
  emu::fill_screen('#', 0x1E);
  bios_set_cursor(0, 30, 5);
  bios_set_cursor_shape(0x2000);
  bios_set_video_mode(1);
  EXPECT_EQ(emu::screen_rows(), 25);
  EXPECT_EQ(emu::screen_columns(), 40);
  EXPECT_EQ(emu::screen_text(), "");
  EXPECT_EQ(emu::cell(24, 39), 0x0720);
  EXPECT_EQ(emu::cursor().row, 0);
  EXPECT_EQ(emu::cursor().record_row, 0);
  EXPECT_EQ(emu::cursor().shape, 0x0607);
  bios_set_video_mode(7);
  EXPECT_EQ(emu::cursor().shape, 0x0B0C);
}

TEST_F(EmuCore, CursorRecordMovesWithoutTheHardwareCursor) {
  bios_set_cursor(0, 5, 6);
  bios_set_cursor_record(0, 9, 10);
  emu::cursor_state c = emu::cursor();
  EXPECT_EQ(c.row, 5);
  EXPECT_EQ(c.column, 6);
  EXPECT_EQ(c.record_row, 9);
  EXPECT_EQ(c.record_column, 10);
  uint8_t row, column;
  uint16_t shape;
  bios_get_cursor(0, &row, &column, &shape);  // 03h reads the record
  EXPECT_EQ(row, 9);
  EXPECT_EQ(column, 10);
  // Page 0 stays the one displayed, so neither the visible cursor nor the page offset may change.
  bios_set_cursor(3, 1, 2);  // another page's record only
  EXPECT_EQ(emu::cursor().row, 5);
  bios_get_cursor(3, &row, &column, &shape);
  EXPECT_EQ(row, 1);
  EXPECT_EQ(column, 2);
  EXPECT_EQ(bios_page_offset(), 0);
}

// Puts A in row 0 through Y in row 24, so after a scroll the letter in column 0 tells which row
// its text came from.
void label_rows() {
  for (uint8_t r = 0; r < 25; ++r) emu::set_cell(r, 0, uint8_t('A' + r), 0x07);
}

TEST_F(EmuCore, ScrollUpMovesTheWindowAndClearsWithLinesZero) {
  label_rows();
  emu::set_cell(3, 1, 'x', 0x07);
  bios_scroll_up(2, 0x1E, 1, 1, 4, 79);  // a window that leaves column 0
  // The x moved from row 3 up to row 1, while the B in column 0 lies outside the window and
  // stayed. The two rows freed at the bottom, 3 and 4, are blank in the attribute passed.
  EXPECT_EQ(emu::screen_row(1).substr(0, 2), "Bx");
  EXPECT_EQ(emu::cell(3, 1), 0x1E20);
  EXPECT_EQ(emu::cell(4, 1), 0x1E20);
  bios_scroll_up(1, 0x07, 0, 0, 23, 79);
  EXPECT_EQ(emu::screen_row(0)[0], 'B');
  EXPECT_EQ(emu::screen_row(22)[0], 'X');
  EXPECT_EQ(emu::screen_row(23)[0], ' ');
  // The window ended at row 23, so the last row keeps its letter while X moves from row 23 to 22.
  EXPECT_EQ(emu::screen_row(24)[0], 'Y');
  bios_scroll_up(0, 0x07, 0, 0, 23, 200);  // lines 0 clears; the edge is clamped
  for (uint8_t r = 0; r < 24; ++r) EXPECT_EQ(emu::screen_row(r), std::string(80, ' ')) << int(r);
  EXPECT_EQ(emu::screen_row(24)[0], 'Y');
  bios_scroll_up(30, 0x07, 24, 0, 24, 79);  // more lines than the window: cleared
  EXPECT_EQ(emu::screen_text(), "");
  EXPECT_EQ(emu::scroll_count(), 4u);
}

TEST_F(EmuCore, DisplayMemoryIsTheScreenInItsModesSegment) {
  // The offset is in bytes, two for each cell: row 2, column 3 is cell 163, at byte 326.
  pc_display_store(0xB800, (2 * 80 + 3) * 2, 0x1F41);
  EXPECT_EQ(emu::cell(2, 3), 0x1F41);
  EXPECT_EQ(pc_display_load(0xB800, (2 * 80 + 3) * 2), 0x1F41);
  emu::set_cell(0, 1, 'z', 0x70);
  EXPECT_EQ(pc_display_load(0xB800, 2), 0x707A);
  // Mode 7 answers at B000h; B800h then holds no memory.
  emu::set_video_mode(7, 25);
  pc_display_store(0xB800, 0, 0x0742);
  EXPECT_EQ(emu::cell(0, 0), 0x0720);
  // Reads with no memory behind them give all bits set, and the store before it was dropped
  // without reaching the screen at B000h.
  EXPECT_EQ(pc_display_load(0xB800, 0), 0xFFFF);
  pc_display_store(0xB000, 0, 0x0742);
  EXPECT_EQ(emu::screen_row(0)[0], 'B');
  // 40 columns: a row is 80 bytes.
  emu::set_video_mode(1, 25);
  pc_display_store(0xB800, 80, 0x0743);
  EXPECT_EQ(emu::screen_row(1)[0], 'C');
  // A store at an odd offset splits over two cells.
  pc_display_store(0xB800, 1, 0x4407);
  // The low byte, 07h, falls on the attribute of cell 0, which already had that value, and the
  // high byte, 44h, on the character of cell 1.
  EXPECT_EQ(emu::cell(0, 0), 0x0720);
  EXPECT_EQ(emu::cell(0, 1) & 0xFF, 0x44);
}

// --------------------------------------------------- the console device

void out(const std::string& s) { emu::console_write(s); }

TEST_F(EmuCore, ConsoleTeletypeActsOnControlBytesAsTheConsoleDoes) {
  // In the wrap case 80 letters fill row 1 and the 81st goes to row 2, leaving the cursor in
  // column 1. Tabs go from column 2 to 8 and from 8 to 16. The bell string is split because a hex
  // escape would otherwise take the b as another digit.
  const struct {
    const char* name;
    std::string bytes;
    uint8_t start_row, start_column;
    std::string row;  // the start row afterwards, trailing blanks dropped
    uint8_t row_after, column_after;
  } cases[] = {
      {"plain", "abc", 1, 2, "  abc", 1, 5},
      {"carriage return", "abc\rX", 1, 0, "Xbc", 1, 1},
      {"line feed keeps the column", "ab\ncd", 1, 0, "ab", 2, 4},
      {"backspace moves back, erases nothing", "abc\b\bZ", 1, 0, "aZc", 1, 2},
      {"backspace at column 0 stays", "\bq", 1, 0, "q", 1, 1},
      {"bell neither moves nor draws",
       "a\x07"
       "b",
       1, 0, "ab", 1, 2},
      {"tab to the next multiple of 8", "ab\tc", 1, 0, "ab      c", 1, 9},
      {"tab at a stop still moves", "\tx", 1, 8, "                x", 1, 17},
      {"other control bytes are drawn", std::string("\x01\x1B\x00", 3), 1, 0,
       std::string("\x01\x1B\x00", 3), 1, 3},
      {"wrap at the last column", std::string(81, 'w'), 1, 0, std::string(80, 'w'), 2, 1},
  };
  for (const auto& c : cases) {
    emu::reset();
    emu::set_cursor(c.start_row, c.start_column);
    out(c.bytes);
    std::string row = emu::screen_row(c.start_row);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    EXPECT_EQ(row, c.row) << c.name;
    EXPECT_EQ(emu::cursor().row, c.row_after) << c.name;
    EXPECT_EQ(emu::cursor().column, c.column_after) << c.name;
    // Teletype output moves the hardware cursor and the BIOS record together, so the two columns
    // must agree.
    EXPECT_EQ(emu::cursor().record_column, c.column_after) << c.name;
  }
}

TEST_F(EmuCore, ConsoleTeletypeKeepsAttributesAndScrollsTheWholeScreen) {
  label_rows();
  emu::set_cell(24, 5, 'k', 0x1E);
  emu::set_cursor(24, 5);
  out("K\r\nlast");
  // The K replaced the k in row 24 and kept its attribute, 1Eh; the line feed on the last row then
  // scrolled it up to row 23.
  EXPECT_EQ(emu::cell(23, 5), 0x1E4B);  // drawn in the cell's attribute
  EXPECT_EQ(emu::screen_row(0)[0], 'B');
  EXPECT_EQ(emu::screen_row(23)[0], 'Y');
  EXPECT_EQ(emu::screen_row(24).substr(0, 5), "last ");
  // The row scrolled in is blank in attribute 07h; the 1Eh of the old cell went up with its row.
  EXPECT_EQ(emu::cell(24, 4) >> 8, 0x07);
  EXPECT_EQ(emu::scroll_count(), 0u);  // not a program's 06h
  emu::clear_screen();
  EXPECT_EQ(emu::screen_text(), "");
  EXPECT_EQ(emu::cursor().row, 0);
  EXPECT_EQ(emu::cursor().record_column, 0);
}

}  // namespace
