// The line-end filter.
//
// It takes a whole block of channel 1's buffer at a time and stores the
// kept bytes straight into channel 2's buffer; the channel services make
// DOS see exactly what the byte-wise loop of end test, one-byte read and
// one-byte print would give.
#include "host/channels.h"
#include "tool/convert.h"

namespace {

enum : uint8_t { end_of_text = 26, line_feed = 10 };
enum : uint16_t { input_channel = 1, output_channel = 2 };

// Bytes looked at together: a group without a line feed, the common case in
// text, is copied whole.  Both loops over a group have a fixed count and no
// branch in them, so that the compiler can turn them into vector code.
enum : uint16_t { group = 16 };

// Drops the line feeds of one group; to must have room for a whole group.
uint8_t* drop_in_group(uint8_t* to, const uint8_t* from) {
  unsigned feeds = 0;
  for (uint16_t i = 0; i < group; ++i) feeds |= from[i] == line_feed;
  if (feeds == 0) {
    __builtin_memcpy(to, from, group);
    return to + group;
  }
  // Every byte is stored, and the next one goes over it when it was a
  // line feed: no branch on the data.
  for (uint16_t i = 0; i < group; ++i) {
    *to = from[i];
    to += from[i] != line_feed;
  }
  return to;
}

struct moved {
  const uint8_t* from;
  uint8_t* to;
};

// Copies [from, end) into [to, room_end) without line feeds, until the
// bytes or the room run out.  Long lines go by the machine's own search
// and copy (vector code on a host, string instructions on DOS, where a
// loop over bytes costs several instructions each); after a short line
// the groups take over until a group without a line feed shows a long
// one again.
moved drop_line_feeds(const uint8_t* from, const uint8_t* end, uint8_t* to,
                      const uint8_t* room_end) {
  for (;;) {
    uint16_t left = static_cast<uint16_t>(end - from);
    uint16_t room = static_cast<uint16_t>(room_end - to);
    uint16_t span = left < room ? left : room;
    const void* feed = __builtin_memchr(from, line_feed, span);
    uint16_t line = feed ? static_cast<uint16_t>(static_cast<const uint8_t*>(feed) - from) : span;
    __builtin_memcpy(to, from, line);
    to += line;
    from += line;
    if (line == span) return {from, to};
    ++from;  // the line feed
    if (line >= group) continue;
    while (end - from >= group && room_end - to >= group) {
      uint8_t* group_start = to;
      to = drop_in_group(to, from);
      from += group;
      if (to - group_start == group) break;
    }
  }
}

// The slow road, for an output channel that is not a disk file; returns
// the bytes put.
uint16_t put_without_line_feeds(const uint8_t* from, const uint8_t* end) {
  uint8_t kept[512];  // a span is never longer than a buffer
  moved m = drop_line_feeds(from, end, kept, kept + sizeof kept);
  uint16_t length = static_cast<uint16_t>(m.to - kept);
  if (length > 0) channel_put_span(output_channel, kept, length);
  return length;
}

}  // namespace

uint32_t line_end_filter() {
  uint32_t written = 0;
  for (;;) {
    const uint8_t* from;
    uint16_t count = channel_read_span(input_channel, &from);
    if (count == 0) return written;  // the end, or a 1Ah in a disk file
    // Only a character device delivers a 1Ah, a span of its own: it ends
    // the copy unwritten.
    if (count == 1 && from[0] == end_of_text) return written;
    const uint8_t* end = from + count;
    for (;;) {
      // The room is asked for only with a byte to store: a full buffer is
      // flushed by the byte that does not fit, not by a line feed.
      while (from < end && *from == line_feed) ++from;
      if (from == end) break;
      uint8_t* room;
      uint16_t space = channel_put_room(output_channel, &room);
      if (space == 0) {
        written += put_without_line_feeds(from, end);
        break;
      }
      moved m = drop_line_feeds(from, end, room, room + space);
      uint16_t taken = static_cast<uint16_t>(m.to - room);
      channel_put_taken(output_channel, taken);
      written += taken;
      from = m.from;
    }
  }
}
