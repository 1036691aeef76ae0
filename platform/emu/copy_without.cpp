// pc_copy_without on the host: the line-end filter's inner loop by the
// fastest method the processor has.  The method is picked at the first
// call from what the processor reports (and what the kernel lets it use),
// as the C library picks its memchr; tests may force another one.
//
//   compress  64 bytes a step: one compare and one compress instruction
//             (AVX-512 VBMI2), masked loads and stores at the edges
//   shuffle   16 bytes a step: a group without the dropped byte is stored
//             whole, one with it is packed by a byte shuffle (SSSE3) from
//             a table, one half at a time
//   plain     a byte a step, every byte stored and the next one put over
//             a dropped one: no branch on the data
#include "platform/emu/copy_without.h"

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>

#include "platform/pc.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KORVELT_X86 1
#endif

namespace {

using copy_function = uint16_t (*)(uint8_t* to, uint16_t room, const uint8_t* from, uint16_t count,
                                   uint8_t dropped, uint8_t stop, uint16_t* stored_count);

uint16_t copy_plain(uint8_t* to, uint16_t room, const uint8_t* from, uint16_t count,
                    uint8_t dropped, uint8_t stop, uint16_t* stored_count) {
  uint16_t passed = 0;
  uint16_t stored = 0;
  while (passed < count && stored < room) {
    uint8_t b = from[passed];
    if (b == stop) break;
    to[stored] = b;
    stored = static_cast<uint16_t>(stored + (b != dropped));
    ++passed;
  }
  *stored_count = stored;
  return passed;
}

#ifdef KORVELT_X86

// For each set of marked places among 8 bytes: the shuffle that packs the
// unmarked bytes to the front, and how many there are.
struct pack_table {
  uint8_t order[256][8];
  uint8_t stored_count[256];
};

constexpr pack_table make_pack_table() {
  pack_table t{};
  for (int marks = 0; marks < 256; ++marks) {
    int n = 0;
    for (int i = 0; i < 8; ++i)
      if (!(marks & (1 << i))) t.order[marks][n++] = static_cast<uint8_t>(i);
    t.stored_count[marks] = static_cast<uint8_t>(n);
    for (int i = n; i < 8; ++i) t.order[marks][i] = 0x80;
  }
  return t;
}

alignas(64) constexpr pack_table packing = make_pack_table();

// Stores the 16 bytes of v without those marked, packed from `to` on;
// writes 16 bytes however many it keeps.  Returns how many it stored_count.
__attribute__((target("ssse3"))) unsigned pack_group(uint8_t* to, __m128i v, unsigned marks) {
  unsigned lo = marks & 0xFF;
  unsigned hi = marks >> 8;
  __m128i low =
      _mm_shuffle_epi8(v, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(packing.order[lo])));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(to), low);
  unsigned n = packing.stored_count[lo];
  __m128i high = _mm_shuffle_epi8(
      _mm_srli_si128(v, 8), _mm_loadl_epi64(reinterpret_cast<const __m128i*>(packing.order[hi])));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(to + n), high);
  return n + packing.stored_count[hi];
}

__attribute__((target("ssse3"))) uint16_t copy_shuffle(uint8_t* to, uint16_t room,
                                                       const uint8_t* from, uint16_t count,
                                                       uint8_t dropped, uint8_t stop,
                                                       uint16_t* stored_count) {
  enum : unsigned { group = 16 };
  const __m128i drop = _mm_set1_epi8(static_cast<char>(dropped));
  const __m128i halt = _mm_set1_epi8(static_cast<char>(stop));
  unsigned passed = 0;
  unsigned stored = 0;
  for (;;) {
    unsigned left = count - passed;
    if (room - stored < group) break;
    // The last bytes as the last 16 of the block, those passed already
    // counted as dropped.
    unsigned at = passed;
    unsigned done = 0;
    if (left < group) {
      if (left == 0 || count < group) break;
      at = count - group;
      done = group - left;
    }
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
    unsigned halts = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, halt))) >> done;
    if (halts != 0) break;
    unsigned marks = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, drop)));
    marks |= (1U << done) - 1;
    if (marks == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + stored), v);
      stored += group;
    } else {
      stored += pack_group(to + stored, v, marks);
    }
    passed = at + group;
  }
  uint16_t rest = 0;
  passed += copy_plain(to + stored, static_cast<uint16_t>(room - stored), from + passed,
                       static_cast<uint16_t>(count - passed), dropped, stop, &rest);
  *stored_count = static_cast<uint16_t>(stored + rest);
  return static_cast<uint16_t>(passed);
}

#define COMPRESS_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt")))

// The first n places of a group.
COMPRESS_TARGET inline uint64_t first_places(unsigned n) { return _bzhi_u64(~0ULL, n); }

COMPRESS_TARGET uint16_t copy_compress(uint8_t* to, uint16_t room, const uint8_t* from,
                                       uint16_t count, uint8_t dropped, uint8_t stop,
                                       uint16_t* stored_count) {
  enum : unsigned { group = 64 };
  const __m512i drop = _mm512_set1_epi8(static_cast<char>(dropped));
  const __m512i halt = _mm512_set1_epi8(static_cast<char>(stop));
  unsigned passed = 0;
  unsigned stored = 0;
  // Whole groups with room for a whole group: a plain store.
  while (count - passed >= group && room - stored >= group) {
    __m512i v = _mm512_loadu_si512(from + passed);
    if (_mm512_cmpeq_epi8_mask(v, halt)) break;
    __mmask64 keep = _mm512_cmpneq_epi8_mask(v, drop);
    _mm512_storeu_si512(to + stored, _mm512_maskz_compress_epi8(keep, v));
    stored += static_cast<unsigned>(_mm_popcnt_u64(keep));
    passed += group;
  }
  // The edges: the stop byte, the end of the bytes, the end of the room.
  while (passed < count && stored < room) {
    unsigned n = count - passed < group ? count - passed : group;
    uint64_t places = first_places(n);
    __m512i v = _mm512_maskz_loadu_epi8(places, from + passed);
    uint64_t halts = _mm512_mask_cmpeq_epi8_mask(places, v, halt);
    bool last = halts != 0;
    if (last) {
      n = static_cast<unsigned>(_tzcnt_u64(halts));
      places = first_places(n);
    }
    uint64_t keep = _mm512_mask_cmpneq_epi8_mask(places, v, drop);
    unsigned space = room - stored;
    unsigned got = static_cast<unsigned>(_mm_popcnt_u64(keep));
    if (got >= space) {
      // The room ends inside this group: up to its last byte stored.
      uint64_t end_mark = _pdep_u64(1ULL << (space - 1), keep);
      n = static_cast<unsigned>(_tzcnt_u64(end_mark)) + 1;
      keep &= first_places(n);
      got = space;
    }
    _mm512_mask_storeu_epi8(to + stored, first_places(got), _mm512_maskz_compress_epi8(keep, v));
    stored += got;
    passed += n;
    if (last) break;
  }
  *stored_count = static_cast<uint16_t>(stored);
  return static_cast<uint16_t>(passed);
}

#endif

bool processor_reports(emu::copy_method method) {
  switch (method) {
    case emu::copy_method::plain:
      return true;
#ifdef KORVELT_X86
    case emu::copy_method::shuffle:
      return __builtin_cpu_supports("ssse3");
    case emu::copy_method::compress:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi") &&
             __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
#endif
    default:
      return false;
  }
}

copy_function code_of(emu::copy_method method) {
  switch (method) {
#ifdef KORVELT_X86
    case emu::copy_method::shuffle:
      return copy_shuffle;
    case emu::copy_method::compress:
      return copy_compress;
#endif
    default:
      return copy_plain;
  }
}

uint16_t first_call(uint8_t* to, uint16_t room, const uint8_t* from, uint16_t count,
                    uint8_t dropped, uint8_t stop, uint16_t* stored_count);

// Constant-initialized: the first call picks.
copy_function g_copy_function = first_call;

uint16_t first_call(uint8_t* to, uint16_t room, const uint8_t* from, uint16_t count,
                    uint8_t dropped, uint8_t stop, uint16_t* stored_count) {
  emu::detail::use_method(emu::detail::fastest_method());
  return g_copy_function(to, room, from, count, dropped, stop, stored_count);
}

}  // namespace

namespace emu::detail {

bool processor_has_method(copy_method method) {
#ifdef KORVELT_X86
  __builtin_cpu_init();
#endif
  return processor_reports(method);
}

copy_method fastest_method() {
  for (copy_method method : {copy_method::compress, copy_method::shuffle})
    if (processor_has_method(method)) return method;
  return copy_method::plain;
}

bool use_method(copy_method method) {
  if (!processor_has_method(method)) return false;
  g_copy_function = code_of(method);
  return true;
}

}  // namespace emu::detail

uint16_t pc_copy_without(uint8_t* to, uint16_t room, const uint8_t* from, uint16_t count,
                         uint8_t dropped, uint8_t stop, uint16_t* stored_count) {
  return g_copy_function(to, room, from, count, dropped, stop, stored_count);
}
