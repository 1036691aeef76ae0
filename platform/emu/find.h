// Find first and next over the emulated drives.
#ifndef KORVELT_PLATFORM_EMU_FIND_H
#define KORVELT_PLATFORM_EMU_FIND_H

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/dos_errors.h"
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
// under a DOS search attribute: none, or file_not_found, path_not_found or
// no_more_files.
dos_error find_all(const resolved& r, uint16_t attributes, std::vector<found>* out);

// 4Eh and 4Fh into the running program's DTA; DOS errors.
dos_error find_first(const char* pattern, uint16_t attributes);
dos_error find_next();
void reset_searches();

}  // namespace emu::detail

#endif
