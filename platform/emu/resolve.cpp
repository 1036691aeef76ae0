// The look-up of a DOS name: its drive, its directories by their short
// names, and the entry or device its last component stands for.
#include "platform/emu/resolve.h"

#include <sys/stat.h>

#include <unordered_map>

#include "platform/dos_errors.h"
#include "platform/emu/drives.h"
#include "platform/emu/emu.h"
#include "platform/emu/held.h"
#include "platform/emu/listing.h"
#include "platform/emu/short_names.h"

namespace emu::detail {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The directories a run has stepped into, by the host directory and the
// short name, with the host name each led to: a run opens the same few
// paths over and over (each line of a batch file reopens it), and each
// step looked up afresh costs several stats.  Kept for the run only, and
// forgotten where the run itself makes, renames or removes an entry of
// that name or under it.
std::unordered_map<std::string, std::string>* g_steps = nullptr;

std::string step_key(const std::string& here, const std::string& want) {
  return here + '\0' + want;
}

std::string host_dir_of(const drive_state& ds, const std::vector<std::string>& dirs) {
  std::string h = ds.root;
  for (const std::string& c : dirs) h = host_join(h, c);
  return through_held(h);
}

// The drive a DOS name names (else the current one) and where its path
// starts after it; none or invalid_drive.
dos_error drive_part(const std::string& dos_name, char* drive, size_t* at) {
  *drive = current_drive();
  *at = 0;
  if (dos_name.size() < 2 || dos_name[1] != ':') return dos_error::none;
  *drive = upper_char(dos_name[0]);
  *at = 2;
  return *drive < 'A' || *drive > 'Z' ? dos_error::invalid_drive : dos_error::none;
}

// The components of a path from `at` on, split at its separators.
std::vector<std::string> components(const std::string& dos_name, size_t at) {
  std::vector<std::string> parts;
  std::string piece;
  for (size_t i = at; i <= dos_name.size(); ++i) {
    if (i == dos_name.size() || is_separator(dos_name[i])) {
      parts.push_back(piece);
      piece.clear();
    } else {
      piece += dos_name[i];
    }
  }
  return parts;
}

// One directory on the way: dirs goes up for "..", into the entry whose
// short name it is else.  0 or 3.
dos_error step_into(const drive_state& ds, bool virtual_z, const std::string& p,
                    std::vector<std::string>* dirs) {
  if (p.empty() || p == ".") return dos_error::none;
  if (p == "..") {
    if (dirs->empty()) return dos_error::path_not_found;
    dirs->pop_back();
    return dos_error::none;
  }
  if (virtual_z) return dos_error::path_not_found;
  std::string want;
  bool wild;
  if (dos_component(p, &want, &wild) != dos_error::none || wild) return dos_error::path_not_found;
  std::string here = host_dir_of(ds, *dirs);
  const std::string key = step_key(here, want);
  if (g_steps) {
    auto it = g_steps->find(key);
    if (it != g_steps->end()) {
      dirs->push_back(it->second);
      return dos_error::none;
    }
  }
  dir_entry found;
  if (entry_named(here, want, &found) != dos_error::none) return dos_error::path_not_found;
  struct stat st;
  if (stat(host_join(here, found.host).c_str(), &st) || !S_ISDIR(st.st_mode))
    return dos_error::path_not_found;
  if (!g_steps) g_steps = new std::unordered_map<std::string, std::string>;
  g_steps->emplace(key, found.host);
  dirs->push_back(found.host);
  return dos_error::none;
}

// The last component, typed, looked up in r->dir: a device, a pattern, or
// an entry that exists or not.
dos_error look_up_last(const std::string& typed, bool allow_wild, resolved* r) {
  if (dos_error e = dos_component(typed, &r->last, &r->wild); e != dos_error::none) return e;
  if (r->wild && !allow_wild) return dos_error::file_not_found;
  if (!r->wild) r->device = device_named(r->last);
  if (r->device || r->wild) return dos_error::none;
  if (r->virtual_z) {
    r->exists = r->last == "COMMAND.COM";
    return dos_error::none;
  }
  dir_entry found;
  dos_error e = entry_named(r->dir, r->last, &found);
  if (e == dos_error::file_not_found) return dos_error::none;
  if (e != dos_error::none) return e;
  r->exists = true;
  r->host = host_join(r->dir, found.host);
  struct stat st;
  if (!kept_directory(r->dir, r->last, &r->is_dir))
    r->is_dir = stat(r->host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  return dos_error::none;
}

}  // namespace

dos_error resolve(const std::string& dos_name, bool allow_wild, resolved* r) {
  *r = resolved();
  size_t i = 0;
  if (dos_error e = drive_part(dos_name, &r->drive, &i); e != dos_error::none) return e;
  r->virtual_z = r->drive == 'Z';
  const drive_state& ds = drive_of(r->drive);
  if (!r->virtual_z && !ds.present) return dos_error::path_not_found;
  std::vector<std::string> dirs;  // host names below the root
  if (i < dos_name.size() && is_separator(dos_name[i]))
    ++i;
  else if (!r->virtual_z)
    dirs = ds.current;
  std::vector<std::string> parts = components(dos_name, i);
  std::string last_typed = parts.back();
  parts.pop_back();
  // A path that ends in "." or ".." names a directory.
  if (last_typed == "." || last_typed == "..") {
    parts.push_back(last_typed);
    last_typed.clear();
  }
  for (const std::string& p : parts)
    if (step_into(ds, r->virtual_z, p, &dirs) != dos_error::none) return dos_error::path_not_found;
  r->dir = r->virtual_z ? std::string() : host_dir_of(ds, dirs);
  r->below = std::move(dirs);
  if (!last_typed.empty()) return look_up_last(last_typed, allow_wild, r);
  r->is_dir = true;
  r->exists = true;
  r->host = r->dir;
  return dos_error::none;
}

void forget_steps() {
  if (g_steps) g_steps->clear();
}

void forget_steps_through(const std::string& host_path) {
  if (!g_steps || g_steps->empty()) return;
  size_t slash = host_path.find_last_of('/');
  const std::string name = slash == std::string::npos ? host_path : host_path.substr(slash + 1);
  const std::string inside = "/" + name + "/";
  for (auto it = g_steps->begin(); it != g_steps->end();) {
    const std::string dir = it->first.substr(0, it->first.find('\0'));
    bool through = it->second == name || (dir + "/").find(inside) != std::string::npos;
    it = through ? g_steps->erase(it) : std::next(it);
  }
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
  if (resolve(dos_name, false, &r) != dos_error::none || r.virtual_z || r.device) return "";
  // By its name, as the user knows it, not by the way through a held directory.
  return as_named(r.exists ? r.host : host_join(r.dir, r.last));
}

}  // namespace emu
