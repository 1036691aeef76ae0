// The bench's screen: set up and read back the display and its cursor.
#include "platform/emu/video.h"

#include <stdint.h>

#include <string>

#include "platform/emu/bench.h"
#include "platform/emu/terminal.h"
#include "platform/pc.h"

namespace emu {

using detail::video;

void set_adapter(uint8_t adapter) {
  // A number above adapter_vga is stored as adapter_vga, so the state never holds a higher one.
  video().adapter = adapter <= adapter_vga ? adapter : uint8_t(adapter_vga);
}

void set_cursor(uint8_t row, uint8_t column) { detail::move_cursor(row, column); }

void set_cursor_shape(uint16_t shape) {
  video().shape = shape;
  // The shape is written straight into the state, so the view has to be told here.
  detail::view_moved();
}

void set_cell(uint8_t row, uint8_t column, uint8_t character, uint8_t attribute) {
  if (row >= video().rows || column >= video().columns) return;
  // The attribute goes in the high byte: character 41h with attribute 07h makes the cell 0741h.
  detail::write_cell(row, column, uint16_t(character | attribute << 8));
}

void fill_screen(uint8_t character, uint8_t attribute) {
  detail::fill_screen_with(uint16_t(character | attribute << 8));
}

cursor_state cursor() {
  const detail::video_state& v = video();
  // The recorded position is the active page's, and may differ from the hardware cursor in row and
  // column.
  return cursor_state{v.row, v.column, v.shape, v.record_row[v.page], v.record_column[v.page]};
}

uint8_t video_mode() { return video().mode; }
uint8_t screen_rows() { return video().rows; }
uint8_t screen_columns() { return video().columns; }

uint16_t cell(uint8_t row, uint8_t column) {
  // Outside the screen the answer is 0, the same as for a cell that holds 0.
  if (row >= video().rows || column >= video().columns) return 0;
  return detail::screen_cell(row, column);
}

std::string screen_row(uint8_t row) {
  std::string s;
  if (row >= video().rows) return s;
  // Outside text modes each column gives a space, so the row keeps its full width.
  for (unsigned c = 0; c < video().columns; ++c)
    s.push_back(char(detail::text_mode(video().mode) ? detail::screen_cell(row, c) & 0xFF : ' '));
  return s;
}

std::string screen_text() {
  std::string all;
  for (unsigned r = 0; r < video().rows; ++r) {
    // Only spaces are trimmed; a cell with character 0 stays in the line as a NUL byte.
    std::string line = screen_row(uint8_t(r));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // The break precedes each row but the first, so blank rows in between survive: A, blank, B
    // gives "A\n\nB".
    if (r) all.push_back('\n');
    all += line;
  }
  // Rows that hold nothing at the end add nothing.
  while (!all.empty() && all.back() == '\n') all.pop_back();
  return all;
}

unsigned scroll_count() { return video().scrolls; }
unsigned retrace_waits() { return video().retrace_waits; }

void console_write(const std::string& bytes) {
  // The cast keeps bytes from 80h up in 80h to FFh where char is signed.
  for (char c : bytes) detail::console_out(uint8_t(c));
}

void clear_screen() { detail::clear_screen(); }

void refresh_terminal() { detail::terminal_refresh(); }
const char* cp437_glyph(uint8_t byte) { return detail::cp437_glyph(byte); }

}  // namespace emu
