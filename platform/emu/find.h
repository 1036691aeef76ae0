// Find first and next over the emulated drives.
#ifndef KORVELT_PLATFORM_EMU_FIND_H
#define KORVELT_PLATFORM_EMU_FIND_H

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/emu/resolve.h"

namespace emu::detail {

// One entry that a search found.
struct found {
  std::string short_name;
  std::string host;  // full host path ("" on Z:)
  uint8_t attributes;
  uint16_t time, date;
  uint32_t size;
};
// The entries of r.dir whose short names match r.last (wildcards allowed)
// under a DOS search attribute.  0, or 2/3/18.
int find_all(const resolved& r, uint16_t attributes, std::vector<found>* out);

// 4Eh and 4Fh into the running program's DTA; DOS errors.
int find_first(const char* pattern, uint16_t attributes);
int find_next();
void reset_searches();

}  // namespace emu::detail

#endif
