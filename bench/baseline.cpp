// The floor for korvelt: the same three steps as its run (a backup into
// the work directory, one conversion pass, a copy back), each done plainly
// and as fast as the machine allows.
//
//   baseline FILE WORKDIR    converts FILE in place: backs it up into
//                            WORKDIR/FLOOR.TXT by a clone or the kernel's
//                            copy; one pass from FILE into WORKDIR/FLOOR.TMP
//                            (64 KiB reads, the line feeds dropped up to the
//                            first byte 26); FLOOR.TMP copied back by a
//                            clone or the kernel's copy into a new file beside
//                            FILE, fdatasync, a rename over FILE and its
//                            directory synced (the durability korvelt
//                            gives each file); both work files removed
//   baseline --pass IN OUT   the conversion pass alone
//
// The pass drops the line feeds by the fastest road the processor reports,
// picked at start-up: 64 bytes a step with a compress instruction (AVX-512
// VBMI2), 16 with byte shuffles (SSSE3), else a byte a step.  Not portable,
// on purpose: it is a yardstick, not part of the product.
#include <fcntl.h>
#include <immintrin.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

enum : size_t { block = 64 * 1024, slack = 64 };
alignas(64) uint8_t in_block[block];
alignas(64) uint8_t out_block[block + slack];  // the vector roads store whole groups

// Each road drops the line feeds of [from, from + count) into to and stops
// at a 26; returns the bytes stored, *eot set when a 26 was met.
using road = size_t (*)(const uint8_t* from, size_t count, uint8_t* to, bool* eot);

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

// For each set of line-feed places in 8 bytes: the shuffle that packs the
// other bytes to the front, and how many there are.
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

__attribute__((target("ssse3"))) size_t drop_shuffle(const uint8_t* from, size_t count, uint8_t* to,
                                                     bool* eot) {
  const __m128i lf = _mm_set1_epi8(10), sub = _mm_set1_epi8(26);
  uint8_t* start = to;
  size_t at = 0;
  for (; at + 16 <= count; at += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, sub))) break;
    unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
    if (m == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
      to += 16;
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
  return static_cast<size_t>(to - start) + drop_plain(from + at, count - at, to, eot);
}

__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))) size_t drop_compress(
    const uint8_t* from, size_t count, uint8_t* to, bool* eot) {
  const __m512i lf = _mm512_set1_epi8(10), sub = _mm512_set1_epi8(26);
  uint8_t* start = to;
  size_t at = 0;
  for (; at + 64 <= count; at += 64) {
    __m512i v = _mm512_loadu_si512(from + at);
    if (_mm512_cmpeq_epi8_mask(v, sub)) break;
    __mmask64 keep = _mm512_cmpneq_epi8_mask(v, lf);
    _mm512_storeu_si512(to, _mm512_maskz_compress_epi8(keep, v));
    to += _mm_popcnt_u64(keep);
  }
  return static_cast<size_t>(to - start) + drop_plain(from + at, count - at, to, eot);
}

road pick_road() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("popcnt"))
    return drop_compress;
  make_tables();
  if (__builtin_cpu_supports("ssse3")) return drop_shuffle;
  return drop_plain;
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

// The pass: IN to OUT without line feeds, up to the first 26.
bool pass(const char* in_name, const char* out_name) {
  road drop = pick_road();
  int in = open(in_name, O_RDONLY);
  int out = open(out_name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || out < 0) return false;
  bool eot = false;
  while (!eot) {
    ssize_t got = read(in, in_block, block);
    if (got < 0) return false;
    if (got == 0) break;
    size_t n = drop(in_block, static_cast<size_t>(got), out_block, &eot);
    if (!write_all(out, out_block, n)) return false;
  }
  close(in);
  return close(out) == 0;
}

// A whole copy of an open file: a clone where the file system shares
// blocks, else the kernel's copy, else sendfile.
bool copy_all(int in, int out) {
  if (ioctl(out, FICLONE, in) == 0) return true;
  struct stat st;
  if (fstat(in, &st)) return false;
  off_t left = st.st_size;
  while (left > 0) {
    ssize_t n = copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(left), 0);
    if (n <= 0) break;
    left -= n;
  }
  while (left > 0) {
    ssize_t n = sendfile(out, in, nullptr, static_cast<size_t>(left));
    if (n <= 0) return false;
    left -= n;
  }
  return true;
}

bool copy_file(const std::string& from, const std::string& to, bool durable) {
  int in = open(from.c_str(), O_RDONLY);
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || out < 0) return false;
  bool ok = copy_all(in, out) && (!durable || fdatasync(out) == 0);
  close(in);
  return close(out) == 0 && ok;
}

int convert_in_place(const std::string& name, const std::string& work) {
  std::string backup = work + "/FLOOR.TXT", converted = work + "/FLOOR.TMP";
  std::string sibling = name + ".floor-new";
  if (!copy_file(name, backup, false)) return 1;
  if (!pass(name.c_str(), converted.c_str())) return 1;
  if (!copy_file(converted, sibling, true)) return 1;
  if (std::rename(sibling.c_str(), name.c_str())) return 1;
  size_t slash = name.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir_fd < 0 || fsync(dir_fd) != 0) return 1;
  close(dir_fd);
  return unlink(converted.c_str()) == 0 && unlink(backup.c_str()) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--pass") == 0) return pass(argv[2], argv[3]) ? 0 : 1;
  if (argc == 3) return convert_in_place(argv[1], argv[2]);
  std::fprintf(stderr, "usage: baseline FILE WORKDIR | baseline --pass INPUT OUTPUT\n");
  return 2;
}
