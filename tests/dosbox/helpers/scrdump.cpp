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

  helper::dump_screen(file);
  dos_close(file);
  dos_exit(0);
}
