// The console printer: the screen, or standard output when redirected.
#ifndef KORVELT_HOST_CONSOLE_H
#define KORVELT_HOST_CONSOLE_H

#include <stdint.h>

#include "host/texts.h"

struct console_state {
  uint8_t row;          // print position, from 1
  uint8_t column;       // from 1 to width + 1
  uint8_t width;        // console width: 40 or 80
  uint8_t rows;         // row count: 25, 43 or 50
  uint8_t mode;         // video mode found at start
  uint8_t page;         // active display page
  uint16_t segment;     // display memory: B800h or B000h
  bool cga;             // store cells during retrace
  bool mode_pending;    // graphics or odd rows: set a 25-row text mode on first use
  bool scroll_pending;  // cursor stood on the last row at start
  bool drawn;           // the screen has been drawn on
  bool output_redirected;
  bool input_redirected;
  uint8_t redirected_column;
  uint16_t start_shape;  // cursor shape found at start
};

extern console_state console;

// Reads the video mode, rows, adapter and cursor found at start.
void console_start();

void print_text(text value);
void print_line(text value);

// The console line end, as the printer performs it.
void console_line_end();

// The cursor around a command-interpreter run, and at the end.
void give_cursor_back();  // text mode: cursor at the print position, normal shape
void take_cursor();       // print position := BIOS cursor; hidden; scroll if below window
void console_finish();    // cursor at the print position, in the shape found at start

// After the untrapped report went out through direct console output, the
// BIOS cursor stands after it: the print position follows.
void console_follow_cursor();

#endif
