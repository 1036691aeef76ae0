// The video BIOS (int 10h), the BIOS data area's video fields and the text
// display memory, and the console device's teletype output.
//
// Only display page 0 is ever active: nothing on this machine selects
// another, but the cursor records of all eight pages are kept as the BIOS
// keeps them.
#include "platform/emu/video.h"

#include <string.h>

#include "platform/emu/calls.h"
#include "platform/emu/emu.h"
#include "platform/emu/terminal.h"
#include "platform/pc.h"

namespace emu::detail {

namespace {

video_state g_video;

enum : uint16_t { blank_cell = 0x0720, color_shape = 0x0607, mono_shape = 0x0B0C };

uint8_t columns_of(uint8_t mode) {
  switch (mode) {
    case 0x00:
    case 0x01:
    case 0x04:
    case 0x05:
    case 0x0D:
    case 0x13:
      return 40;
    default:
      return 80;
  }
}

// A BIOS call passes the gate (it cannot fail) and is logged.
void log_bios(uint8_t ah, uint8_t al, uint16_t bx, uint16_t cx, uint16_t dx, uint16_t result) {
  call_record c;
  c.interrupt = 0x10;
  c.ah = ah;
  c.al = al;
  c.bx = bx;
  c.cx = cx;
  c.dx = dx;
  c.result = result;
  c.can_fail = false;
  through_gate(c, [](call_record&) { return dos_error::none; });
}

uint8_t* cell_at(unsigned row, unsigned column) {
  uint32_t offset = page_size() * g_video.page + (row * g_video.columns + column) * 2U;
  return offset + 1 < display_bytes ? g_video.memory + offset : nullptr;
}

void put_cell(unsigned row, unsigned column, uint16_t cell) {
  if (uint8_t* p = cell_at(row, column)) {
    p[0] = uint8_t(cell);
    p[1] = uint8_t(cell >> 8);
  }
}

void blank_all() {
  for (uint32_t i = 0; i + 1 < display_bytes; i += 2) {
    g_video.memory[i] = uint8_t(blank_cell);
    g_video.memory[i + 1] = uint8_t(blank_cell >> 8);
  }
}

// A new mode: cleared display memory, the cursor of every page at the top.
void enter_mode(uint8_t mode, uint8_t rows, bool clear) {
  if (clear) view_clearing();
  g_video.mode = mode;
  g_video.rows = text_mode(mode) ? rows : 25;
  g_video.columns = columns_of(mode);
  g_video.page = 0;
  g_video.shape = mode == 7 ? mono_shape : color_shape;
  memset(g_video.record_row, 0, sizeof g_video.record_row);
  memset(g_video.record_column, 0, sizeof g_video.record_column);
  g_video.row = g_video.column = 0;
  if (clear) blank_all();
  view_touched(0, g_video.rows - 1U);
  view_moved();
}

// Scrolls the window up, the cells that come free blank in `attribute`;
// lines 0 (or more than the window holds) clears it.
void scroll_window(unsigned lines, uint8_t attribute, unsigned top, unsigned left, unsigned bottom,
                   unsigned right) {
  if (!text_mode(g_video.mode)) return;
  if (bottom >= g_video.rows) bottom = g_video.rows - 1U;
  if (right >= g_video.columns) right = g_video.columns - 1U;
  if (top > bottom || left > right) return;
  unsigned height = bottom - top + 1;
  if (lines == 0 || lines > height) lines = height;
  if (top == 0 && left == 0 && right == g_video.columns - 1U && lines < height)
    view_scrolled_out(lines);
  else if (lines == height)
    view_clearing();
  for (unsigned r = top; r <= bottom; ++r)
    for (unsigned c = left; c <= right; ++c) {
      uint16_t v =
          r + lines <= bottom ? screen_cell(r + lines, c) : uint16_t(0x20 | attribute << 8);
      put_cell(r, c, v);
    }
  view_touched(top, bottom);
}

void set_hardware_cursor(uint8_t row, uint8_t column) {
  g_video.row = row;
  g_video.column = column;
  view_moved();
}

// Every cell of the active page in one cell value.
void fill_page(uint16_t cell) {
  view_clearing();
  for (unsigned r = 0; r < g_video.rows; ++r)
    for (unsigned c = 0; c < g_video.columns; ++c) put_cell(r, c, cell);
  view_touched(0, g_video.rows - 1U);
}

// The active page's cursor: its BIOS record and the hardware's alike.
void place_cursor(uint8_t row, uint8_t column) {
  g_video.record_row[g_video.page] = row;
  g_video.record_column[g_video.page] = column;
  set_hardware_cursor(row, column);
}

}  // namespace

void write_cell(unsigned row, unsigned column, uint16_t cell) {
  put_cell(row, column, cell);
  view_touched(row, row);
}

void fill_screen_with(uint16_t cell) { fill_page(cell); }

void move_cursor(uint8_t row, uint8_t column) { place_cursor(row, column); }

video_state& video() { return g_video; }

bool text_mode(uint8_t mode) { return mode <= 3 || mode == 7; }

uint16_t page_size() {
  // The BIOS's page length, rounded up to whole 2 KiB or 4 KiB steps.
  uint32_t bytes = uint32_t(g_video.rows) * g_video.columns * 2U;
  uint32_t step = g_video.columns == 40 ? 0x800 : 0x1000;
  return uint16_t((bytes + step - 1) / step * step);
}

uint16_t screen_cell(unsigned row, unsigned column) {
  const uint8_t* p = cell_at(row, column);
  return p ? uint16_t(p[0] | p[1] << 8) : uint16_t(blank_cell);
}

void reset_video() {
  g_video.adapter = adapter_vga;
  g_video.scrolls = 0;
  g_video.retrace_waits = 0;
  enter_mode(3, 25, true);
  // As after a DOS prompt: the cursor on the last row.
  g_video.record_row[0] = g_video.row = 24;
}

}  // namespace emu::detail

// ------------------------------------------------------- the console device

namespace emu::detail {

namespace {

uint8_t clamp(uint8_t value, uint8_t count) { return value < count ? value : uint8_t(count - 1); }

void teletype_line_feed(uint8_t* row) {
  video_state& v = video();
  if (*row + 1U < v.rows) {
    ++*row;
    view_shown_row(*row);
    return;
  }
  scroll_window(1, 0x07, 0, 0, v.rows - 1U, v.columns - 1U);
  *row = uint8_t(v.rows - 1);
  view_shown_row(*row);
}

// Draws a character at the record, keeping the cell's attribute, as the
// BIOS teletype does.
void teletype_put(uint8_t byte, uint8_t* row, uint8_t* column) {
  video_state& v = video();
  if (uint8_t* p = cell_at(*row, *column)) p[0] = byte;
  view_touched(*row, *row);
  if (++*column >= v.columns) {
    *column = 0;
    teletype_line_feed(row);
  }
}

}  // namespace

void console_out(uint8_t byte) {
  video_state& v = video();
  if (!text_mode(v.mode)) return;
  uint8_t row = clamp(v.record_row[v.page], v.rows);
  uint8_t column = clamp(v.record_column[v.page], v.columns);
  switch (byte) {
    case 0x07:  // the bell: no sound here, and never a control byte sent on
      break;
    case 0x08:
      if (column > 0) --column;
      break;
    case 0x09:
      do teletype_put(' ', &row, &column);
      while (column % 8 != 0);
      break;
    case 0x0A:
      teletype_line_feed(&row);
      break;
    case 0x0D:
      column = 0;
      break;
    default:
      teletype_put(byte, &row, &column);
      break;
  }
  place_cursor(row, column);
}

void clear_screen() {
  video_state& v = video();
  if (!text_mode(v.mode)) return;
  fill_page(blank_cell);
  place_cursor(0, 0);
}

}  // namespace emu::detail

// ----------------------------------------------------------- int 10h

using namespace emu::detail;

::video_mode bios_get_video_mode() {
  video_state& v = video();
  log_bios(0x0F, 0, 0, 0, 0, uint16_t(v.mode | v.columns << 8));
  return ::video_mode{v.mode, v.columns, v.page};
}

void bios_set_video_mode(uint8_t mode) {
  log_bios(0x00, mode, 0, 0, 0, 0);
  // Bit 7 keeps display memory as it is (EGA and later).
  bool keep = (mode & 0x80) && video().adapter != adapter_cga;
  enter_mode(uint8_t(mode & 0x7F), 25, !keep);
}

uint8_t bios_rows_minus_one() {
  const video_state& v = video();
  return v.adapter == adapter_cga ? 0 : uint8_t(v.rows - 1);
}

display_adapter bios_display_adapter() {
  uint8_t a = video().adapter;
  log_bios(0x1A, 0x00, 0, 0, 0, a);
  return display_adapter(a);
}

void bios_get_cursor(uint8_t page, uint8_t* row, uint8_t* column, uint16_t* shape) {
  video_state& v = video();
  page &= 7;
  *row = v.record_row[page];
  *column = v.record_column[page];
  *shape = v.shape;
  log_bios(0x03, 0, uint16_t(page << 8), *shape, uint16_t(*row << 8 | *column), 0);
}

void bios_set_cursor(uint8_t page, uint8_t row, uint8_t column) {
  video_state& v = video();
  page &= 7;
  log_bios(0x02, 0, uint16_t(page << 8), 0, uint16_t(row << 8 | column), 0);
  v.record_row[page] = row;
  v.record_column[page] = column;
  if (page == v.page) set_hardware_cursor(row, column);
}

void bios_set_cursor_shape(uint16_t shape) {
  log_bios(0x01, 0, 0, shape, 0, 0);
  video().shape = shape;
  view_moved();
}

void bios_scroll_up(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom,
                    uint8_t right) {
  log_bios(0x06, lines, uint16_t(attribute << 8), uint16_t(top << 8 | left),
           uint16_t(bottom << 8 | right), 0);
  ++video().scrolls;
  scroll_window(lines, attribute, top, left, bottom, right);
}

void bios_set_cursor_record(uint8_t page, uint8_t row, uint8_t column) {
  video_state& v = video();
  v.record_row[page & 7] = row;
  v.record_column[page & 7] = column;
}

uint16_t bios_page_offset() { return uint16_t(page_size() * video().page); }

namespace {

// The display memory that a segment reaches in the present mode, or null.
uint8_t* display_byte(uint16_t segment, uint16_t offset) {
  uint16_t ours = video().mode == 7 ? mono_segment : color_segment;
  if (segment != ours || offset >= display_bytes) return nullptr;
  return video().memory + offset;
}

}  // namespace

void pc_display_store(uint16_t segment, uint16_t offset, uint16_t cell) {
  video_state& v = video();
  for (int i = 0; i < 2; ++i) {
    uint16_t at = uint16_t(offset + i);
    uint8_t* p = display_byte(segment, at);
    if (!p) continue;
    *p = uint8_t(i ? cell >> 8 : cell);
    uint32_t start = uint32_t(page_size()) * v.page;
    uint32_t in_page = at >= start ? at - start : display_bytes;
    uint32_t row = in_page / 2 / v.columns;
    if (text_mode(v.mode) && row < v.rows) view_touched(row, row);
  }
}

uint16_t pc_display_load(uint16_t segment, uint16_t offset) {
  const uint8_t* lo = display_byte(segment, offset);
  const uint8_t* hi = display_byte(segment, uint16_t(offset + 1));
  // Where no memory answers, the bus reads all ones.
  return uint16_t((lo ? *lo : 0xFF) | (hi ? *hi : 0xFF) << 8);
}

// No real display to wait for; the count lets tests see the waits.
void pc_wait_retrace() { ++video().retrace_waits; }

// ------------------------------------------------------------- the mode

namespace emu {

using namespace emu::detail;

void set_video_mode(uint8_t mode, uint8_t rows) {
  video_state& v = video();
  if (rows != 43 && rows != 50) rows = 25;
  // The screen is cleared; the cursor stays where the test put it, within
  // the new screen.
  uint8_t row = v.row;
  uint8_t column = v.column;
  enter_mode(mode, rows, true);
  row = row < v.rows ? row : uint8_t(v.rows - 1);
  column = column < v.columns ? column : uint8_t(v.columns - 1);
  place_cursor(row, column);
}

}  // namespace emu
