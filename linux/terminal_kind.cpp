// Whether the user's terminal can take the screen's redraw: the view moves
// the cursor up and erases to the end of a line and of the screen.  A
// terminal that cannot (TERM dumb, as Emacs's shell and many editors' and
// CI's windows set it) or that the host's terminal database does not know
// gets plain lines instead.  The database is read directly: korvelt needs
// three capabilities, not a terminal library.
#include "linux/terminal_kind.h"

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace front {

namespace {

// The compiled entry's bytes, as the terminal database holds them.
std::string read_entry(const std::string& path) {
  std::string bytes;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return bytes;
  char block[4096];
  ssize_t n;
  // An entry is a few kilobytes; anything far larger is no entry.
  while (bytes.size() < (1U << 20) && (n = read(fd, block, sizeof block)) > 0)
    bytes.append(block, size_t(n));
  close(fd);
  return bytes;
}

// The directories the database is looked up in, in the order the
// terminal library itself takes them.
std::vector<std::string> database_directories() {
  std::vector<std::string> dirs;
  if (const char* t = getenv("TERMINFO"); t && *t) dirs.push_back(t);
  if (const char* home = getenv("HOME"); home && *home)
    dirs.push_back(std::string(home) + "/.terminfo");
  const char* const system_dirs[] = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};
  const char* listed = getenv("TERMINFO_DIRS");
  std::string list = listed ? listed : "";
  if (!list.empty()) {
    for (size_t at = 0; at <= list.size();) {
      size_t end = list.find(':', at);
      if (end == std::string::npos) end = list.size();
      std::string d = list.substr(at, end - at);
      if (d.empty())
        dirs.insert(dirs.end(), std::begin(system_dirs), std::end(system_dirs));
      else
        dirs.push_back(d);
      at = end + 1;
    }
  } else {
    dirs.insert(dirs.end(), std::begin(system_dirs), std::end(system_dirs));
  }
  return dirs;
}

unsigned little_16(const std::string& b, size_t at) {
  return unsigned(uint8_t(b[at])) | unsigned(uint8_t(b[at + 1])) << 8;
}

}  // namespace

bool entry_can_redraw(const std::string& entry) {
  // The header: magic, then the sizes of the names, booleans, numbers,
  // string offsets and string table.
  if (entry.size() < 12) return false;
  unsigned magic = little_16(entry, 0);
  if (magic != 0432 && magic != 01036) return false;
  const size_t number_size = magic == 01036 ? 4 : 2;
  size_t names = little_16(entry, 2);
  size_t booleans = little_16(entry, 4);
  size_t numbers = little_16(entry, 6);
  size_t strings = little_16(entry, 8);
  size_t offsets = 12 + names + booleans;
  offsets += offsets % 2;  // the numbers start on an even byte
  offsets += numbers * number_size;
  // clr_eol, clr_eos and cursor_up, by their places in the string table;
  // an offset of FFFEh or FFFFh is a capability absent or cancelled.
  const size_t needed[] = {6, 7, 19};
  return std::all_of(std::begin(needed), std::end(needed), [&](size_t capability) {
    return capability < strings && offsets + 2 * capability + 2 <= entry.size() &&
           little_16(entry, offsets + 2 * capability) < 0xFFFE;
  });
}

bool terminal_can_redraw() {
  const char* term = getenv("TERM");
  if (!term || !*term) return false;
  std::string name = term;
  if (name == "dumb" || name.find('/') != std::string::npos || name[0] == '.') return false;
  char hex[3];
  snprintf(hex, sizeof hex, "%02x", unsigned(uint8_t(name[0])));
  for (const std::string& dir : database_directories()) {
    for (const std::string& sub : {std::string(1, name[0]), std::string(hex)}) {
      std::string path = dir;
      path.append("/").append(sub).append("/").append(name);
      std::string entry = read_entry(path);
      if (!entry.empty()) return entry_can_redraw(entry);
    }
  }
  return false;
}

}  // namespace front
