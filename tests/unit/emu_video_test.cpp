// The emulated PC's video BIOS and display memory, and the console
// device's teletype.
#include <gtest/gtest.h>

#include <string>

#include "platform/emu/bench.h"
#include "platform/pc.h"
#include "tests/unit/emu_dos.h"

namespace {

// Drives the emulated PC through the calls a program makes (bios_, pc_display_ and console writes)
// and reads the outcome back through the emu:: inspectors, or sets it there and reads it through
// the BIOS. Both sides look at one shared machine, so state left by one step carries into the
// next, and the tests that loop over cases call emu::reset() before each. A cell is 16 bits,
// attribute in the high byte and character in the low, so 0x0720 is a blank in attribute 07h.
class Video : public FreshPc {};

TEST_F(Video, FreshMachineIsVga80By25WithTheCursorOnTheLastRow) {
  video_mode m = bios_get_video_mode();
  EXPECT_EQ(m.mode, 3);
  EXPECT_EQ(m.columns, 80);
  EXPECT_EQ(m.page, 0);
  EXPECT_EQ(bios_rows_minus_one(), 24);
  EXPECT_EQ(bios_display_adapter(), adapter_vga);
  EXPECT_EQ(emu::cursor().row, 24);
  EXPECT_EQ(emu::cursor().column, 0);
  EXPECT_EQ(emu::cursor().record_row, 24);
  EXPECT_EQ(emu::screen_text(), "");
  EXPECT_EQ(emu::cell(0, 0), 0x0720);
}

TEST_F(Video, ModesReportTheirColumnsAndRows) {
  // The first three fields set the machine up; the last two are what the BIOS must report. With
  // the CGA adapter the row count reads 0 although 25 rows were set.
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

TEST_F(Video, SetModeClearsTheScreenWith25RowsAndHomesTheCursor) {
  // The starting state differs from the expected one in size, text, attribute, cursor place and
  // shape, so no check below can pass on leftovers. Row 30 exists only because 50 rows are set
  // first.
  emu::set_video_mode(3, 50);
  emu::fill_screen('#', 0x1E);
  bios_set_cursor(0, 30, 5);
  bios_set_cursor_shape(0x2000);
  bios_set_video_mode(1);
  EXPECT_EQ(emu::screen_rows(), 25);
  EXPECT_EQ(emu::screen_columns(), 40);
  EXPECT_EQ(emu::screen_text(), "");
  // The last cell of a 40 by 25 screen, read with its attribute: the fill's 1Eh must be gone as
  // well as its '#'.
  EXPECT_EQ(emu::cell(24, 39), 0x0720);
  EXPECT_EQ(emu::cursor().row, 0);
  EXPECT_EQ(emu::cursor().record_row, 0);
  EXPECT_EQ(emu::cursor().shape, 0x0607);
  bios_set_video_mode(7);
  EXPECT_EQ(emu::cursor().shape, 0x0B0C);
}

TEST_F(Video, CursorRecordMovesWithoutTheHardwareCursor) {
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
  bios_set_cursor(3, 1, 2);  // another page's record only
  EXPECT_EQ(emu::cursor().row, 5);
  bios_get_cursor(3, &row, &column, &shape);
  EXPECT_EQ(row, 1);
  EXPECT_EQ(column, 2);
  // Placing page 3's cursor must not switch the displayed page, so the offset is still that of
  // page 0.
  EXPECT_EQ(bios_page_offset(), 0);
}

// Puts 'A' in row 0 to 'Y' in row 24, in column 0 only, so after a scroll the letter found in a
// row tells which row it came from.
void label_rows() {
  for (uint8_t r = 0; r < 25; ++r) emu::set_cell(r, 0, uint8_t('A' + r), 0x07);
}

TEST_F(Video, ScrollUpMovesTheWindowAndClearsWithLinesZero) {
  label_rows();
  emu::set_cell(3, 1, 'x', 0x07);
  // Rows 1 to 4 move up by 2: the 'x' from row 3 lands in row 1 beside the 'B' that column 0
  // keeps, and rows 3 and 4 are filled with blanks in 1Eh.
  bios_scroll_up(2, 0x1E, 1, 1, 4, 79);  // a window that leaves column 0
  EXPECT_EQ(emu::screen_row(1).substr(0, 2), "Bx");
  EXPECT_EQ(emu::cell(3, 1), 0x1E20);
  EXPECT_EQ(emu::cell(4, 1), 0x1E20);
  // Row 24 lies outside this window, so 'X' moves from row 23 to 22 and 'Y' stays.
  bios_scroll_up(1, 0x07, 0, 0, 23, 79);
  EXPECT_EQ(emu::screen_row(0)[0], 'B');
  EXPECT_EQ(emu::screen_row(22)[0], 'X');
  EXPECT_EQ(emu::screen_row(23)[0], ' ');
  EXPECT_EQ(emu::screen_row(24)[0], 'Y');
  bios_scroll_up(0, 0x07, 0, 0, 23, 200);  // lines 0 clears; the edge is clamped
  for (uint8_t r = 0; r < 24; ++r) EXPECT_EQ(emu::screen_row(r), std::string(80, ' ')) << int(r);
  EXPECT_EQ(emu::screen_row(24)[0], 'Y');
  bios_scroll_up(30, 0x07, 24, 0, 24, 79);  // more lines than the window: cleared
  EXPECT_EQ(emu::screen_text(), "");
  // One count per call, whatever its number of lines: 2, 1, 0 and 30 make four.
  EXPECT_EQ(emu::scroll_count(), 4u);
}

TEST_F(Video, DisplayMemoryIsTheScreenInItsModesSegment) {
  // The byte offset is (row * columns + column) * 2, here 326 for row 2, column 3.
  pc_display_store(0xB800, (2 * 80 + 3) * 2, 0x1F41);
  EXPECT_EQ(emu::cell(2, 3), 0x1F41);
  EXPECT_EQ(pc_display_load(0xB800, (2 * 80 + 3) * 2), 0x1F41);
  emu::set_cell(0, 1, 'z', 0x70);
  EXPECT_EQ(pc_display_load(0xB800, 2), 0x707A);
  // Mode 7 answers at B000h; B800h then holds no memory.
  emu::set_video_mode(7, 25);
  // This store must vanish without touching the screen, and the load below reads all ones.
  pc_display_store(0xB800, 0, 0x0742);
  EXPECT_EQ(emu::cell(0, 0), 0x0720);
  EXPECT_EQ(pc_display_load(0xB800, 0), 0xFFFF);
  pc_display_store(0xB000, 0, 0x0742);
  EXPECT_EQ(emu::screen_row(0)[0], 'B');
  // 40 columns: a row is 80 bytes.
  emu::set_video_mode(1, 25);
  pc_display_store(0xB800, 80, 0x0743);
  EXPECT_EQ(emu::screen_row(1)[0], 'C');
  // A store at an odd offset splits over two cells.
  pc_display_store(0xB800, 1, 0x4407);
  // Offset 1 is the attribute byte of cell 0 and offset 2 the character of cell 1. The low byte
  // 07h therefore rewrites the attribute already there, leaving 0x0720, and 44h becomes the next
  // character.
  EXPECT_EQ(emu::cell(0, 0), 0x0720);
  EXPECT_EQ(emu::cell(0, 1) & 0xFF, 0x44);
}

void out(const std::string& s) { emu::console_write(s); }

TEST_F(Video, ConsoleTeletypeActsOnControlBytesAsTheConsoleDoes) {
  // Only the start row's text is compared, so what lands on the next row shows just in the cursor:
  // after "ab\ncd" it stands at row 2, column 4. A tab from column 8 goes to 16, and the 'x' drawn
  // there leaves 17. The bell case splits its literal because "\x07b" would be read as one longer
  // hex escape.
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
    // The teletype moves the BIOS record along with the hardware cursor, unlike
    // bios_set_cursor_record.
    EXPECT_EQ(emu::cursor().record_column, c.column_after) << c.name;
  }
}

TEST_F(Video, ConsoleTeletypeKeepsAttributesAndScrollsTheWholeScreen) {
  label_rows();
  emu::set_cell(24, 5, 'k', 0x1E);
  emu::set_cursor(24, 5);
  // 'K' replaces 'k' on the bottom row, then the line feed scrolls all 25 rows up by one. 'K' and
  // 'Y' end on row 23, and "last" is written on the fresh row 24.
  out("K\r\nlast");
  EXPECT_EQ(emu::cell(23, 5), 0x1E4B);  // drawn in the cell's attribute
  EXPECT_EQ(emu::screen_row(0)[0], 'B');
  EXPECT_EQ(emu::screen_row(23)[0], 'Y');
  EXPECT_EQ(emu::screen_row(24).substr(0, 5), "last ");
  // The cell after "last" shows the attribute given to the row scrolled in.
  EXPECT_EQ(emu::cell(24, 4) >> 8, 0x07);
  EXPECT_EQ(emu::scroll_count(), 0u);  // not a program's 06h
  emu::clear_screen();
  EXPECT_EQ(emu::screen_text(), "");
  EXPECT_EQ(emu::cursor().row, 0);
  EXPECT_EQ(emu::cursor().record_column, 0);
}

}  // namespace
