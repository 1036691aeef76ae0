// What machine.cpp, video.cpp and terminal.cpp share: the video state and
// the terminal view's hooks.  Nothing outside those three files uses it.
#ifndef KORVELT_PLATFORM_EMU_CORE_H
#define KORVELT_PLATFORM_EMU_CORE_H

#include <stdint.h>

#include <string>

namespace emu::core {

enum : uint16_t { color_segment = 0xB800, mono_segment = 0xB000 };
enum : uint32_t { display_bytes = 0x8000 };

struct video_state {
  uint8_t adapter;
  uint8_t mode;
  uint8_t rows;
  uint8_t columns;
  uint8_t page;         // the active display page
  uint8_t row, column;  // the hardware cursor
  uint16_t shape;
  uint8_t record_row[8], record_column[8];  // 0040:0050
  unsigned scrolls;                         // 06h calls
  unsigned retrace_waits;                   // pc_wait_retrace calls
  uint8_t memory[display_bytes];            // B800h (B000h in mode 7)
};

video_state& video();
bool text_mode(uint8_t mode);
uint16_t page_size();
// The character and attribute of a cell of the active page.
uint16_t screen_cell(unsigned row, unsigned column);
void reset_video();

// ------------------------------------------------------------ terminal view
//
// The video code tells the view what changed; the view decides when to
// draw.  All of these are cheap when no terminal is shown.

// Rows first..last of the active page changed.  Rows left blank do not
// by themselves make the view show them; a row the teletype moved the
// cursor onto does (shown_row).
void view_touched(unsigned first, unsigned last);
void view_shown_row(unsigned row);
// Rows 0..lines-1 of the whole-width area starting at the top left the
// screen by a scroll; call before the cells move.
void view_scrolled_out(unsigned lines);
// The cursor moved or the mode changed.
void view_moved();
// Whether the view has something to draw, for the throttled refresh that
// the DOS calls give it.
extern bool view_dirty;
void view_poll();
// The view starts afresh (a fresh machine, or the korvelt program begins).
void view_reset();
// Turns the view on: the host's standard output is a terminal.
void view_enable(int fd);
// The keyboard is the host's terminal on this descriptor (-1: none).
void keyboard_enable(int fd);
// One key from the host terminal, read without echo; -1 at its end.
int read_terminal_key(int fd);

// One byte's glyph in code page 437, as UTF-8.
const char* cp437_glyph(uint8_t byte);

}  // namespace emu::core

namespace emu::detail {

// A directory only we may use: created 0700, and refused unless it is a
// real directory (no link) that we own and nobody else may enter.
bool private_directory(const std::string& dir);
// The work directory when the host sets no TEMP: $XDG_RUNTIME_DIR/korvelt,
// else /tmp/korvelt-<uid>; "" when neither is safe.
std::string private_work_directory();

}  // namespace emu::detail

#endif
