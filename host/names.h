// File-name normalization: a name as typed or built, made the full
// upper-case DOS path that is opened and kept by a channel.
#ifndef KORVELT_HOST_NAMES_H
#define KORVELT_HOST_NAMES_H

#include "host/texts.h"

enum : uint16_t { normalized_name_max = 129 };

// Returns the normalized name (a temporary text) and sets *pattern when the
// last component holds '*' or '?'.  Raises 64 or 68.
text normalize_name(text name, bool* pattern);

#endif
