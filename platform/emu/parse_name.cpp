// 29h: a file name parsed into an FCB.
#include "platform/emu/parse_name.h"

#include <cstring>

#include "platform/emu/drives.h"
#include "platform/emu/short_names.h"

namespace emu::detail {

// 29h with DOS's rules: blanks skipped, with flag 01h one leading
// separator too; '*' fills its part with '?'; the drive, name and
// extension keep their old value when flags 02h, 04h, 08h ask so and the
// text gives none.
uint8_t parse_filename(const char** text, uint8_t flags, uint8_t* fcb) {
  const char* p = *text;
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  auto terminator = [](char c) {
    return (unsigned char)c < 32 || std::strchr(" \t.\"/\\[]<>|+=;,:", c) != nullptr;
  };
  while (blank(*p)) ++p;
  if ((flags & 1) && *p && std::strchr(":.;,=+", *p)) {
    ++p;
    while (blank(*p)) ++p;
  }
  uint8_t result = 0;
  char l = upper_char(p[0]);
  if (p[0] && p[1] == ':' && l >= 'A' && l <= 'Z') {
    fcb[0] = uint8_t(l - 'A' + 1);
    if (l != 'Z' && !drive_present(l)) result = 0xFF;
    p += 2;
  } else if (!(flags & 2)) {
    fcb[0] = 0;
  }
  auto field = [&](int offset, int width, uint8_t keep_flag) {
    char part[8];
    int n = 0;
    bool given = false;
    while (*p && !terminator(*p)) {
      given = true;
      if (*p == '*') {
        while (n < width) part[n++] = '?';
      } else if (n < width) {
        part[n++] = upper_char(*p);
      }
      ++p;
    }
    if (!given && (flags & keep_flag)) return;
    while (n < width) part[n++] = ' ';
    for (int i = 0; i < width; ++i) {
      if (part[i] == '?') result = result == 0xFF ? 0xFF : 1;
      fcb[offset + i] = uint8_t(part[i]);
    }
  };
  field(1, 8, 4);
  if (*p == '.') {
    ++p;
    field(9, 3, 8);
  } else if (!(flags & 8)) {
    std::memset(fcb + 9, ' ', 3);
  }
  *text = p;
  return result;
}

}  // namespace emu::detail
