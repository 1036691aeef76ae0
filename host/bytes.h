// Byte helpers that the host services share: DOS names are upper-cased
// ASCII with "\" or "/" between their parts, and texts are moved byte by
// byte.
#ifndef KORVELT_HOST_BYTES_H
#define KORVELT_HOST_BYTES_H

#include <stdint.h>

// Upper-cases a-z only: DOS leaves every other byte of a name as it is.
inline uint8_t upper_case(uint8_t c) {
  return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 0x20) : c;
}

inline bool is_separator(uint8_t c) { return c == '\\' || c == '/'; }

// The machine's own memcpy: string instructions on DOS.
// An empty text may have no bytes at all, so nothing is read for it.
inline void copy_bytes(uint8_t* to, const uint8_t* from, uint16_t count) {
  if (count != 0) __builtin_memcpy(to, from, count);
}

#endif
