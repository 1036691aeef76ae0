// The look-up of a DOS name to the host entry or device it stands for.
#ifndef KORVELT_PLATFORM_EMU_RESOLVE_H
#define KORVELT_PLATFORM_EMU_RESOLVE_H

#include <string>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/emu/short_names.h"

namespace emu::detail {

// A DOS name taken apart and looked up.
struct resolved {
  char drive = 0;                  // 'A' to 'Z'
  bool virtual_z = false;          // on Z:, which holds COMMAND.COM only
  std::string dir;                 // host directory that holds the last component
  std::vector<std::string> below;  // dir's host names below the drive's root
  std::string last;                // last component, upper-case 8.3 ("" after a separator)
  bool wild = false;               // '*' or '?' in the last component
  device_kind device = no_device;
  bool exists = false;  // an entry of dir has `last` as its short name
  std::string host;     // dir + its host name, when it exists
  bool is_dir = false;
};

// none, or the DOS error (2, 3, 15) that stops the look-up.
dos_error resolve(const std::string& dos_name, bool allow_wild, resolved* r);
// The DOS form of r.dir, "C:\TEMP\" (ends in a backslash).  Only the
// shell shows it, so its short names are looked up when asked for, not in
// every open.
std::string dos_dir(const resolved& r);

// The directories stepped into, kept for the run: all forgotten (a new
// run), or those an entry made, renamed or removed at host_path may
// stand for (the same name, or a directory on the way).
void forget_steps();
void forget_steps_through(const std::string& host_path);

}  // namespace emu::detail

#endif
