// The listing cache's record of one host directory: its host names as
// read, the short name each entry has, and the names shown, which outlive
// the listing.  Shared by the cache (listing.cpp) and the naming of its
// entries (aliases.cpp).
#ifndef KORVELT_PLATFORM_EMU_DIRECTORY_NAMES_H
#define KORVELT_PLATFORM_EMU_DIRECTORY_NAMES_H

#include <stdint.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace emu::detail {

// A short name held in place: a directory's entries are many, and each
// page of them that is touched costs more than the work done on it.
struct short_text {
  char text[12];
  uint8_t size = 0;

  bool empty() const { return size == 0; }
  void clear() { size = 0; }
  short_text& operator=(const std::string& s) {
    size = uint8_t(std::min<size_t>(s.size(), sizeof text));
    std::memcpy(text, s.data(), size);
    return *this;
  }
  operator std::string() const { return std::string(text, size); }
};

struct listed_entry {
  uint32_t at = 0;    // of its host name in the directory's names
  uint16_t size = 0;  // host names are at most 255 bytes
  bool shown = false;
  short_text short_name;
};

struct directory_names {
  bool listed = false;
  bool reusable = false;  // may serve later look-ups while the times hold
  timespec mtime = {0, 0}, ctime = {0, 0};
  std::vector<listed_entry> entries;  // in host-name order once all_named
  std::vector<char> names;            // the host names, one after the other
  bool all_named = false;             // aliases given too
  std::unordered_map<std::string, uint32_t> by_short;
  // Short names shown, with the host name each leads to, and back.
  // Outlives the listing: it is what keeps the names in place.
  std::unordered_map<std::string, std::string> shown;
  std::unordered_map<std::string, std::string> shown_as;

  std::string_view host(const listed_entry& e) const { return {names.data() + e.at, e.size}; }
  std::string_view host(size_t i) const { return host(entries[i]); }
};

}  // namespace emu::detail

#endif
