// The line-end filter's inner loop on DOS: string instructions, one
// repne scasb to bound the bytes by the stop byte, then one repne scasb
// and one rep movsb a line.
#include "platform/pc.h"

namespace {

// The bytes before the first `value` among `count` at `bytes`; `count`
// when there is none.  The counts are 32-bit: the string instructions
// take ECX whatever the address size.
uint16_t bytes_before(const uint8_t* bytes, uint16_t count, uint8_t value) {
  if (count == 0) return 0;
  const uint8_t* at = bytes;
  uint32_t left = count;
  bool found;
  asm("cld\n\trepne scasb"
      : "+D"(at), "+c"(left), "=@ccz"(found)
      : "a"(value), "m"(*reinterpret_cast<const uint8_t(*)[0xFFFF]>(bytes)));
  return found ? static_cast<uint16_t>(at - bytes - 1) : count;
}

// The asm writes through to, which clang-tidy cannot see.
void move_bytes(uint8_t* to,  // NOLINT(readability-non-const-parameter)
                const uint8_t* from, uint16_t count) {
  uint32_t left = count;
  asm volatile("cld\n\trep movsb" : "+D"(to), "+S"(from), "+c"(left) : : "memory");
}

}  // namespace

uint16_t pc_copy_without(uint8_t* to, uint16_t room, const uint8_t* from, uint16_t count,
                         uint8_t dropped, uint8_t stop, uint16_t* kept) {
  const uint8_t* start = from;
  const uint8_t* end = from + bytes_before(from, count, stop);
  uint8_t* to_start = to;
  uint8_t* room_end = to + room;
  while (from < end && to < room_end) {
    uint16_t left = static_cast<uint16_t>(end - from);
    uint16_t space = static_cast<uint16_t>(room_end - to);
    uint16_t span = left < space ? left : space;
    uint16_t line = bytes_before(from, span, dropped);
    move_bytes(to, from, line);
    to += line;
    from += line;
    if (line < span) ++from;  // the dropped byte
  }
  *kept = static_cast<uint16_t>(to - to_start);
  return static_cast<uint16_t>(from - start);
}
