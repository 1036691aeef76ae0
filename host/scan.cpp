#include "host/scan.h"

#include <stddef.h>

// The machine's own memchr: string instructions on DOS, the C library's
// vector code on a host.
uint16_t find_byte(const uint8_t* bytes, uint16_t from, uint16_t to, uint8_t a) {
  if (from >= to) return to;
  const void* hit = __builtin_memchr(bytes + from, a, static_cast<size_t>(to - from));
  return hit ? static_cast<uint16_t>(static_cast<const uint8_t*>(hit) - bytes) : to;
}
