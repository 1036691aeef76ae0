// The line-end filter.
//
// It takes whole spans of channel 1's buffer at a time instead of one byte
// per call; the channel services make DOS see exactly what the byte-wise
// loop of end test, one-byte read and one-byte print would give.
#include "host/channels.h"
#include "tool/convert.h"

namespace {

enum : uint8_t { end_of_text = 26, line_feed = 10 };
enum : uint16_t { input_channel = 1, output_channel = 2 };

// A machine word: 64 bits on the emulated PC's host, 32 on DOS.
typedef unsigned long word;
const word low_bits = ~word(0) / 0xFF;  // 01h in every byte
const word high_bits = low_bits * 0x80;

// High bit set in each byte of w that is zero; the lowest one is exact
// (a borrow can mark only bytes above a true zero).
word zero_bytes(word w) { return (w - low_bits) & ~w & high_bits; }

}  // namespace

// Copies each word to the kept bytes as it is tested: where a line feed
// or an end-of-text mark stands, the count moves only up to it and the
// bytes after it are overwritten by what follows.
void line_end_filter() {
  const word feeds = low_bits * line_feed;
  const word marks = low_bits * end_of_text;
  uint8_t kept[512 + sizeof(word)];  // a span is never longer than a buffer
  for (;;) {
    const uint8_t* bytes;
    uint16_t count = channel_read_span(input_channel, &bytes);
    if (count == 0) return;  // the end, or a 1Ah in a disk file
    uint16_t at = 0;
    uint16_t length = 0;
    bool mark = false;
    while (!mark && at < count) {
      if (at + sizeof(word) <= count) {
        word w;
        __builtin_memcpy(&w, bytes + at, sizeof w);
        __builtin_memcpy(kept + length, &w, sizeof w);
        word stops = zero_bytes(w ^ feeds) | zero_bytes(w ^ marks);
        if (!stops) {
          at = static_cast<uint16_t>(at + sizeof(word));
          length = static_cast<uint16_t>(length + sizeof(word));
          continue;
        }
        uint16_t k = static_cast<uint16_t>(__builtin_ctzl(stops) / 8);
        length = static_cast<uint16_t>(length + k);
        at = static_cast<uint16_t>(at + k);
      } else {
        uint8_t b = bytes[at];
        if (b != line_feed && b != end_of_text) {
          kept[length++] = b;
          ++at;
          continue;
        }
      }
      // Only a character device delivers a 1Ah: it ends the copy unwritten.
      if (bytes[at] == end_of_text) mark = true;
      ++at;  // past the line feed
    }
    if (length > 0) channel_put_span(output_channel, kept, length);
    if (mark) return;
  }
}
