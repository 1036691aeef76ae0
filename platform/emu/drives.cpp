// Drives over host directories: their roots, their current directories,
// the current drive, and the DOS form of a host path on them.
#include "platform/emu/drives.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/dos_errors.h"
#include "platform/emu/emu.h"
#include "platform/emu/listing.h"
#include "platform/emu/short_names.h"

namespace emu::detail {

namespace {

// Indexed by letter minus 'A'. The slot for Z: is never marked present, since set_drive stops at
// Y, so code that accepts Z: has to handle it before it looks here.
drive_state g_drives[26];
char g_current_drive = 'C';

}  // namespace

// ------------------------------------------------------------ drives

static std::string normal_host_path(const std::string& path) {
  // Works on the text alone: symbolic links are not followed and the path need not exist.
  // "/a/./b//../c" pushes a and b, pops b at "..", pushes c and gives "/a/c"; a ".." at the top is
  // dropped.
  std::string abs = path;
  if (abs.empty() || abs[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) abs = host_join(cwd, abs);
  }
  std::vector<std::string> parts;
  std::string piece;
  // Runs one step past the end so that the last piece, which no slash follows, is handled too.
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
  // Emptied before any test, so a false return leaves no parts behind; set_current_directory
  // relies on this.
  parts->clear();
  std::string rest;
  if (root == "/") {
    // The root "/" already ends in the slash that the general case looks for after the root, so it
    // needs its own branch.
    rest = host_path.substr(1);
  } else if (host_path == root) {
    rest.clear();
  } else if (host_path.compare(0, root.size(), root) == 0 && host_path[root.size()] == '/') {
    // The slash required after the prefix keeps "/srv/dos2" from counting as below "/srv/dos".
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

const drive_state& drive_of(char letter) { return g_drives[letter - 'A']; }

void clear_drives() {
  for (drive_state& d : g_drives) d = drive_state();
  g_current_drive = 'C';
}

void reset_drives() {
  forget_listings();
  clear_drives();
}

// The DOS short name of each host component under a root.
static std::string dos_components(const std::string& root, const std::vector<std::string>& parts,
                                  bool* ok) {
  std::string out;
  std::string parent = root;
  *ok = true;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string shown = short_name_of(parent, parts[i]);
    // Without a name from the listing, the upper-cased host name stands in. If that is no valid
    // 8.3 name, ok turns false but the path is still built to its end, for callers that ignore ok.
    if (shown.empty()) {
      shown = upper_name(parts[i]);
      if (!valid_short_name(shown)) *ok = false;
    }
    if (i) out += "\\";
    out += shown;
    // The next look-up needs the real host directory, so parent grows by the host name, not the
    // short one.
    parent = host_join(parent, parts[i]);
  }
  return out;
}

std::string dos_path_below(char letter, const std::vector<std::string>& below) {
  bool ok;
  return dos_components(drive_of(letter).root, below, &ok);
}

dos_error current_directory_of(uint8_t drive, std::string* out) {
  char letter = drive == 0 ? g_current_drive : char('A' + drive - 1);
  // Must come before the table is indexed: 26 gives 'Z', the last slot, and anything higher would
  // fall outside.
  if (drive > 26) return dos_error::invalid_drive;
  // Z: has no directories below its root, so its answer is the empty path, given before the
  // present test that its slot would fail.
  if (letter == 'Z') {
    out->clear();
    return dos_error::none;
  }
  const drive_state& d = g_drives[letter - 'A'];
  if (!d.present) return dos_error::invalid_drive;
  bool ok;
  *out = dos_components(d.root, d.current, &ok);
  return dos_error::none;
}

dos_error current_directory_64(uint8_t drive, char* path64) {
  std::string s;
  if (dos_error e = current_directory_of(drive, &s); e != dos_error::none) return e;
  // At most 63 bytes are copied over the zeroed 64, so a NUL always ends the path.
  if (s.size() > 63) s.resize(63);
  std::memset(path64, 0, 64);
  std::copy(s.begin(), s.end(), path64);
  return dos_error::none;
}

char current_drive() { return g_current_drive; }

bool drive_present(char letter) {
  return letter >= 'A' && letter <= 'Z' && g_drives[letter - 'A'].present;
}

}  // namespace emu::detail

namespace emu {

using namespace emu::detail;

void set_drive(char letter, const std::string& host_directory) {
  letter = upper_char(letter);
  if (letter < 'A' || letter > 'Y') return;
  drive_state& d = g_drives[letter - 'A'];
  d.present = true;
  d.root = normal_host_path(host_directory);
  // The old components were relative to the previous root, so a drive set again starts at its new
  // root.
  d.current.clear();
}

void set_current_drive(char letter) {
  letter = upper_char(letter);
  // The drive need not be present; until it is set, current_directory_of(0) answers invalid_drive,
  // except for Z:.
  if (letter >= 'A' && letter <= 'Z') g_current_drive = letter;
}

void set_current_directory(char letter, const std::string& host_directory) {
  letter = upper_char(letter);
  if (letter < 'A' || letter > 'Y') return;
  drive_state& d = g_drives[letter - 'A'];
  if (!d.present) return;
  // A relative path starts at the drive's root, not at the process's working directory.
  std::string path = host_directory.empty() || host_directory[0] != '/'
                         ? host_join(d.root, host_directory)
                         : host_directory;
  // A path outside the root leaves current empty, which puts the drive at its root.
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
    // The deepest root wins: with C: on /srv and D: on /srv/docs, /srv/docs/x belongs to D:. Of
    // equal roots the first letter is kept.
    if (best < 0 || d.root.size() > best_len) {
      best = i;
      best_len = d.root.size();
    }
  }
  if (best < 0) return "";
  // parts holds whatever the last drive tried left there, so it is filled again for the chosen
  // one.
  below_root(g_drives[best].root, path, &parts);
  bool ok;
  std::string rest = dos_components(g_drives[best].root, parts, &ok);
  if (!ok) return "";
  return std::string(1, char('A' + best)) + ":\\" + rest;
}

}  // namespace emu
