// Start-up, command tail, console printer and program end.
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

// The start-up; runs the steps of start-up in order, then enters entry as
// the tool's top level.  Never returns.
[[noreturn]] void start_program(void (*entry)());

text read_command_tail();
void print_text(text value);
void print_line(text value);
[[noreturn]] void end_program();

// The console line end, as the printer performs it.
void console_line_end();

// Settings handed to DOS around a command-interpreter run, and taken back.
void give_break_back();    // DOS break := the saved break setting
void take_break();         // saved := DOS's setting; checking off
void give_vectors_back();  // 00h, 04h, 24h := their values before our handlers
void take_vectors();       // keep what DOS has now; install our handlers
void give_cursor_back();   // text mode: cursor at the print position, normal shape
void take_cursor();        // print position := BIOS cursor; hidden; scroll if below window

// The program's memory block around a command-interpreter run.
void give_memory_back();  // compact and shrink the block to what is in use
void take_memory_back();  // regain it, or the largest DOS offers, or raise 7

// The host's own storage (channel states and their buffers), a pool in
// the data area.
// Returns a null pointer when there is no room.
void* store_alloc(uint16_t bytes);
void store_free(void* block);

#endif
