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

// The bytes are tested a chunk at a time: sixteen with SSE2 on a 64-bit
// host, otherwise a machine word (32 bits on DOS).
#if defined(__SSE2__) && defined(__x86_64__)
typedef char chunk_bytes __attribute__((vector_size(16)));
typedef uint32_t stop_set;
enum : uint16_t { chunk = 16 };

// Bit i is set when byte i is a line feed or an end-of-text mark.
stop_set stops_in(const uint8_t* bytes) {
  chunk_bytes c;
  __builtin_memcpy(&c, bytes, sizeof c);
  chunk_bytes hits = (chunk_bytes)((c == char(line_feed)) | (c == char(end_of_text)));
  return static_cast<stop_set>(__builtin_ia32_pmovmskb128(hits));
}

uint16_t first_stop(stop_set stops) { return static_cast<uint16_t>(__builtin_ctz(stops)); }
#else
typedef unsigned long stop_set;
enum : uint16_t { chunk = sizeof(stop_set) };
const stop_set low_bits = ~stop_set(0) / 0xFF;  // 01h in every byte
const stop_set high_bits = low_bits * 0x80;

// High bit set in each byte of w that is zero; the lowest one is exact
// (a borrow can mark only bytes above a true zero).
stop_set zero_bytes(stop_set w) { return (w - low_bits) & ~w & high_bits; }

stop_set stops_in(const uint8_t* bytes) {
  stop_set w;
  __builtin_memcpy(&w, bytes, sizeof w);
  return zero_bytes(w ^ (low_bits * line_feed)) | zero_bytes(w ^ (low_bits * end_of_text));
}

uint16_t first_stop(stop_set stops) { return static_cast<uint16_t>(__builtin_ctzl(stops) / 8); }
#endif

}  // namespace

// Copies each chunk to the kept bytes as it is tested: where a line feed
// or an end-of-text mark stands, the count moves only up to it and the
// bytes after it are overwritten by what follows.
void line_end_filter() {
  uint8_t kept[512 + chunk];  // a span is never longer than a buffer
  for (;;) {
    const uint8_t* bytes;
    uint16_t count = channel_read_span(input_channel, &bytes);
    if (count == 0) return;  // the end, or a 1Ah in a disk file
    uint16_t at = 0;
    uint16_t length = 0;
    bool mark = false;
    while (!mark && at < count) {
      if (at + chunk <= count) {
        __builtin_memcpy(kept + length, bytes + at, chunk);
        stop_set stops = stops_in(bytes + at);
        if (!stops) {
          at = static_cast<uint16_t>(at + chunk);
          length = static_cast<uint16_t>(length + chunk);
          continue;
        }
        uint16_t k = first_stop(stops);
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
