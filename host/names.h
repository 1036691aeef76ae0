// File-name normalization: a name as typed or built, made the full
// upper-case DOS path that is opened and kept by a channel.
#ifndef KORVELT_HOST_NAMES_H
#define KORVELT_HOST_NAMES_H

#include "host/texts.h"

enum : uint16_t { normalized_name_max = 129 };

// Returns the normalized name (a temporary text) and sets *pattern when the
// last component holds '*' or '?'.  Raises 64 or 68.
text normalize_name(text name, bool* pattern);

// The name in the form that DOS's COPY reads as the file normalize_name
// leads to: "\" separators, one between components, each component cut
// to 8.3 as the normalization cuts it (the dot put in after eight
// characters), and "." and ".." taken out where the name itself holds
// what they stand for.  A name already in that form comes back as it is;
// case is kept.  For a name that normalize_name accepts.
text copy_form(text name);

// An ASCIIZ copy of a normalized name, as DOS is handed one.
struct dos_name {
  char bytes[normalized_name_max + 1];
};
void make_dos_name(text normalized, dos_name* out);

#endif
