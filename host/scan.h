// Byte searches over a buffer: the channels look for end-of-text marks in
// every byte they deliver from a disk file.
#ifndef KORVELT_HOST_SCAN_H
#define KORVELT_HOST_SCAN_H

#include <stdint.h>

// The first place in [from, to) holding a; to when there is none.
uint16_t find_byte(const uint8_t* bytes, uint16_t from, uint16_t to, uint8_t a);

#endif
