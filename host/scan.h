// Byte searches over a buffer: the filter and the channels look for line
// feeds, carriage returns and end-of-text marks in every byte they move.
#ifndef KORVELT_HOST_SCAN_H
#define KORVELT_HOST_SCAN_H

#include <stdint.h>

// The first place in [from, to) holding a; to when there is none.
uint16_t find_byte(const uint8_t* bytes, uint16_t from, uint16_t to, uint8_t a);
// The place just after the last a in [0, count), or 0.
uint16_t after_last_byte(const uint8_t* bytes, uint16_t count, uint8_t a);

#endif
