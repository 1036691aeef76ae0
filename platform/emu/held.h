// Host directories the emulated DOS reaches through a descriptor held open
// rather than by their path, so that nothing put at the path later is
// reached; and directories closed to the program altogether.
#ifndef KORVELT_PLATFORM_EMU_HELD_H
#define KORVELT_PLATFORM_EMU_HELD_H

#include <string>

namespace emu::detail {

// The host path that the drives' path stands for: the same, or, at and
// below a held directory, the way through its descriptor.
std::string through_held(const std::string& host_path);
// Whether a host directory, as the drives spell it, is at or below one
// that is closed to the program.
bool in_closed_directory(const std::string& host_dir);
bool any_closed_directory();
// The other way: a path through a held directory's descriptor as the
// drives spell it.
std::string as_named(const std::string& host_path);
void forget_held_directories();

}  // namespace emu::detail

#endif
