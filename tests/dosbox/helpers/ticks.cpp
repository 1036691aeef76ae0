// TICKS: writes the BIOS tick count (0040:006Ch, 18.2 a second) and a
// line end to standard output, for timing runs inside one DOSBox session.
#include "tests/dosbox/helpers/helper.h"

extern "C" void program_main() {
  uint32_t ticks = 0;
  for (int i = 3; i >= 0; --i)
    ticks = ticks << 8 | pc_far_byte(0x40, static_cast<uint16_t>(0x6C + i));
  helper::put_number(1, ticks);
  helper::put(1, "\r\n");
  dos_exit(0);
}
