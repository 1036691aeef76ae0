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

// Span access for the line-end filter: what DOS sees is what the byte-wise
// get and put steps give.
//
// Shows the bytes that the get steps would meet next, up to the end of what
// the last DOS read placed in the buffer; reads from DOS when the buffer is
// spent.  Returns 0 exactly at the end.  Nothing is delivered until
// channel_read_taken says so.  On a disk file a span may hold a 1Ah, where
// the get step meets the end: the reader takes no byte from there on.  A DOS
// character device shows one byte a span, a 1Ah too.  The bytes stay valid
// until the next call on the channel.
uint16_t channel_read_span(uint16_t number, const uint8_t** bytes);
// Delivers the first count bytes of the span shown last; on a disk file a
// 1Ah next is the end.
void channel_read_taken(uint16_t number, uint16_t count);
// The put step for each byte, with the buffer's flushes where they fall.
void channel_put_span(uint16_t number, const uint8_t* bytes, uint16_t count);
// The put steps done in place on a disk file: the free part of the output
// buffer, flushed first when it is full, as the put step of the next byte
// would; so ask only with a byte to store.  0 on a channel that is not a
// disk file: that takes its bytes through channel_put_span.
uint16_t channel_put_room(uint16_t number, uint8_t** room);
// Counts the first count bytes of the room as put.
void channel_put_taken(uint16_t number, uint16_t count);

#endif
