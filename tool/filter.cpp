// The line-end filter.
//
// It takes whole spans of channel 1's buffer at a time instead of one byte
// per call; the channel services make DOS see exactly what the byte-wise
// loop of end test, one-byte read and one-byte print would give.
#include "host/channels.h"
#include "host/scan.h"
#include "tool/convert.h"

namespace {

enum : uint8_t { end_of_text = 26, line_feed = 10 };
enum : uint16_t { input_channel = 1, output_channel = 2 };

}  // namespace

uint32_t line_end_filter() {
  uint8_t kept[512];  // a span is never longer than a buffer
  uint32_t written = 0;
  for (;;) {
    const uint8_t* bytes;
    uint16_t count = channel_read_span(input_channel, &bytes);
    if (count == 0) return written;  // the end, or a 1Ah in a disk file
    // Only a character device delivers a 1Ah, a span of its own: it ends
    // the copy unwritten.
    if (count == 1 && bytes[0] == end_of_text) return written;
    uint16_t length = 0;
    for (uint16_t at = 0; at < count;) {
      uint16_t stop = find_byte(bytes, at, count, line_feed);
      __builtin_memcpy(kept + length, bytes + at, stop - at);
      length = static_cast<uint16_t>(length + (stop - at));
      at = static_cast<uint16_t>(stop + 1);  // past the line feed
    }
    if (length > 0) channel_put_span(output_channel, kept, length);
    written += length;
  }
}
