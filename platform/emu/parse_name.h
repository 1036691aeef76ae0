// 29h: a file name parsed into an FCB.
#ifndef KORVELT_PLATFORM_EMU_PARSE_NAME_H
#define KORVELT_PLATFORM_EMU_PARSE_NAME_H

#include <stdint.h>

namespace emu::detail {

// Parses the name at *text into the FCB's drive, name and extension and
// moves *text past it; returns AL.
uint8_t parse_filename(const char** text, uint8_t flags, uint8_t* fcb);

}  // namespace emu::detail

#endif
