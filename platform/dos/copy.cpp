// The line-end filter's inner loop on DOS: string instructions.  A part of
// the bytes that is sure to be passed is bounded by the stop byte with one
// repne scasb, then each line of it is found by one repne scasb and moved
// by rep movsd, the last bytes by rep movsb.  A repeated string step costs
// about what one plain instruction does, and movsd moves four bytes a
// step, so the per-line work is stored_count to a few instructions.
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

// Moves the bytes from `from` up to `end` to `to` without the bytes
// `dropped`, a line at a time; returns where the next byte goes.  The
// asm writes through `to`, which clang-tidy cannot see.
uint8_t* move_lines(uint8_t* to,  // NOLINT(readability-non-const-parameter)
                    const uint8_t* from, const uint8_t* end, uint8_t dropped) {
  uint32_t ax = dropped;  // AL: the byte dropped
  asm volatile(
      "cld\n"
      "1:\tmovl %[end], %%ecx\n\t"
      "subl %%esi, %%ecx\n\t"
      "jz 2f\n\t"
      "movl %%esi, %%edi\n\t"
      "repne scasb\n\t"  // EDI: past the dropped byte, or at the end
      "setz %%ah\n\t"    // AH: 1 when a dropped byte ends the line
      "movl %%edi, %%ecx\n\t"
      "subl %%esi, %%ecx\n\t"
      "movzbl %%ah, %%edi\n\t"
      "subl %%edi, %%ecx\n\t"  // ECX: the line without that byte
      "movl %%edx, %%edi\n\t"
      "pushl %%ecx\n\t"
      "shrl $2, %%ecx\n\t"
      "rep movsl\n\t"
      "popl %%ecx\n\t"
      "andl $3, %%ecx\n\t"
      "rep movsb\n\t"
      "movl %%edi, %%edx\n\t"
      "movzbl %%ah, %%ecx\n\t"
      "addl %%ecx, %%esi\n\t"  // past the dropped byte
      "jmp 1b\n"
      "2:"
      : "+d"(to), "+S"(from), "+a"(ax)
      : [end] "b"(end)
      : "ecx", "edi", "cc", "memory");
  return to;
}

}  // namespace

uint16_t pc_copy_without(uint8_t* to, uint16_t room, const uint8_t* from, uint16_t count,
                         uint8_t dropped, uint8_t stop, uint16_t* stored_count) {
  const uint8_t* start = from;
  uint8_t* out = to;
  uint16_t space = room;
  // Every byte before the next `space` ones is passed, stored_count or dropped, so
  // none of them is searched for the stop byte twice.
  for (;;) {
    uint16_t part = count < space ? count : space;
    if (part == 0) break;
    uint16_t clear = bytes_before(from, part, stop);
    uint8_t* moved = move_lines(out, from, from + clear, dropped);
    from += clear;
    count = static_cast<uint16_t>(count - clear);
    space = static_cast<uint16_t>(space - (moved - out));
    out = moved;
    if (clear < part) break;  // the stop byte is next
  }
  *stored_count = static_cast<uint16_t>(out - to);
  return static_cast<uint16_t>(from - start);
}
