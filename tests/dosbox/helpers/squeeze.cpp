// SQUEEZE N: leaves only about N paragraphs (hexadecimal) of DOS memory
// free, runs KORVELT.COM in it with an empty command tail, and writes
// "rc=" and the return code DOS reports for it.
#include "tests/dosbox/helpers/helper.h"

namespace {

uint16_t parse_hex(const char* s) {
  uint16_t value = 0;
  for (; *s; ++s) {
    char c = *s;
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c - 'a' + 10;
    value = static_cast<uint16_t>(value << 4 | d);
  }
  return value;
}

// 48h: on failure, the largest block DOS has.
uint16_t allocate(uint16_t paragraphs, uint16_t* largest) {
  uint16_t ax = 0x4800, bx = paragraphs;
  bool failed;
  asm volatile("int $0x21" : "+a"(ax), "+b"(bx), "=@ccc"(failed) : : "memory");
  *largest = bx;
  return failed ? ax : 0;
}

}  // namespace

extern "C" void program_main() {
  char word[64];
  helper::tail_word(word);
  uint16_t leave = parse_hex(word);
  uint16_t largest;
  dos_resize_block(pc_image_paragraphs(), &largest);
  allocate(0xFFFF, &largest);
  // One paragraph more for the block's own header.
  if (largest > leave + 1) allocate(static_cast<uint16_t>(largest - leave - 1), &largest);

  static const uint8_t tail[2] = {0, 0x0D};
  helper::run_and_report("KORVELT.COM", tail);
}
