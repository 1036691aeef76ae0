// DOS's rules for one name: the characters an 8.3 name may hold, its
// upper case, the device names, and a typed component in 8.3 form.
#include "platform/emu/short_names.h"

#include <cstring>

#include "platform/dos_errors.h"

namespace emu::detail {

namespace {

bool forbidden_in_name(unsigned char c) {
  if (c <= 32) return true;
  return std::strchr("\"*+,./:;<=>?[\\]|", c) != nullptr;
}

// The same as a table, for the loops over every name of a directory.
// alias[c] is what c stands as in an alias: 0 for a blank or a dot,
// which are left out.
struct name_table {
  bool forbidden[256];
  char alias[256];
  name_table() {
    for (unsigned c = 0; c < 256; ++c) {
      forbidden[c] = c == 0 || forbidden_in_name((unsigned char)c);
      char u = (c >= 'a' && c <= 'z') ? char(c - 32) : char(c);
      alias[c] = c == ' ' || c == '.' ? '\0' : forbidden[c] ? '_' : u;
    }
  }
};
const name_table& names_table() {
  static const name_table t;
  return t;
}

}  // namespace

std::string upper_name(const std::string& s) {
  std::string r = s;
  for (char& c : r) c = upper_char(c);
  return r;
}

const char* alias_chars() { return names_table().alias; }

bool valid_short_name(const std::string& n) {
  if (n.size() > 12) return false;
  const bool* forbidden = names_table().forbidden;
  size_t dot = n.find('.');
  size_t base = dot == std::string::npos ? n.size() : dot;
  size_t ext = dot == std::string::npos ? 0 : n.size() - dot - 1;
  if (base == 0 || base > 8 || ext > 3) return false;
  if (dot != std::string::npos && ext == 0) return false;
  for (size_t i = 0; i < n.size(); ++i)
    if (i != dot && forbidden[(unsigned char)n[i]]) return false;
  return true;
}

std::string host_join(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// The 8.3 form DOS gives a typed component: upper case, name cut to 8 and
// extension to 3: none, or file_not_found for a component that no name can match.
dos_error dos_component(const std::string& typed, std::string* out, bool* wild) {
  std::string base;
  std::string ext;
  bool in_ext = false;
  *wild = false;
  for (char c : typed) {
    unsigned char u = (unsigned char)c;
    if (c == '.') {
      if (in_ext) return dos_error::file_not_found;
      in_ext = true;
      continue;
    }
    if (c == '*' || c == '?')
      *wild = true;
    else if (u < 32 || std::strchr("\"+,/:;<=>[\\]|", c))
      return dos_error::file_not_found;
    if (in_ext) {
      if (ext.size() < 3) ext += upper_char(c);
    } else if (base.size() < 8) {
      base += upper_char(c);
    }
  }
  if (base.empty()) return dos_error::file_not_found;
  *out = ext.empty() ? base : base + "." + ext;
  return dos_error::none;
}

device_kind device_named(const std::string& component) {
  std::string base = upper_name(component.substr(0, component.find('.')));
  if (base == "CON") return dev_con;
  if (base == "NUL") return dev_nul;
  if (base == "PRN" || base == "LPT1" || base == "LPT2" || base == "LPT3") return dev_prn;
  if (base == "AUX" || base == "COM1" || base == "COM2" || base == "COM3" || base == "COM4")
    return dev_aux;
  return no_device;
}

bool names_device(const std::string& name) { return device_named(name) != no_device; }

}  // namespace emu::detail
