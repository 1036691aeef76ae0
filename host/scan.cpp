#include "host/scan.h"

#include <stddef.h>

namespace {

typedef unsigned long word;             // 32 bits on DOS, 64 on a 64-bit host
const word low_bits = ~word(0) / 0xFF;  // 01h in every byte
const word high_bits = low_bits * 0x80;

// Nonzero when some byte of w is zero.  The marks may be inexact above a
// true zero byte, so a hit is settled byte by byte.
word has_zero(word w) { return (w - low_bits) & ~w & high_bits; }

}  // namespace

// The machine's own memchr: string instructions on DOS, the C library's
// vector code on a host.
uint16_t find_byte(const uint8_t* bytes, uint16_t from, uint16_t to, uint8_t a) {
  if (from >= to) return to;
  const void* hit = __builtin_memchr(bytes + from, a, static_cast<size_t>(to - from));
  return hit ? static_cast<uint16_t>(static_cast<const uint8_t*>(hit) - bytes) : to;
}

uint16_t after_last_byte(const uint8_t* bytes, uint16_t count, uint8_t a) {
  const word pattern = low_bits * a;
  uint16_t end = count;
  for (; end >= sizeof(word); end = static_cast<uint16_t>(end - sizeof(word))) {
    word w;
    __builtin_memcpy(&w, bytes + end - sizeof(word), sizeof w);
    if (has_zero(w ^ pattern)) break;
  }
  while (end > 0 && bytes[end - 1] != a) --end;
  return end;
}
