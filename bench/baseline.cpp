// The floor for korvelt: the fastest single pass for the same job.
//
//   baseline FILE            converts FILE in place: 64 KiB reads, the line
//                            feeds dropped up to the first byte 26, writes
//                            into a file beside it, and a rename over FILE
//   baseline --copy IN OUT   a plain 64 KiB read-and-write copy loop, the
//                            floor for the conversion pass alone
//
// The line feeds are dropped 16 bytes at a time with SSSE3 shuffles where
// the processor has them: a group without a line feed is stored whole, one
// with line feeds is packed through a table per half.  Not portable, on
// purpose: it is a yardstick, not part of the product.
#include <fcntl.h>
#include <immintrin.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

enum : size_t { block = 64 * 1024, group = 16 };
alignas(64) uint8_t in_block[block];
alignas(64) uint8_t out_block[block + group];  // packing stores a whole group

// For each set of line-feed positions in 8 bytes: the shuffle that packs
// the other bytes to the front, and how many there are.
alignas(16) uint8_t pack[256][8];
uint8_t kept[256];

void make_tables() {
  for (int mask = 0; mask < 256; ++mask) {
    int n = 0;
    for (int i = 0; i < 8; ++i)
      if (!(mask & (1 << i))) pack[mask][n++] = static_cast<uint8_t>(i);
    for (int i = n; i < 8; ++i) pack[mask][i] = 0x80;
    kept[mask] = static_cast<uint8_t>(n);
  }
}

// Drops the line feeds of [from, from + count) into to; stops at a 26.
// Returns the bytes stored; *eot is set when a 26 was met.
__attribute__((target("ssse3"))) size_t drop_ssse3(const uint8_t* from, size_t count, uint8_t* to,
                                                   bool* eot) {
  const __m128i lf = _mm_set1_epi8(10), sub = _mm_set1_epi8(26);
  uint8_t* start = to;
  size_t at = 0;
  for (; at + group <= count; at += group) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, sub))) break;
    unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
    if (m == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
      to += group;
      continue;
    }
    unsigned lo = m & 0xFF, hi = m >> 8;
    __m128i low = _mm_shuffle_epi8(v, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pack[lo])));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), low);
    to += kept[lo];
    __m128i high = _mm_shuffle_epi8(_mm_srli_si128(v, 8),
                                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pack[hi])));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), high);
    to += kept[hi];
  }
  for (; at < count; ++at) {
    if (from[at] == 26) {
      *eot = true;
      break;
    }
    *to = from[at];
    to += from[at] != 10;
  }
  return static_cast<size_t>(to - start);
}

size_t drop_plain(const uint8_t* from, size_t count, uint8_t* to, bool* eot) {
  uint8_t* start = to;
  for (size_t at = 0; at < count; ++at) {
    if (from[at] == 26) {
      *eot = true;
      break;
    }
    *to = from[at];
    to += from[at] != 10;
  }
  return static_cast<size_t>(to - start);
}

bool write_all(int fd, const uint8_t* bytes, size_t count) {
  while (count > 0) {
    ssize_t done = write(fd, bytes, count);
    if (done <= 0) return false;
    bytes += done;
    count -= static_cast<size_t>(done);
  }
  return true;
}

int copy(const char* from, const char* to) {
  int in = open(from, O_RDONLY);
  int out = open(to, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) return 1;
  for (;;) {
    ssize_t got = read(in, in_block, block);
    if (got < 0) return 1;
    if (got == 0) break;
    if (!write_all(out, in_block, static_cast<size_t>(got))) return 1;
  }
  close(in);
  return close(out) == 0 ? 0 : 1;
}

int convert_in_place(const char* name) {
  make_tables();
  bool ssse3 = __builtin_cpu_supports("ssse3");
  std::string temporary = std::string(name) + ".baseline-tmp";
  int in = open(name, O_RDONLY);
  if (in < 0) return 1;
  int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) return 1;
  bool eot = false;
  while (!eot) {
    ssize_t got = read(in, in_block, block);
    if (got < 0) return 1;
    if (got == 0) break;
    size_t count = static_cast<size_t>(got);
    size_t n = ssse3 ? drop_ssse3(in_block, count, out_block, &eot)
                     : drop_plain(in_block, count, out_block, &eot);
    if (!write_all(out, out_block, n)) return 1;
  }
  close(in);
  if (close(out) != 0) return 1;
  return std::rename(temporary.c_str(), name) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) return convert_in_place(argv[1]);
  if (argc == 4 && std::strcmp(argv[1], "--copy") == 0) return copy(argv[2], argv[3]);
  std::fprintf(stderr, "usage: baseline FILE | baseline --copy INPUT OUTPUT\n");
  return 2;
}
