// What the conversion asks of single files besides their channels: their
// size and time, whether DOS lets them be opened for update, and their
// deletion by name.  Every name here is a normalized one.
#ifndef KORVELT_HOST_FILES_H
#define KORVELT_HOST_FILES_H

#include <stdint.h>

#include "host/texts.h"

struct file_facts {
  uint32_t size;
  uint16_t time;  // as DOS keeps them in the directory
  uint16_t date;
};

// 1Ah and 4Eh: true with the facts of a normal file (read-only counts)
// under the name; false when DOS finds none, or only a hidden, system or
// directory entry.
bool find_file(text normalized, file_facts* facts);

// 3Dh with read and write access, then 3Eh at once: nothing is written or
// cut.  Raises what an input open's refusal raises, and 75 for a
// character device, which 4400h tells in between.
void check_update_open(text normalized);

// 41h.  A name that is not there is no failure; a refusal raises 75 (5),
// 76 (3) or 53.
void remove_file(text normalized);
// 41h as well, but a refusal raises nothing: true when the name leads to
// no file afterwards.
bool remove_file_quietly(text normalized);

#endif
