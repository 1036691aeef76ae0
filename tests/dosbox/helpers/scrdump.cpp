// SCRDUMP FILE: writes the text screen and the cursor to FILE, for the
// DOSBox tests to read after a run.  The first line is
// "rows columns cursor-row cursor-column" (from 0), then one line per
// screen row, the characters without their attributes.
#include "tests/dosbox/helpers/helper.h"

extern "C" void program_main() {
  char name[64];
  helper::tail_word(name);
  uint16_t file;
  if (name[0] == 0 || dos_create(name, attributes_none, &file) != dos_error::none) dos_exit(1);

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
  dos_close(file);
  dos_exit(0);
}
