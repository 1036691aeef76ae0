// Drives over host directories: A: to Y: each a host directory with a
// current directory below it, Z: the interpreter's, and the current drive.
#ifndef KORVELT_PLATFORM_EMU_DRIVES_H
#define KORVELT_PLATFORM_EMU_DRIVES_H

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/dos_errors.h"

namespace emu::detail {

struct drive_state {
  bool present = false;
  std::string root;                  // host directory, normalized, "/" for the host root
  std::vector<std::string> current;  // host names of the current directory below root
};
// The drive of a letter from 'A' to 'Z'.
const drive_state& drive_of(char letter);

char current_drive();
bool drive_present(char letter);
// The DOS form of host directories below a drive's root, each by its
// short name: "TEMP\DOCS" ("" for the root).
std::string dos_path_below(char letter, const std::vector<std::string>& below);
// The current directory of a drive (0 the current one, 1 A:), without
// drive or leading backslash; none or invalid_drive.
dos_error current_directory_of(uint8_t drive, std::string* out);
// The same into 64 bytes, NUL-padded, as 47h gives it.
dos_error current_directory_64(uint8_t drive, char* path64);

void reset_drives();
// No drives, C: current; the names shown stay as they are.
void clear_drives();

}  // namespace emu::detail

#endif
