// FONT8: loads the 8x8 font into the text mode (int 10h 1112h), which
// gives 50 rows on VGA and 43 on EGA, for the tests of taller screens.
// FONT8 40 sets the 40-column mode 1 instead, with its own font, and
// FONT8 80 mode 3 with its own, 25 rows again.
#include "tests/dosbox/helpers/helper.h"

extern "C" void program_main() {
  char word[64];
  helper::tail_word(word);
  if (word[0] == '4' && word[1] == '0' && word[2] == 0) {
    bios_set_video_mode(1);
    dos_exit(0);
  }
  bios_set_video_mode(3);
  if (word[0] == '8' && word[1] == '0' && word[2] == 0) dos_exit(0);
  uint16_t ax = 0x1112, bx = 0;
  asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp"
               : "+a"(ax), "+b"(bx)
               :
               : "cx", "dx", "memory");
  dos_exit(0);
}
