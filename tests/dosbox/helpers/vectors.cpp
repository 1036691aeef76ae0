// VECTORS: writes the interrupt vectors 00h, 04h and 24h, the cursor
// shape and the largest block of free DOS memory (in paragraphs, beside
// this program's own) to standard output, so that a test can compare them
// before and after a run of the tool.
#include "tests/dosbox/helpers/helper.h"

namespace {
void put_hex(uint16_t value) {
  char digits[5];
  for (int i = 0; i < 4; ++i) {
    uint8_t d = static_cast<uint8_t>((value >> (12 - 4 * i)) & 0xF);
    digits[i] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
  }
  digits[4] = 0;
  helper::put(1, digits);
}
}  // namespace

extern "C" void program_main() {
  const uint8_t numbers[3] = {0x00, 0x04, 0x24};
  const char* names[3] = {"00=", " 04=", " 24="};
  for (int i = 0; i < 3; ++i) {
    uint32_t v = dos_get_vector(numbers[i]);
    helper::put(1, names[i]);
    put_hex(static_cast<uint16_t>(v >> 16));
    helper::put(1, ":");
    put_hex(static_cast<uint16_t>(v));
  }
  uint8_t row, column;
  uint16_t shape;
  bios_get_cursor(bios_get_video_mode().page, &row, &column, &shape);
  helper::put(1, " cursor=");
  put_hex(shape);
  uint16_t largest;
  dos_resize_block(pc_image_paragraphs(), &largest);
  uint16_t ax = 0x4800, bx = 0xFFFF;  // 48h fails, and says what it has
  asm volatile("int $0x21" : "+a"(ax), "+b"(bx) : : "cc", "memory");
  helper::put(1, " free=");
  put_hex(bx);
  helper::put(1, "\r\n");
  dos_exit(0);
}
