// The korvelt program's start-up on the host: its work directory and lock.
#ifndef KORVELT_PLATFORM_EMU_HOST_START_H
#define KORVELT_PLATFORM_EMU_HOST_START_H

#include <string>

namespace emu::detail {

// A directory only we may use: created 0700, and refused unless it is a
// real directory (no link) that we own and nobody else may enter.
bool private_directory(const std::string& dir);
// The work directory when the host sets no TEMP: $XDG_RUNTIME_DIR/korvelt,
// else /tmp/korvelt-<uid>; "" when neither is safe.
std::string private_work_directory();
// Holds an exclusive lock on a host directory until the process ends.
bool lock_directory(const std::string& host_directory);

}  // namespace emu::detail

#endif
