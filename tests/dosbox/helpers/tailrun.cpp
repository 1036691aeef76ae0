// TAILRUN TEXT: runs C:\KORVELT.COM with the command tail a shell would
// build from TEXT (a blank, then TEXT), each "~" in it made a line feed,
// which no DOS command line can hold, and writes "rc=" and the return code
// DOS reports for it.
#include "tests/dosbox/helpers/helper.h"

extern "C" void program_main() {
  static uint8_t tail[129];
  uint16_t at = 0x81;
  while (at < 0x100 && pc_psp_byte(at) == ' ') ++at;
  uint8_t n = 0;
  tail[1 + n++] = ' ';
  for (; at < 0x100 && n < 126; ++at) {
    uint8_t c = pc_psp_byte(at);
    if (c == 0x0D || c == 0) break;
    tail[1 + n++] = c == '~' ? 0x0A : c;
  }
  tail[0] = n;
  tail[1 + n] = 0x0D;

  uint16_t largest;
  dos_resize_block(pc_image_paragraphs(), &largest);
  helper::run_and_report("C:\\KORVELT.COM", tail);
}
