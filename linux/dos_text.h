// Whether a host file is DOS text that the conversion keeps whole.  The
// DOS program drops every line feed and stops at the first byte 26, and on
// Linux its backup is gone after the run: a binary file, Unix or mixed
// line ends, UTF-16 or UTF-32, or a byte 26 with more than padding after
// it would be damaged for good.
#ifndef KORVELT_LINUX_DOS_TEXT_H
#define KORVELT_LINUX_DOS_TEXT_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace front {

struct text_verdict {
  bool dos_text = true;
  uint64_t offset = 0;  // of the first byte that makes it no DOS text
  std::string reason;   // what is there, in plain words
};

// The bytes of a whole file, in one piece.
text_verdict judge_text(const uint8_t* bytes, size_t size);

// The first byte that is a NUL, a byte 26 or a line feed with no carriage
// return before it (`before` is the byte ahead of bytes[0], 0 for none);
// size when there is none.
size_t first_suspect(const uint8_t* bytes, size_t size, uint8_t before);

// A host file judged in one pass; false when it cannot be read as a
// regular file (the run then says why).
bool judge_file(const std::string& path, text_verdict* verdict);
// The same for a file open on fd, read from its start, which it leaves
// where it was.  A file that reports no size (a kernel file) is read to
// its end all the same.
bool judge_descriptor(int fd, text_verdict* verdict);

// What a file holds, as -i reports it, and the guard's verdict on it.
struct text_survey {
  uint64_t size = 0;
  uint64_t crlf = 0, lone_lf = 0, lone_cr = 0, nul = 0;
  bool has_eof = false;        // a byte 26
  uint64_t eof_at = 0;         // the first one's offset
  uint64_t after_eof = 0;      // the bytes after it
  bool only_padding = true;    // all of them byte 26
  const char* mark = nullptr;  // "UTF-8", "UTF-16", "UTF-32" for a byte-order mark
  text_verdict verdict;
};

// Reads fd to its end; 0, or the errno of a failed read.
int survey_text(int fd, text_survey* survey);

}  // namespace front

#endif
