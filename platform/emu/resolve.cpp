// The look-up of a DOS name: its drive, its directories by their short
// names, and the entry or device its last component stands for.
#include "platform/emu/resolve.h"

#include <sys/stat.h>

#include "platform/emu/dos_codes.h"
#include "platform/emu/drives.h"
#include "platform/emu/emu.h"
#include "platform/emu/held.h"
#include "platform/emu/listing.h"
#include "platform/emu/short_names.h"

namespace emu::detail {

static bool is_separator(char c) { return c == '\\' || c == '/'; }

int resolve(const std::string& dos_name, bool allow_wild, resolved* r) {
  *r = resolved();
  size_t i = 0;
  char drive = current_drive();
  if (dos_name.size() >= 2 && dos_name[1] == ':') {
    drive = upper_char(dos_name[0]);
    i = 2;
    if (drive < 'A' || drive > 'Z') return dos_invalid_drive;
  }
  r->drive = drive;
  r->virtual_z = drive == 'Z';
  const drive_state& ds = drive_of(drive);
  if (!r->virtual_z && !ds.present) return dos_path_not_found;
  std::vector<std::string> dirs;  // host names below the root
  if (i < dos_name.size() && is_separator(dos_name[i])) {
    ++i;
  } else if (!r->virtual_z) {
    dirs = ds.current;
  }
  std::vector<std::string> parts;
  std::string piece;
  for (; i <= dos_name.size(); ++i) {
    if (i == dos_name.size() || is_separator(dos_name[i])) {
      parts.push_back(piece);
      piece.clear();
    } else {
      piece += dos_name[i];
    }
  }
  std::string last_typed = parts.back();
  parts.pop_back();
  dir_entry found;
  auto host_dir_of = [&](const std::vector<std::string>& d) {
    std::string h = ds.root;
    for (const std::string& c : d) h = host_join(h, c);
    return through_held(h);
  };
  for (const std::string& p : parts) {
    if (p.empty() || p == ".") continue;
    if (p == "..") {
      if (dirs.empty()) return dos_path_not_found;
      dirs.pop_back();
      continue;
    }
    if (r->virtual_z) return dos_path_not_found;
    std::string want;
    bool wild;
    if (dos_component(p, &want, &wild) || wild) return dos_path_not_found;
    std::string here = host_dir_of(dirs);
    if (entry_named(here, want, &found)) return dos_path_not_found;
    struct stat st;
    if (stat(host_join(here, found.host).c_str(), &st) || !S_ISDIR(st.st_mode))
      return dos_path_not_found;
    dirs.push_back(found.host);
  }
  if (last_typed == "." || last_typed == "..") {
    if (last_typed == "..") {
      if (dirs.empty()) return dos_path_not_found;
      dirs.pop_back();
    }
    last_typed.clear();
  }
  r->dir = r->virtual_z ? std::string() : host_dir_of(dirs);
  r->below = std::move(dirs);
  if (last_typed.empty()) {
    r->is_dir = true;
    r->exists = true;
    r->host = r->dir;
    return 0;
  }
  if (int e = dos_component(last_typed, &r->last, &r->wild)) return e;
  if (r->wild && !allow_wild) return dos_file_not_found;
  if (!r->wild) r->device = device_named(r->last);
  if (r->device || r->wild) return 0;
  if (r->virtual_z) {
    r->exists = r->last == "COMMAND.COM";
    return 0;
  }
  int e = entry_named(r->dir, r->last, &found);
  if (e == dos_file_not_found) return 0;
  if (e) return e;
  r->exists = true;
  r->host = host_join(r->dir, found.host);
  struct stat st;
  r->is_dir = stat(r->host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  return 0;
}

std::string dos_dir(const resolved& r) {
  std::string dir = std::string(1, r.drive) + ":\\";
  if (r.below.empty()) return dir;
  return dir + dos_path_below(r.drive, r.below) + "\\";
}

}  // namespace emu::detail

namespace emu {

using namespace emu::detail;

std::string host_path_of(const std::string& dos_name) {
  resolved r;
  if (resolve(dos_name, false, &r) || r.virtual_z || r.device) return "";
  // By its name, as the user knows it, not by the way through a held directory.
  return as_named(r.exists ? r.host : host_join(r.dir, r.last));
}

}  // namespace emu
