// A host file's contents replaced so that no moment shows it torn.
//
// The new bytes go to a new file beside the target, which then takes the
// target's name by a rename.  Where a rename would change what the user
// relies on (several hard links, an owner or an attribute that cannot be
// given back, a directory we cannot create in) the copy writes in place,
// with the ending signals held off until the write is done (signals_held).
#ifndef KORVELT_PLATFORM_EMU_SAFE_COPY_H
#define KORVELT_PLATFORM_EMU_SAFE_COPY_H

#include <sys/stat.h>

#include <string>

namespace emu::detail {

struct replacement {
  int fd = -1;      // the new file, open for writing
  int dir_fd = -1;  // the directory of the file it replaces
  std::string dir;  // that directory's host path
  std::string name;
  std::string temp_name;      // its name beside the target, when it has one
  int old = -1;               // the file it replaces, and that file's state,
  struct stat expected = {};  // which must hold up to the rename
};

// A new file beside the file that `host` names (a link followed to it),
// with the owner, group, mode and extended attributes of `old` (open on
// it; `st` its stat).  False, having made nothing, where it cannot stand
// in for the old file.
bool begin_replacement(const std::string& host, int old, const struct stat& st, replacement* r);
// Puts it in the old file's place; false (and nothing changed) if the
// host refuses or the old file changed since it began.  Either way the
// replacement is closed.  *sync_error: 0 once the directory's new entry
// is on disk too, else the host's error syncing it.
bool finish_replacement(replacement* r, int* sync_error);
void abandon_replacement(replacement* r);

}  // namespace emu::detail

#endif
