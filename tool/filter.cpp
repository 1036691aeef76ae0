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

}  // namespace

void line_end_filter() {
  // A span is never longer than a transfer buffer.
  uint8_t kept[512];
  for (;;) {
    const uint8_t* bytes;
    uint16_t count = channel_read_span(input_channel, &bytes);
    if (count == 0) return;  // the end, or a 1Ah in a disk file
    uint16_t length = 0;
    bool stop = false;
    for (uint16_t i = 0; i < count; ++i) {
      uint8_t b = bytes[i];
      // A character device delivers 1Ah as data; it ends the copy unwritten.
      if (b == end_of_text) {
        stop = true;
        break;
      }
      kept[length] = b;
      length = static_cast<uint16_t>(length + (b != line_feed));
    }
    if (length > 0) channel_put_span(output_channel, kept, length);
    if (stop) return;
  }
}
