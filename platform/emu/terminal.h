// The terminal view: the emulated screen shown on the host's terminal.
#ifndef KORVELT_PLATFORM_EMU_TERMINAL_H
#define KORVELT_PLATFORM_EMU_TERMINAL_H

#include <stdint.h>

namespace emu::detail {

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
// Turns the view on: the host's standard output is a terminal; plain,
// one that cannot move its cursor.
void view_enable(int fd, bool plain);
// Rows are about to be cleared: a plain view prints what they hold.
void view_clearing();

// Shows the screen on the host's terminal when standard output is one.
void terminal_refresh();
void terminal_finish();  // the last refresh, then a clean line for the prompt
// A clean line for the prompt when the program ends by a signal; safe in
// a signal handler.
void terminal_abandon();

// One byte's glyph in code page 437, as UTF-8.
const char* cp437_glyph(uint8_t byte);

}  // namespace emu::detail

#endif
