// The DOS program's work files as the emulated DOS makes them on the host:
// the names the scripts give them (tool/scripts.h), in DOS's upper case.
#ifndef KORVELT_LINUX_WORK_FILES_H
#define KORVELT_LINUX_WORK_FILES_H

#include <stddef.h>

#include "tool/scripts.h"

namespace front {

// A name as DOS creates it, upper-cased at compile time, so that the
// signal exit can use it too.
template <size_t size>
struct dos_made_name {
  char text[size] = {};
  constexpr explicit dos_made_name(const char (&name)[size]) {
    for (size_t i = 0; i < size; ++i)
      text[i] = name[i] >= 'a' && name[i] <= 'z' ? char(name[i] - 'a' + 'A') : name[i];
  }
};

inline constexpr dos_made_name backup_name(backup_file);
inline constexpr dos_made_name converted_name(converted_file);
inline constexpr dos_made_name script_name(script_file);
inline constexpr const char* work_file_names[] = {script_name.text, backup_name.text,
                                                  converted_name.text};

}  // namespace front

#endif
