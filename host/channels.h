// Sequential file channels, numbered 1 to 255.
#ifndef KORVELT_HOST_CHANNELS_H
#define KORVELT_HOST_CHANNELS_H

#include <stdint.h>

#include "host/failures.h"
#include "host/texts.h"
#include "platform/dos_errors.h"

enum mode_code : uint8_t { mode_input = 1, mode_output = 2 };

// The bytes that channels treat apart: a disk file ends at its first
// end-of-text mark, and a print line ends in a carriage return and a
// line feed.
enum : uint8_t { end_of_text = 0x1A, carriage_return = 0x0D, line_feed = 0x0A };

void open_channel(text name, uint16_t number, uint8_t mode);
void channel_print_text(uint16_t number, text value);
void channel_print_line(uint16_t number, text value);
text read_chars(int32_t count, uint16_t number);
int16_t at_end(uint16_t number);  // -1 true, 0 false
void close_channel(uint16_t number);
void close_all_channels();

// The failure that an input open refused with this DOS error raises.
failure input_open_failure(dos_error err);

// Raises 55 when a channel opened through DOS keeps this normalized name.
void open_name_check(text normalized);

// The line-end filter's copy: channel `from` into channel `to` as the get
// and put steps would take and give the bytes one by one, leaving out
// every byte `dropped`, until the end of `from` or a byte `stop` read from
// it, which is neither put nor, on a disk file, taken.  DOS sees the calls
// of that byte-wise loop; the bytes move a buffer at a time.  Returns how
// many bytes were put.
uint32_t channel_copy_without(uint16_t from, uint16_t to, uint8_t dropped, uint8_t stop);

#endif
