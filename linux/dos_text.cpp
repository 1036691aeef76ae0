// The check for DOS text: one pass over the file, mapped where the host
// can, read in large blocks where it cannot, and sixteen bytes at a time.
#include "linux/dos_text.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace front {

namespace {

bool suspect(uint8_t b, uint8_t before) { return b == 0 || b == 26 || (b == 10 && before != 13); }

size_t first_suspect_bytewise(const uint8_t* p, size_t from, size_t n, uint8_t before) {
  for (size_t i = from; i < n; ++i) {
    if (suspect(p[i], before)) return i;
    before = p[i];
  }
  return n;
}

// The reason, once the first suspect byte is found.  A run of byte 26
// from the first one to the file's end is an end-of-text mark with the
// padding that CP/M and DOS editors add to fill a record: nothing after
// it is lost.
struct scan {
  uint64_t base = 0;  // offset of the block in the file
  uint64_t size = 0;  // of the whole file
  text_verdict* verdict;
  bool padding = false;  // a byte 26 was seen: only more of them may follow
  uint64_t mark = 0;     // the offset of that first byte 26

  void refuse(uint64_t at, const char* reason) const {
    verdict->dos_text = false;
    verdict->offset = at;
    verdict->reason = reason;
  }
  void refuse_mark() const {
    refuse(mark,
           "a byte 26 (end-of-text mark) with other bytes after it (everything after it "
           "would be cut off)");
  }

  // Judges one block; `before` is the byte ahead of it.
  void block(const uint8_t* p, size_t n, uint8_t before) {
    size_t i = padding ? 0 : first_suspect(p, n, before);
    if (i < n && !padding && p[i] == 26) {
      padding = true;
      mark = base + i;
    }
    if (padding) {
      for (; i < n; ++i)
        if (p[i] != 26) return refuse_mark();
      return;
    }
    if (i == n) return;
    if (p[i] == 0)
      refuse(base + i, "a NUL byte (a binary file)");
    else
      refuse(base + i,
             "a line feed with no carriage return before it (Unix or mixed line "
             "ends: lines would be joined)");
  }
};

const char* byte_order_mark(const uint8_t* p, size_t n) {
  if (n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0xFE && p[3] == 0xFF) return "UTF-32";
  if (n >= 4 && p[0] == 0xFF && p[1] == 0xFE && p[2] == 0 && p[3] == 0) return "UTF-32";
  if (n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) return "UTF-16";
  return nullptr;
}

bool judge_mark(const uint8_t* p, size_t n, text_verdict* v) {
  const char* mark = byte_order_mark(p, n);
  if (!mark) return false;
  v->dos_text = false;
  v->offset = 0;
  v->reason = std::string("a ") + mark + " byte-order mark (" + mark + " text, not DOS text)";
  return true;
}

// A file whose size the host does not know until it is read (a kernel
// file): read whole, up to a bound no such file comes near.
bool judge_unsized(int fd, text_verdict* verdict) {
  std::vector<uint8_t> bytes;
  uint8_t block[1 << 16];
  for (;;) {
    ssize_t n = pread(fd, block, sizeof block, off_t(bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    bytes.insert(bytes.end(), block, block + n);
    if (bytes.size() > (size_t(64) << 20)) return false;
  }
  *verdict = judge_text(bytes.data(), bytes.size());
  return true;
}

}  // namespace

size_t first_suspect(const uint8_t* bytes, size_t size, uint8_t before) {
  size_t i = 0;
#ifdef __SSE2__
  if (size >= 17) {
    if (suspect(bytes[0], before)) return 0;
    const __m128i nul = _mm_setzero_si128();
    const __m128i eot = _mm_set1_epi8(26);
    const __m128i lf = _mm_set1_epi8(10);
    const __m128i cr = _mm_set1_epi8(13);
    // Each byte from 1 on, against the byte before it.
    for (i = 1; i + 16 <= size; i += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
      __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i - 1));
      __m128i bad = _mm_or_si128(_mm_cmpeq_epi8(v, nul), _mm_cmpeq_epi8(v, eot));
      bad = _mm_or_si128(bad, _mm_andnot_si128(_mm_cmpeq_epi8(w, cr), _mm_cmpeq_epi8(v, lf)));
      int mask = _mm_movemask_epi8(bad);
      if (mask) return i + size_t(__builtin_ctz(unsigned(mask)));
    }
    before = bytes[i - 1];
  }
#endif
  return first_suspect_bytewise(bytes, i, size, before);
}

text_verdict judge_text(const uint8_t* bytes, size_t size) {
  text_verdict v;
  if (judge_mark(bytes, size, &v)) return v;
  scan s;
  s.size = size;
  s.verdict = &v;
  s.block(bytes, size, 0);
  return v;
}

bool judge_file(const std::string& path, text_verdict* verdict) {
  *verdict = text_verdict();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  bool judged = judge_descriptor(fd, verdict);
  close(fd);
  return judged;
}

bool judge_descriptor(int fd, text_verdict* verdict) {
  *verdict = text_verdict();
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_size == 0) return judge_unsized(fd, verdict);
  // Reads of 128 KiB, the last byte carried over: a mapping of the whole
  // file would count all of it in korvelt's memory, and a file cut short
  // meanwhile would end the program with SIGBUS.
  std::vector<uint8_t> block(size_t(1) << 17);
  scan s;
  s.size = uint64_t(st.st_size);
  s.verdict = verdict;
  uint8_t before = 0;
  bool first = true;
  for (;;) {
    ssize_t n = pread(fd, block.data(), block.size(), off_t(s.base));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (first && judge_mark(block.data(), size_t(n), verdict)) break;
    first = false;
    s.block(block.data(), size_t(n), before);
    if (!verdict->dos_text) break;
    before = block[size_t(n) - 1];
    s.base += uint64_t(n);
  }
  return true;
}

namespace {

// The counts of one block; *cr_open tells whether the byte before it was
// a CR, and is left telling the same of its last.
void count_block(const uint8_t* p, size_t n, text_survey* t, bool* cr_open) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = p[i];
    if (t->has_eof) {
      ++t->after_eof;
      t->only_padding = t->only_padding && b == 26;
    } else if (b == 26) {
      t->has_eof = true;
      t->eof_at = t->size + i;
    }
    if (b == 0) ++t->nul;
    if (b == 10 && *cr_open) ++t->crlf;
    if (b == 10 && !*cr_open) ++t->lone_lf;
    if (b != 10 && *cr_open) ++t->lone_cr;
    *cr_open = b == 13;
  }
}

}  // namespace

int survey_text(int fd, text_survey* survey) {
  *survey = text_survey();
  text_survey& t = *survey;
  std::vector<uint8_t> block(size_t(1) << 17);
  scan s;
  s.verdict = &t.verdict;
  uint8_t before = 0;
  bool cr_open = false;  // the last byte was a CR
  for (;;) {
    ssize_t n = read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    const uint8_t* p = block.data();
    if (t.size == 0) {
      if (judge_mark(p, size_t(n), &t.verdict)) t.mark = byte_order_mark(p, size_t(n));
      if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) t.mark = "UTF-8";
    }
    if (t.verdict.dos_text) s.block(p, size_t(n), before);
    count_block(p, size_t(n), &t, &cr_open);
    before = p[n - 1];
    s.base += uint64_t(n);
    t.size += uint64_t(n);
  }
  if (cr_open) ++t.lone_cr;
  return 0;
}

}  // namespace front
