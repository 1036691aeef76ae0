// DOS's rules for one name: the 8.3 form, upper case, the device names.
#ifndef KORVELT_PLATFORM_EMU_SHORT_NAMES_H
#define KORVELT_PLATFORM_EMU_SHORT_NAMES_H

#include <string>

#include "platform/dos_errors.h"

namespace emu::detail {

enum device_kind { no_device = 0, dev_con, dev_nul, dev_prn, dev_aux };

inline char upper_char(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }
std::string upper_name(const std::string& s);
// Whether a name, as it stands, is a valid 8.3 name.
bool valid_short_name(const std::string& n);
// What each byte of a host name stands as in an alias: 0 for a blank or
// a dot, which are left out, "_" for one no short name may hold.
const char* alias_chars();
// A typed component in DOS's 8.3 form; none or file_not_found.
dos_error dos_component(const std::string& typed, std::string* out, bool* wild);
// The device a name stands for (CON, NUL.TXT, ...), by its base name.
device_kind device_named(const std::string& component);
// Whether DOS takes a name for a device.
bool names_device(const std::string& name);
std::string host_join(const std::string& dir, const std::string& name);

}  // namespace emu::detail

#endif
