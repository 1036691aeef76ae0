// The console printer.
//
// The printer draws straight into text display memory and keeps the
// print position itself; the BIOS cursor record follows it so that text
// DOS writes (a report through direct console output) lands in place.
// With standard output redirected every byte goes to handle 1 instead.
#include "host/console.h"

#include "host/trap.h"
#include "platform/pc.h"

console_state console = {};

namespace {

// The hidden shape sets bit 5 of the start-line byte, which turns the hardware cursor off.
enum : uint8_t { attribute = 0x07 };
enum : uint16_t { hidden_shape = 0x2000 };

// Byte offset of the active page in display memory, added to each cell address. It is read again
// after a mode set, since it belongs to the mode then in force.
uint16_t page_offset = 0;

bool is_text_mode(uint8_t mode) { return mode <= 3 || mode == 7; }

struct bios_cursor {
  uint8_t row;  // from 0, as the BIOS counts
  uint8_t column;
  uint16_t shape;
};

bios_cursor read_cursor(uint8_t page) {
  bios_cursor c;
  bios_get_cursor(page, &c.row, &c.column, &c.shape);
  return c;
}

}  // namespace

// ------------------------------------------------------------- start-up

void console_start() {
  video_mode found = bios_get_video_mode();
  uint8_t rows_minus_one = bios_rows_minus_one();
  // A row byte of zero is taken as 25 rows; otherwise 49, for example, gives 50.
  uint8_t rows = rows_minus_one == 0 ? 25 : static_cast<uint8_t>(rows_minus_one + 1);
  display_adapter adapter = bios_display_adapter();
  bios_cursor cursor = read_cursor(found.page);
  console.start_shape = cursor.shape;

  bool rows_ok = rows == 25 || (rows == 43 && adapter >= adapter_ega) ||
                 (rows == 50 && adapter == adapter_vga);
  if (is_text_mode(found.mode) && rows_ok) {
    console.mode = found.mode;
    console.page = found.page;
    console.rows = rows;
    console.row = static_cast<uint8_t>(cursor.row + 1);
    console.column = static_cast<uint8_t>(cursor.column + 1);
    // The window leaves out the bottom row. On 25 rows a cursor at BIOS row 24 becomes row 25, is
    // pulled back to 24, and one scroll is owed. It is paid at the first use, so start-up itself
    // leaves the screen as it was.
    if (console.row >= rows) {
      console.row = static_cast<uint8_t>(rows - 1);
      console.scroll_pending = true;
    }
    page_offset = bios_page_offset();
  } else {
    // Graphics, or a row count we do not draw on: a 25-row text mode of the
    // same adapter is set when the screen is first used.
    console.mode = is_text_mode(found.mode) ? found.mode : 3;
    console.page = 0;
    console.rows = 25;
    console.row = 1;
    console.column = 1;
    console.mode_pending = true;
  }
  console.width = console.mode <= 1 ? 40 : 80;
  console.segment = console.mode == 7 ? 0xB000 : 0xB800;
  console.cga = adapter == adapter_cga && console.mode != 7;
  console.redirected_column = 1;
}

namespace {

// ------------------------------------------------------------- screen

uint8_t window_last() { return static_cast<uint8_t>(console.rows - 1); }

// Scrolls the text window up by lines; 0 clears it.
void scroll_window(uint8_t lines) {
  // BIOS rows count from 0, so a 25-row screen scrolls rows 0 to 23 and its bottom row stays
  // untouched.
  bios_scroll_up(lines, attribute, 0, 0, static_cast<uint8_t>(window_last() - 1),
                 static_cast<uint8_t>(console.width - 1));
}

// The column can stand at width + 1 after the last cell is filled. BIOS has no such column, so on
// 80 columns both 80 and 81 give 79.
uint8_t shown_column() {
  return static_cast<uint8_t>((console.column > console.width ? console.width : console.column) -
                              1);
}

void follow_cursor_record() {
  bios_set_cursor_record(console.page, static_cast<uint8_t>(console.row - 1), shown_column());
}

// The hardware cursor to the print position.
void place_cursor() {
  bios_set_cursor(console.page, static_cast<uint8_t>(console.row - 1), shown_column());
}

// The first use of the screen: the pending text mode, and the cursor hidden.
void begin_screen() {
  // The drawn flag also means that the cursor has been hidden, which console_finish relies on.
  if (console.drawn) return;
  if (console.mode_pending) {
    bios_set_video_mode(console.mode);
    console.mode_pending = false;
    page_offset = bios_page_offset();
  }
  bios_set_cursor_shape(hidden_shape);
  console.drawn = true;
}

void settle_pending_scroll() {
  if (!console.scroll_pending) return;
  console.scroll_pending = false;
  scroll_window(1);
}

void screen_line_end() {
  // The test is >= because take_cursor can leave the row below the window; such a row also ends on
  // the window's last one.
  if (console.row >= window_last()) {
    scroll_window(1);
    console.row = window_last();
  } else {
    ++console.row;
  }
  console.column = 1;
}

uint16_t cell_offset() {
  // Two bytes a cell: row 2, column 3 on 80 columns is (80 + 2) * 2 = 164 bytes into the page.
  return static_cast<uint16_t>(page_offset +
                               ((console.row - 1) * console.width + (console.column - 1)) * 2);
}

void store_cell(uint16_t offset, uint8_t character) {
  // On a CGA, a store outside retrace shows as snow.
  if (console.cga) pc_wait_retrace();
  // The character is the low byte and the attribute the high one: 'A' is stored as 0x0741.
  pc_display_store(console.segment, offset, static_cast<uint16_t>(character | (attribute << 8)));
}

void draw(uint8_t character) {
  // The wrap waits for the next character: filling column 80 leaves the column at 81, so a line of
  // exactly the full width does not scroll by itself. The owed scroll must come before the store,
  // or the new character would move up with the old text.
  if (console.column > console.width) screen_line_end();
  settle_pending_scroll();
  store_cell(cell_offset(), character);
  ++console.column;
}

void cursor_right() {
  // From the last column or past it, the position goes to the start of the next row, but on the
  // window's last row it stays at the edge and does not scroll.
  if (console.column < console.width) {
    ++console.column;
  } else if (console.row >= window_last()) {
    console.column = console.width;
  } else {
    ++console.row;
    console.column = 1;
  }
}

void cursor_left() {
  // Past the edge, the first step only returns to the last column: 81 becomes 80. At row 1, column
  // 1 nothing moves.
  if (console.column > console.width) {
    console.column = console.width;
  } else if (console.column > 1) {
    --console.column;
  } else if (console.row > 1) {
    --console.row;
    console.column = console.width;
  }
}

// Performs a byte of the control table; false for a byte that is drawn.
bool control(uint8_t byte) {
  switch (byte) {
    case 0x07:
      dos_direct_output(0x07);
      break;
    case 0x09:
      // Draws at least one space and stops at columns 9, 17 and so on: from column 3 it draws six.
      // Being drawn, the spaces overwrite what was there and can wrap.
      do draw(' ');
      while ((console.column - 1) % 8 != 0);
      break;
    case 0x0A:
    case 0x0D:
      // Each of the two bytes ends the line by itself, so a CR LF pair moves down twice.
      screen_line_end();
      break;
    case 0x0B:
      console.row = 1;
      console.column = 1;
      break;
    case 0x0C:
      scroll_window(0);
      console.row = 1;
      console.column = 1;
      break;
    case 0x1C:
      cursor_right();
      break;
    case 0x1D:
      cursor_left();
      break;
    case 0x1E:
      if (console.row > 1) --console.row;
      break;
    case 0x1F:
      if (console.row < window_last()) ++console.row;
      break;
    default:
      return false;
  }
  // Placing the cursor after a control byte is a use of the screen too.
  settle_pending_scroll();
  return true;
}

bool plain(text value) {
  for (uint16_t i = 0; i < value.length; ++i)
    if (value.bytes[i] < 0x20) return false;
  return true;
}

void write_screen(text value) {
  // An empty text must not reach begin_screen, which could set a mode and clear the screen for
  // nothing.
  if (value.length == 0) return;
  begin_screen();
  // Fast path: the text stays on one row, so the address is worked out once. At column 71 of 80,
  // ten characters fit (70 + 10) and leave the column at 81; eleven take the slow path, where draw
  // wraps.
  if (plain(value) && console.column - 1 + value.length <= console.width) {
    settle_pending_scroll();
    uint16_t offset = cell_offset();
    for (uint16_t i = 0; i < value.length; ++i, offset += 2) store_cell(offset, value.bytes[i]);
    console.column = static_cast<uint8_t>(console.column + value.length);
  } else {
    for (uint16_t i = 0; i < value.length; ++i)
      if (!control(value.bytes[i])) draw(value.bytes[i]);
  }
  follow_cursor_record();
}

// ------------------------------------------------------------ redirected

void put_byte(uint8_t byte) {
  uint16_t done;
  dos_write(1, &byte, 1, &done);  // output DOS cannot store is lost
}

void redirected_line_end() {
  put_byte(0x0D);
  put_byte(0x0A);
  console.redirected_column = 1;
}

void write_redirected(text value) {
  for (uint16_t i = 0; i < value.length; ++i) {
    uint8_t byte = value.bytes[i];
    // A lone CR or LF goes out as a full CR LF pair. Other control bytes pass through unchanged
    // and only adjust the column count.
    if (byte == 0x0A || byte == 0x0D) {
      redirected_line_end();
      continue;
    }
    put_byte(byte);
    uint8_t& column = console.redirected_column;
    // A tab at column 3 counts on to 9. Above 248 the next stop would be 257, too big for the
    // byte, so the count stays at 255.
    if (byte == 0x0B || byte == 0x0C)
      column = 1;
    else if (byte == 0x09)
      column = static_cast<uint8_t>(column > 248 ? 255 : ((column - 1) / 8 + 1) * 8 + 1);
    else if (column < 255)
      ++column;
  }
}

void fit(text value) {
  uint16_t column = console.output_redirected ? console.redirected_column : console.column;
  // A text that would cross the edge starts on a new line: at column 75 of 80, six characters fit
  // (74 + 6) and seven do not. At column 1 a longer text stays where it is, since a new line would
  // gain nothing.
  if (column > 1 && column - 1 + value.length > console.width) console_line_end();
}

void write_text(text value) {
  if (console.output_redirected)
    write_redirected(value);
  else
    write_screen(value);
}

}  // namespace

// --------------------------------------------------------------- printer

namespace {

void print_text_within(text value) {
  fit(value);
  write_text(value);
}

}  // namespace

// The return address is taken here, in the public function, because one level deeper it would no
// longer be that of the print's caller.
void print_text(text value) { as_service(__builtin_return_address(0), print_text_within, value); }

namespace {

void print_line_within(text value) {
  fit(value);
  write_text(value);
  // After a text that exactly filled the row the wrap is still waiting, so this moves down one
  // line and leaves no blank one.
  console_line_end();
}

}  // namespace

void print_line(text value) { as_service(__builtin_return_address(0), print_line_within, value); }

void console_line_end() {
  if (console.output_redirected) {
    redirected_line_end();
    return;
  }
  begin_screen();
  screen_line_end();
  settle_pending_scroll();
  follow_cursor_record();
}

void console_finish() {
  // Undrawn means the cursor was neither moved nor hidden, so there is nothing to put back.
  if (!console.drawn) return;
  place_cursor();
  bios_set_cursor_shape(console.start_shape);
}

void console_follow_cursor() {
  if (console.output_redirected || !console.drawn) return;
  // console_finish places the cursor from this position; with the old one it would jump back over
  // the report.
  bios_cursor cursor = read_cursor(console.page);
  console.row = static_cast<uint8_t>(cursor.row + 1);
  console.column = static_cast<uint8_t>(cursor.column + 1);
}

// ----------------------------------------- around the command interpreter

void give_cursor_back() {
  if (console.mode_pending) return;  // no text mode of ours yet
  place_cursor();
  uint16_t shape = console.start_shape;
  // If the cursor was already hidden at start, the command interpreter gets a visible one instead,
  // in scan lines that suit the mode.
  if (shape & hidden_shape) shape = console.mode == 7 ? 0x0B0C : 0x0607;
  bios_set_cursor_shape(shape);
}

void take_cursor() {
  // A scroll still owed from start-up is dropped, because the position is now read afresh.
  console.scroll_pending = false;
  if (console.mode_pending) return;  // our text mode, set later, clears the screen
  bios_cursor cursor = read_cursor(console.page);
  uint8_t row = cursor.row;
  uint8_t column = cursor.column;
  // Limited to the row count, not to the window, so that the test below can still see a cursor on
  // the bottom row: BIOS row 24 of 25 gives 25, and one scroll brings it to 24.
  console.row = static_cast<uint8_t>(row + 1 > console.rows ? console.rows : row + 1);
  console.column = static_cast<uint8_t>(column + 1 > console.width ? console.width : column + 1);
  bios_set_cursor_shape(hidden_shape);
  // Marks the cursor as hidden by us, so that console_finish restores it even if nothing more is
  // printed.
  console.drawn = true;
  if (console.row > window_last() && !console.output_redirected) {
    screen_line_end();
    follow_cursor_record();
  }
}
