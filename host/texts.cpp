// The text store.
//
// One fixed region: kept texts grow from its bottom up to the statement
// mark, the temporaries of the statement under way grow from its top down.
// Keeping a text copies it to the mark without moving any temporary, so
// every text the statement still holds stays valid.  Each text is preceded
// by its length, which lets the check walk both ends and find damage.
#include "host/texts.h"

#include "host/bytes.h"
#include "host/trap.h"

namespace {

enum : uint16_t { guard_word = 0x5AA5, header = 2 };

struct text_store {
  uint16_t guard_low;
  uint8_t bytes[text_store_size];
  uint16_t guard_high;
};

// Zero-initialized, so that it costs the .COM file nothing; the start-up
// sets the guards (texts_reset).
text_store store = {};
uint16_t mark = 0;               // top of the kept texts
uint16_t low = text_store_size;  // bottom of the temporaries

const uint8_t nothing[1] = {0};

[[noreturn]] void corrupt() { raise_failure(failure::fatal_string_space_corrupt); }

// A length header is stored unaligned, byte by byte.
uint16_t length_at(uint16_t at) {
  return static_cast<uint16_t>(store.bytes[at] | (store.bytes[at + 1] << 8));
}

void set_length_at(uint16_t at, uint16_t length) {
  store.bytes[at] = static_cast<uint8_t>(length);
  store.bytes[at + 1] = static_cast<uint8_t>(length >> 8);
}

void check_bounds() {
  if (store.guard_low != guard_word || store.guard_high != guard_word || mark > low ||
      low > text_store_size)
    corrupt();
}

// Walks the blocks from..to; true when they end exactly at to.
bool blocks_fit(uint16_t from, uint16_t to) {
  uint16_t at = from;
  while (at < to) {
    if (to - at < header) return false;
    uint16_t length = length_at(at);
    if (length == 0 || length > to - at - header) return false;
    at = static_cast<uint16_t>(at + header + length);
  }
  return at == to;
}

// Raises 7 when the free middle of the store cannot take a text of length.
void need_room(uint16_t length) {
  if (low - mark < header || length > low - mark - header) raise_failure(failure::out_of_memory);
}

}  // namespace

void texts_reset() {
  store.guard_low = guard_word;
  store.guard_high = guard_word;
  mark = 0;
  low = text_store_size;
}

void texts_discard_temporaries() { low = text_store_size; }

void text_store_check() {
  check_bounds();
  if (!blocks_fit(0, mark) || !blocks_fit(low, text_store_size)) corrupt();
}

namespace {

text text_new_within(uint16_t length, uint8_t** fill) {
  check_bounds();
  if (length == 0) {
    *fill = const_cast<uint8_t*>(nothing);
    return text{nothing, 0};
  }
  need_room(length);
  low = static_cast<uint16_t>(low - header - length);
  set_length_at(low, length);
  uint8_t* bytes = store.bytes + low + header;
  *fill = bytes;
  return text{bytes, length};
}

}  // namespace

text text_new(uint16_t length, uint8_t** fill) {
  return as_service(__builtin_return_address(0), text_new_within, length, fill);
}

namespace {

text text_join_within(text a, text b) {
  if (static_cast<uint32_t>(a.length) + b.length > text_store_size)
    raise_failure(failure::out_of_memory);
  uint8_t* fill;
  text joined = text_new(static_cast<uint16_t>(a.length + b.length), &fill);
  copy_bytes(fill, a.bytes, a.length);
  copy_bytes(fill + a.length, b.bytes, b.length);
  return joined;
}

}  // namespace

text text_join(text a, text b) {
  return as_service(__builtin_return_address(0), text_join_within, a, b);
}

text text_byte(uint8_t byte) {
  uint8_t* fill;
  text one = text_new(1, &fill);
  fill[0] = byte;
  return one;
}

bool text_equal(text a, text b) {
  if (a.length != b.length) return false;
  for (uint16_t i = 0; i < a.length; ++i)
    if (a.bytes[i] != b.bytes[i]) return false;
  return true;
}

uint16_t text_find(text haystack, text needle) {
  if (needle.length == 0 || needle.length > haystack.length) return 0;
  uint16_t last = static_cast<uint16_t>(haystack.length - needle.length);
  for (uint16_t at = 0; at <= last; ++at) {
    uint16_t i = 0;
    while (i < needle.length && haystack.bytes[at + i] == needle.bytes[i]) ++i;
    if (i == needle.length) return static_cast<uint16_t>(at + 1);
  }
  return 0;
}

namespace {

text text_keep_within(text value) {
  check_bounds();
  if (value.length == 0) return text{nothing, 0};
  need_room(value.length);
  set_length_at(mark, value.length);
  uint8_t* bytes = store.bytes + mark + header;
  // The value is a temporary above low or lies outside the store: the
  // bytes between mark and low are free, so nothing overlaps.
  copy_bytes(bytes, value.bytes, value.length);
  mark = static_cast<uint16_t>(mark + header + value.length);
  return text{bytes, value.length};
}

}  // namespace

text text_keep(text value) {
  return as_service(__builtin_return_address(0), text_keep_within, value);
}

namespace {

void end_statement_within() {
  text_store_check();
  low = text_store_size;
}

}  // namespace

void end_statement() { as_service(__builtin_return_address(0), end_statement_within); }
