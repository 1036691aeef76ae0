// 29h: a file name parsed into an FCB.
#include "platform/emu/parse_name.h"

#include <cstring>

#include "platform/emu/drives.h"
#include "platform/emu/short_names.h"

namespace emu::detail {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

bool terminator(char c) {
  return (unsigned char)c < 32 || std::strchr(" \t.\"/\\[]<>|+=;,:", c) != nullptr;
}

// Blanks skipped, with flag 01h one leading separator too.
const char* skip_leading(const char* p, uint8_t flags) {
  while (blank(*p)) ++p;
  if ((flags & 1) && *p && std::strchr(":.;,=+", *p)) {
    ++p;
    while (blank(*p)) ++p;
  }
  return p;
}

// The name's or the extension's field of the FCB, `width` bytes at
// `field`: '*' fills the rest with '?'.  With `keep` set and no text
// given, the field keeps its old value.  Raises *result to 1 for a '?'.
const char* parse_field(const char* p, uint8_t* field, int width, bool keep, uint8_t* result) {
  char part[8];
  int n = 0;
  bool given = false;
  for (; *p && !terminator(*p); ++p) {
    given = true;
    if (*p == '*') {
      while (n < width) part[n++] = '?';
    } else if (n < width) {
      part[n++] = upper_char(*p);
    }
  }
  if (!given && keep) return p;
  while (n < width) part[n++] = ' ';
  for (int i = 0; i < width; ++i) {
    if (part[i] == '?' && *result != 0xFF) *result = 1;
    field[i] = uint8_t(part[i]);
  }
  return p;
}

}  // namespace

// 29h with DOS's rules: blanks skipped, with flag 01h one leading
// separator too; '*' fills its part with '?'; the drive, name and
// extension keep their old value when flags 02h, 04h, 08h ask so and the
// text gives none.
uint8_t parse_filename(const char** text, uint8_t flags, uint8_t* fcb) {
  const char* p = skip_leading(*text, flags);
  uint8_t result = 0;
  char l = upper_char(p[0]);
  if (p[0] && p[1] == ':' && l >= 'A' && l <= 'Z') {
    fcb[0] = uint8_t(l - 'A' + 1);
    if (l != 'Z' && !drive_present(l)) result = 0xFF;
    p += 2;
  } else if (!(flags & 2)) {
    fcb[0] = 0;
  }
  p = parse_field(p, fcb + 1, 8, flags & 4, &result);
  if (*p == '.')
    p = parse_field(p + 1, fcb + 9, 3, flags & 8, &result);
  else if (!(flags & 8))
    std::memset(fcb + 9, ' ', 3);
  *text = p;
  return result;
}

}  // namespace emu::detail
