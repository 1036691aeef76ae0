// Drives over host directories, DOS short names for host entries, and the
// look-up of DOS names.
#include "platform/emu/names.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/dos_errors.h"
#include "platform/emu/emu.h"
#include "platform/emu/host_io.h"

namespace emu::detail {

namespace {

struct drive_state {
  bool present = false;
  std::string root;                  // host directory, normalized, "/" for the host root
  std::vector<std::string> current;  // host names of the current directory below root
};
drive_state g_drives[26];
char g_current_drive = 'C';

}  // namespace

namespace {

bool forbidden_in_name(unsigned char c) {
  if (c <= 32) return true;
  return std::strchr("\"*+,./:;<=>?[\\]|", c) != nullptr;
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

std::string upper(const std::string& s) {
  std::string r = s;
  for (char& c : r) c = upper(c);
  return r;
}

bool valid_short_name(const std::string& n) {
  size_t dot = n.find('.');
  std::string base = n.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : n.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string::npos && ext.empty()) return false;
  for (char c : base)
    if (forbidden_in_name((unsigned char)c)) return false;
  for (char c : ext)
    if (forbidden_in_name((unsigned char)c)) return false;
  return true;
}

// The characters of a long name that may stand in an alias.
std::string alias_part(const std::string& s) {
  std::string r;
  for (char c : s) {
    if (c == ' ' || c == '.') continue;
    r += forbidden_in_name((unsigned char)c) ? '_' : upper(c);
  }
  return r;
}

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace

std::string upper_name(const std::string& s) { return upper(s); }
std::string host_join(const std::string& dir, const std::string& name) { return join(dir, name); }

// Short names are given in the order of the host names, so they stay the
// same while the directory does: first every host name that is a valid 8.3
// name after upper-casing (the exact upper-case spelling wins a tie), then
// NAME~N.EXT aliases for the rest.
int list_directory(const std::string& host_dir, std::vector<dir_entry>* out) {
  out->clear();
  DIR* d = opendir(host_dir.c_str());
  if (!d) return dos_error_of(errno, dos_path_not_found);
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    names.push_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  std::map<std::string, size_t> taken;  // short name -> index in out
  out->resize(names.size());
  std::vector<bool> needs_alias(names.size(), true);
  for (size_t i = 0; i < names.size(); ++i) {
    (*out)[i].host = names[i];
    std::string up = upper(names[i]);
    if (!valid_short_name(up)) continue;
    auto it = taken.find(up);
    if (it == taken.end()) {
      taken[up] = i;
      needs_alias[i] = false;
    } else if (names[i] == up && names[it->second] != up) {
      needs_alias[it->second] = true;
      it->second = i;
      needs_alias[i] = false;
    }
  }
  for (size_t i = 0; i < names.size(); ++i)
    if (!needs_alias[i]) (*out)[i].short_name = upper(names[i]);
  for (size_t i = 0; i < names.size(); ++i) {
    if (!needs_alias[i]) continue;
    std::string n = names[i];
    size_t lead = n.find_first_not_of('.');
    n = lead == std::string::npos ? "" : n.substr(lead);
    size_t dot = n.rfind('.');
    std::string base = alias_part(n.substr(0, dot));
    std::string ext = dot == std::string::npos ? "" : alias_part(n.substr(dot + 1));
    if (base.empty()) base = "_";
    if (base.size() > 6) base.resize(6);
    if (ext.size() > 3) ext.resize(3);
    for (unsigned k = 1;; ++k) {
      std::string tilde = "~" + std::to_string(k);
      std::string candidate = base.substr(0, 8 - tilde.size()) + tilde;
      if (!ext.empty()) candidate += "." + ext;
      if (!taken.count(candidate)) {
        taken[candidate] = i;
        (*out)[i].short_name = candidate;
        break;
      }
    }
  }
  return 0;
}

// The 8.3 form DOS gives a typed component: upper case, name cut to 8 and
// extension to 3.  0, or 2 for a component that no name can match.
int dos_component(const std::string& typed, std::string* out, bool* wild) {
  std::string base, ext;
  bool in_ext = false;
  *wild = false;
  for (char c : typed) {
    unsigned char u = (unsigned char)c;
    if (c == '.') {
      if (in_ext) return dos_file_not_found;
      in_ext = true;
      continue;
    }
    if (c == '*' || c == '?')
      *wild = true;
    else if (u < 32 || std::strchr("\"+,/:;<=>[\\]|", c))
      return dos_file_not_found;
    if (in_ext) {
      if (ext.size() < 3) ext += upper(c);
    } else if (base.size() < 8) {
      base += upper(c);
    }
  }
  if (base.empty()) return dos_file_not_found;
  *out = ext.empty() ? base : base + "." + ext;
  return 0;
}

static device_kind device_named(const std::string& component) {
  std::string base = upper(component.substr(0, component.find('.')));
  if (base == "CON") return dev_con;
  if (base == "NUL") return dev_nul;
  if (base == "PRN" || base == "LPT1" || base == "LPT2" || base == "LPT3") return dev_prn;
  if (base == "AUX" || base == "COM1" || base == "COM2" || base == "COM3" || base == "COM4")
    return dev_aux;
  return no_device;
}

static bool is_separator(char c) { return c == '\\' || c == '/'; }

int resolve(const std::string& dos_name, bool allow_wild, resolved* r) {
  *r = resolved();
  size_t i = 0;
  char drive = g_current_drive;
  if (dos_name.size() >= 2 && dos_name[1] == ':') {
    drive = upper(dos_name[0]);
    i = 2;
    if (drive < 'A' || drive > 'Z') return dos_invalid_drive;
  }
  r->drive = drive;
  r->virtual_z = drive == 'Z';
  const drive_state& ds = g_drives[drive - 'A'];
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
  std::vector<dir_entry> listing;
  auto host_dir_of = [&](const std::vector<std::string>& d) {
    std::string h = ds.root;
    for (const std::string& c : d) h = join(h, c);
    return h;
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
    if (list_directory(here, &listing)) return dos_path_not_found;
    auto it = std::find_if(listing.begin(), listing.end(),
                           [&](const dir_entry& e) { return e.short_name == want; });
    if (it == listing.end()) return dos_path_not_found;
    struct stat st;
    if (stat(join(here, it->host).c_str(), &st) || !S_ISDIR(st.st_mode)) return dos_path_not_found;
    dirs.push_back(it->host);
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
  if (int e = list_directory(r->dir, &listing)) return e;
  for (const dir_entry& e : listing) {
    if (e.short_name != r->last) continue;
    r->exists = true;
    r->host = join(r->dir, e.host);
    struct stat st;
    r->is_dir = stat(r->host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    break;
  }
  return 0;
}

// ------------------------------------------------------------ drives

static std::string normal_host_path(const std::string& path) {
  std::string abs = path;
  if (abs.empty() || abs[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) abs = join(cwd, abs);
  }
  std::vector<std::string> parts;
  std::string piece;
  for (size_t i = 0; i <= abs.size(); ++i) {
    if (i == abs.size() || abs[i] == '/') {
      if (piece == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!piece.empty() && piece != ".") {
        parts.push_back(piece);
      }
      piece.clear();
    } else {
      piece += abs[i];
    }
  }
  std::string r;
  for (const std::string& p : parts) r += "/" + p;
  return r.empty() ? "/" : r;
}

// The components of host_path below root, or false when it lies elsewhere.
static bool below_root(const std::string& root, const std::string& host_path,
                       std::vector<std::string>* parts) {
  parts->clear();
  std::string rest;
  if (root == "/") {
    rest = host_path.substr(1);
  } else if (host_path == root) {
    rest.clear();
  } else if (host_path.compare(0, root.size(), root) == 0 && host_path[root.size()] == '/') {
    rest = host_path.substr(root.size() + 1);
  } else {
    return false;
  }
  std::string piece;
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || rest[i] == '/') {
      if (!piece.empty()) parts->push_back(piece);
      piece.clear();
    } else {
      piece += rest[i];
    }
  }
  return true;
}

void reset_drives() {
  for (drive_state& d : g_drives) d = drive_state();
  g_current_drive = 'C';
}

// The DOS short name of each host component under a root.
static std::string dos_components(const std::string& root, const std::vector<std::string>& parts,
                                  bool* ok) {
  std::string out;
  std::string parent = root;
  std::vector<dir_entry> listing;
  *ok = true;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string shown;
    if (!list_directory(parent, &listing))
      for (const dir_entry& e : listing)
        if (e.host == parts[i]) shown = e.short_name;
    if (shown.empty()) {
      shown = upper(parts[i]);
      if (!valid_short_name(shown)) *ok = false;
    }
    if (i) out += "\\";
    out += shown;
    parent = join(parent, parts[i]);
  }
  return out;
}

std::string dos_dir(const resolved& r) {
  std::string dir = std::string(1, r.drive) + ":\\";
  if (r.below.empty()) return dir;
  bool ok;
  return dir + dos_components(g_drives[r.drive - 'A'].root, r.below, &ok) + "\\";
}

int current_directory_of(uint8_t drive, std::string* out) {
  char letter = drive == 0 ? g_current_drive : char('A' + drive - 1);
  if (drive > 26) return dos_invalid_drive;
  if (letter == 'Z') {
    out->clear();
    return 0;
  }
  const drive_state& d = g_drives[letter - 'A'];
  if (!d.present) return dos_invalid_drive;
  bool ok;
  *out = dos_components(d.root, d.current, &ok);
  return 0;
}

int current_directory_64(uint8_t drive, char* path64) {
  std::string s;
  if (int e = current_directory_of(drive, &s)) return e;
  if (s.size() > 63) s.resize(63);
  std::memset(path64, 0, 64);
  std::memcpy(path64, s.data(), s.size());
  return 0;
}

// 29h with DOS's rules: blanks skipped, with flag 01h one leading
// separator too; '*' fills its part with '?'; the drive, name and
// extension keep their old value when flags 02h, 04h, 08h ask so and the
// text gives none.
uint8_t parse_filename(const char** text, uint8_t flags, uint8_t* fcb) {
  const char* p = *text;
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  auto terminator = [](char c) {
    return (unsigned char)c < 32 || std::strchr(" \t.\"/\\[]<>|+=;,:", c) != nullptr;
  };
  while (blank(*p)) ++p;
  if ((flags & 1) && *p && std::strchr(":.;,=+", *p)) {
    ++p;
    while (blank(*p)) ++p;
  }
  uint8_t result = 0;
  char l = upper(p[0]);
  if (p[0] && p[1] == ':' && l >= 'A' && l <= 'Z') {
    fcb[0] = uint8_t(l - 'A' + 1);
    if (l != 'Z' && !g_drives[l - 'A'].present) result = 0xFF;
    p += 2;
  } else if (!(flags & 2)) {
    fcb[0] = 0;
  }
  auto field = [&](int offset, int width, uint8_t keep_flag) {
    char part[8];
    int n = 0;
    bool given = false;
    while (*p && !terminator(*p)) {
      given = true;
      if (*p == '*') {
        while (n < width) part[n++] = '?';
      } else if (n < width) {
        part[n++] = upper(*p);
      }
      ++p;
    }
    if (!given && (flags & keep_flag)) return;
    while (n < width) part[n++] = ' ';
    for (int i = 0; i < width; ++i) {
      if (part[i] == '?') result = result == 0xFF ? 0xFF : 1;
      fcb[offset + i] = uint8_t(part[i]);
    }
  };
  field(1, 8, 4);
  if (*p == '.') {
    ++p;
    field(9, 3, 8);
  } else if (!(flags & 8)) {
    std::memset(fcb + 9, ' ', 3);
  }
  *text = p;
  return result;
}

char current_drive() { return g_current_drive; }

bool drive_present(char letter) {
  return letter >= 'A' && letter <= 'Z' && g_drives[letter - 'A'].present;
}

}  // namespace emu::detail

namespace emu {

using namespace emu::detail;

void set_drive(char letter, const std::string& host_directory) {
  letter = upper(letter);
  if (letter < 'A' || letter > 'Y') return;
  drive_state& d = g_drives[letter - 'A'];
  d.present = true;
  d.root = normal_host_path(host_directory);
  d.current.clear();
}

void set_current_drive(char letter) {
  letter = upper(letter);
  if (letter >= 'A' && letter <= 'Z') g_current_drive = letter;
}

void set_current_directory(char letter, const std::string& host_directory) {
  letter = upper(letter);
  if (letter < 'A' || letter > 'Y') return;
  drive_state& d = g_drives[letter - 'A'];
  if (!d.present) return;
  std::string path = host_directory.empty() || host_directory[0] != '/'
                         ? join(d.root, host_directory)
                         : host_directory;
  below_root(d.root, normal_host_path(path), &d.current);
}

std::string dos_path_of(const std::string& host_path) {
  std::string path = normal_host_path(host_path);
  int best = -1;
  size_t best_len = 0;
  std::vector<std::string> parts;
  for (int i = 0; i < 25; ++i) {
    const drive_state& d = g_drives[i];
    if (!d.present || !below_root(d.root, path, &parts)) continue;
    if (best < 0 || d.root.size() > best_len) {
      best = i;
      best_len = d.root.size();
    }
  }
  if (best < 0) return "";
  below_root(g_drives[best].root, path, &parts);
  bool ok;
  std::string rest = dos_components(g_drives[best].root, parts, &ok);
  if (!ok) return "";
  return std::string(1, char('A' + best)) + ":\\" + rest;
}

std::string host_path_of(const std::string& dos_name) {
  resolved r;
  if (resolve(dos_name, false, &r) || r.virtual_z || r.device) return "";
  if (r.exists) return r.host;
  return join(r.dir, r.last);
}

}  // namespace emu
