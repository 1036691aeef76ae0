// The short names of a directory's entries: each host name that is a
// valid 8.3 name after upper-casing is its own, the rest get NAME~N.EXT
// aliases, all in host-name order so that they stay the same while the
// directory does.
#ifndef KORVELT_PLATFORM_EMU_ALIASES_H
#define KORVELT_PLATFORM_EMU_ALIASES_H

#include <stddef.h>

#include <string>

#include "platform/emu/directory_names.h"

namespace emu::detail {

// The names shown and the entries' own names, aliases not yet given.
void give_own_names(directory_names* d);
// Every entry's short name, aliases included.
void give_aliases(directory_names* d);

// A short name taken apart as an alias would be spelt: the stem before
// its last "~", a number of 1 to 7 digits without leading zeros, the
// extension.
struct alias_form {
  std::string stem, ext;
  unsigned number = 0;
  size_t digits = 0;
};
// False when no alias is spelt so.
bool alias_form_of(const std::string& name, alias_form* f);
// Index of the entry to which give_aliases would give the alias f, or -1,
// found without naming the rest of the directory.
int alias_holder(const directory_names& d, const alias_form& f);
// The alias give_aliases would give entry i, found without naming the
// rest of the directory, or "" when that takes naming it all.
std::string alias_of_entry(const directory_names& d, size_t i);

}  // namespace emu::detail

#endif
