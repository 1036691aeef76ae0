// FONT8: loads the 8x8 font into the text mode (int 10h 1112h), which
// gives 50 rows on VGA and 43 on EGA, for the tests of taller screens.
#include "tests/dosbox/helpers/helper.h"

extern "C" void program_main() {
  bios_set_video_mode(3);
  uint16_t ax = 0x1112, bx = 0;
  asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp" : "+a"(ax), "+b"(bx) : : "cx", "dx", "memory");
  dos_exit(0);
}

extern "C" uint8_t host_critical_error(uint8_t, uint8_t, uint16_t) { return 3; }
extern "C" void host_divide_error() {}
extern "C" void host_overflow() {}
