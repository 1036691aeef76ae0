// The line-end filter.
//
// It takes a whole block of channel 1's buffer at a time and stores the
// kept bytes straight into channel 2's buffer; the channel services make
// DOS see exactly what the byte-wise loop of end test, one-byte read and
// one-byte print would give.
//
// Two roads drop the line feeds.  The line road finds each one with the
// machine's own search and moves the line before it with the machine's
// own copy: string instructions on DOS, vector code on a host, where a
// call per line is dear on lines of text.  The group road, taken only on
// a machine with a vector unit and while the lines are short, looks at
// 16 bytes at a time and has no branch on the data for a group with one
// line feed or none.
#include "host/channels.h"
#include "platform/pc.h"
#include "tool/convert.h"

namespace {

enum : uint16_t { input_channel = 1, output_channel = 2 };

enum : uint16_t { group = 16 };

struct moved {
  const uint8_t* from;
  uint8_t* to;
};

// ------------------------------------------------------------- line road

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

// Copies [from, end) into [to, room_end) without line feeds, until the
// bytes or the room run out.  Long lines go by the machine's own search
// and copy; after a short line the groups take over until a group without
// a line feed shows a long one again.
moved drop_by_lines(const uint8_t* from, const uint8_t* end, uint8_t* to, const uint8_t* room_end) {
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

// ------------------------------------------------------------ group road

// A group as one vector, and as the machine's own integers, in which its
// line feeds are gathered into one bit each.
typedef unsigned long word;
typedef uint8_t group_bytes __attribute__((vector_size(group)));
typedef word group_words __attribute__((vector_size(group)));
enum : uint16_t { word_bytes = sizeof(word), words_in_group = group / word_bytes };

// The low bit of every byte of a word, and the multiplier that gathers
// those bits into the product's top byte, the first byte's bit lowest.
constexpr word low_bits() {
  word w = 0;
  for (uint16_t i = 0; i < word_bytes; ++i) w |= word(1) << (8 * i);
  return w;
}
constexpr word gather_bits() {
  word w = 0;
  for (uint16_t i = 0; i < word_bytes; ++i) w |= word(1) << (8 * word_bytes - 8 - 7 * i);
  return w;
}

// One bit for each line feed among the group's bytes, the first lowest.
uint32_t feed_marks(const group_bytes& bytes) {
  const group_bytes feeds = group_bytes{} + static_cast<uint8_t>(line_feed);
  group_words hits = reinterpret_cast<group_words>(bytes == feeds);
  uint32_t marks = 0;
  for (uint16_t i = 0; i < words_in_group; ++i) {
    word bits = ((hits[i] & low_bits()) * gather_bits()) >> (8 * word_bytes - 8);
    marks |= static_cast<uint32_t>(bits) << (i * word_bytes);
  }
  return marks;
}

// Copies [from, end) into [to, room_end) without line feeds, until the
// bytes or the room run out.  A group is stored whole, and then, for each
// line feed in it, the bytes after the feed once more, one place further
// down.  With one line feed or none that is one such store (past the group
// when there is none) and no branch.  The stores reach a group and a byte
// past the group in hand, so the groups stop short of either end, and
// the last groups without a line feed and single bytes finish the span.
moved drop_by_groups(const uint8_t* from, const uint8_t* end, uint8_t* to,
                     const uint8_t* room_end) {
  while (end - from > 2 * group && room_end - to >= 2 * group) {
    group_bytes bytes;
    __builtin_memcpy(&bytes, from, group);
    __builtin_memcpy(to, &bytes, group);
    uint32_t marks = feed_marks(bytes);
    if ((marks & (marks - 1)) == 0) {
      uint16_t at = static_cast<uint16_t>(__builtin_ctz(marks | 1U << group));
      __builtin_memcpy(to + at, from + at + 1, group);
      to += group - (marks != 0);
    } else {
      uint16_t dropped = 0;
      do {
        uint16_t at = static_cast<uint16_t>(__builtin_ctz(marks));
        __builtin_memcpy(to + at - dropped, from + at + 1, group);
        ++dropped;
        marks &= marks - 1;
      } while (marks != 0);
      to += group - dropped;
    }
    from += group;
  }
  while (end - from >= group && room_end - to >= group) {
    group_bytes bytes;
    __builtin_memcpy(&bytes, from, group);
    if (feed_marks(bytes) != 0) break;
    __builtin_memcpy(to, &bytes, group);
    from += group;
    to += group;
  }
  while (from < end && to < room_end) {
    *to = *from;
    to += *from != line_feed;
    ++from;
  }
  return {from, to};
}

// Lines shorter than this on average, judged by the last stretch, take
// the group road.
enum : uint16_t { short_line = 128, judged_stretch = 256 };

moved drop_line_feeds(const uint8_t* from, const uint8_t* end, uint8_t* to, const uint8_t* room_end,
                      bool by_groups) {
  return by_groups ? drop_by_groups(from, end, to, room_end)
                   : drop_by_lines(from, end, to, room_end);
}

// The slow road, for an output channel that is not a disk file; returns
// the bytes put.
uint16_t put_without_line_feeds(const uint8_t* from, const uint8_t* end) {
  uint8_t kept[512];  // a span is never longer than a buffer
  moved m = drop_by_lines(from, end, kept, kept + sizeof kept);
  uint16_t length = static_cast<uint16_t>(m.to - kept);
  if (length > 0) channel_put_span(output_channel, kept, length);
  return length;
}

}  // namespace

uint32_t line_end_filter() {
  uint32_t written = 0;
  bool vectors = pc_vector_unit();
  bool by_groups = false;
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
      moved m = drop_line_feeds(from, end, room, room + space, by_groups);
      uint16_t taken = static_cast<uint16_t>(m.to - room);
      channel_put_taken(output_channel, taken);
      written += taken;
      // A stretch cut short by the room says little about the lines.
      uint16_t looked_at = static_cast<uint16_t>(m.from - from);
      uint16_t feeds = static_cast<uint16_t>(looked_at - taken);
      if (looked_at >= judged_stretch)
        by_groups = vectors && uint32_t(feeds) * short_line > looked_at;
      from = m.from;
    }
  }
}
