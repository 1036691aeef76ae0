// Small pieces the DOSBox tests' helper programs share.  They run on
// platform/dos alone, without the tool or the host.
#ifndef KORVELT_TESTS_DOSBOX_HELPER_H
#define KORVELT_TESTS_DOSBOX_HELPER_H

#include <stdint.h>

#include "platform/pc.h"

namespace helper {

// The first word of the command tail, ASCIIZ, into name (at most 64 bytes).
inline void tail_word(char* name) {
  uint16_t at = 0x81;
  while (at < 0x100 && pc_psp_byte(at) == ' ') ++at;
  uint16_t n = 0;
  while (at < 0x100 && n < 63) {
    uint8_t c = pc_psp_byte(at);
    if (c == ' ' || c == 0x0D || c == 0) break;
    name[n++] = static_cast<char>(c);
    ++at;
  }
  name[n] = 0;
}

inline void put(uint16_t handle, const char* s) {
  uint16_t n = 0, done;
  while (s[n]) ++n;
  dos_write(handle, s, n, &done);
}

inline void put_number(uint16_t handle, uint32_t value) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  char out[12];
  for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  out[n] = 0;
  put(handle, out);
}

// The text screen and the cursor into a file: the line
// "rows columns cursor-row cursor-column" (from 0), then one line per
// screen row, the characters without their attributes.
inline void dump_screen(uint16_t file) {
  video_mode mode = bios_get_video_mode();
  uint8_t rows_minus_one = bios_rows_minus_one();
  uint8_t rows = rows_minus_one == 0 ? 25 : static_cast<uint8_t>(rows_minus_one + 1);
  uint8_t row, column;
  uint16_t shape;
  bios_get_cursor(mode.page, &row, &column, &shape);
  helper::put_number(file, rows);
  helper::put(file, " ");
  helper::put_number(file, mode.columns);
  helper::put(file, " ");
  helper::put_number(file, row);
  helper::put(file, " ");
  helper::put_number(file, column);
  helper::put(file, "\r\n");
  uint16_t segment = mode.mode == 7 ? 0xB000 : 0xB800;
  uint16_t offset = bios_page_offset();
  char line[256];
  for (uint8_t r = 0; r < rows; ++r) {
    for (uint8_t c = 0; c < mode.columns; ++c, offset += 2)
      line[c] = static_cast<char>(pc_display_load(segment, offset));
    line[mode.columns] = '\r';
    line[mode.columns + 1] = '\n';
    uint16_t done;
    dos_write(file, line, static_cast<uint16_t>(mode.columns + 2), &done);
  }
}

// Runs a program with the given tail and says on standard output how it
// ended: "rc=N" with its return code, or "exec error N"; then ends.
inline void run_and_report(const char* program, const uint8_t* tail) {
  static uint8_t fcb1[37], fcb2[37];
  dos_exec_block block = {0, tail, fcb1, fcb2};
  dos_error err = dos_exec(program, &block);
  if (err != dos_error::none) {
    put(1, "exec error ");
    put_number(1, static_cast<uint16_t>(err));
  } else {
    uint16_t ax = 0x4D00;
    asm volatile("int $0x21" : "+a"(ax) : : "memory");
    put(1, "rc=");
    put_number(1, static_cast<uint8_t>(ax));
  }
  put(1, "\r\n");
  dos_exit(0);
}

}  // namespace helper

// start.S's stubs call the host's handlers, so every helper links some;
// these are for the helpers that install no stub (STUBTEST has its own).
#ifndef HELPER_OWN_HANDLERS
extern "C" uint8_t host_critical_error(uint8_t, uint8_t, uint16_t) { return 3; }
extern "C" void host_divide_error() {}
extern "C" void host_overflow() {}
#endif

#endif
