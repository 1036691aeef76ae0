// The line-end filter: the target's bytes into the converted file without
// its line feeds, up to the end-of-text mark.  On a disk file the channel
// ends there itself; from a character device the mark is data that DOS
// delivers, and the copy stops at it unwritten.  The channel services move
// the bytes a buffer at a time, and DOS sees the calls of the byte-wise
// loop of end test, one-byte read and one-byte print.
#include "host/channels.h"
#include "tool/convert.h"

namespace {

enum : uint16_t { input_channel = 1, output_channel = 2 };

}  // namespace

uint32_t line_end_filter() {
  return channel_copy_without(input_channel, output_channel, line_feed, end_of_text);
}
