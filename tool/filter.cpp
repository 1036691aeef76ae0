// The line-end filter.
//
// It takes a whole block of channel 1's buffer at a time and stores the
// kept bytes straight into channel 2's buffer; the channel services make
// DOS see exactly what the byte-wise loop of end test, one-byte read and
// one-byte print would give.  The machine drops the line feeds and stops
// at the end-of-text mark, in its own fastest way (pc_copy_without).
#include "host/channels.h"
#include "platform/pc.h"
#include "tool/convert.h"

namespace {

enum : uint16_t { input_channel = 1, output_channel = 2 };

// The slow road, for an output channel that is not a disk file; returns
// the bytes passed, *kept the bytes put.
uint16_t put_without_line_feeds(const uint8_t* from, uint16_t count, uint16_t* kept) {
  uint8_t bytes[512];  // a span is never longer than a buffer
  uint16_t passed = pc_copy_without(bytes, sizeof bytes, from, count, line_feed, end_of_text, kept);
  if (*kept > 0) channel_put_span(output_channel, bytes, *kept);
  return passed;
}

}  // namespace

uint32_t line_end_filter() {
  uint32_t written = 0;
  for (;;) {
    const uint8_t* from;
    uint16_t count = channel_read_span(input_channel, &from);
    if (count == 0) return written;  // the end
    uint16_t passed = 0;
    for (;;) {
      // The room is asked for only with a byte to store: a full buffer is
      // flushed by the byte that does not fit, not by a line feed.
      while (passed < count && from[passed] == line_feed) ++passed;
      if (passed == count) break;
      // The end-of-text mark ends the copy unwritten: on a disk file it is
      // the end, from a character device it is the last byte read.
      if (from[passed] == end_of_text) {
        channel_read_taken(input_channel, passed);
        return written;
      }
      uint16_t left = static_cast<uint16_t>(count - passed);
      uint8_t* room;
      uint16_t space = channel_put_room(output_channel, &room);
      uint16_t kept;
      if (space == 0) {
        passed = static_cast<uint16_t>(passed + put_without_line_feeds(from + passed, left, &kept));
      } else {
        passed = static_cast<uint16_t>(passed + pc_copy_without(room, space, from + passed, left,
                                                                line_feed, end_of_text, &kept));
        channel_put_taken(output_channel, kept);
      }
      written += kept;
    }
    channel_read_taken(input_channel, count);
  }
}
