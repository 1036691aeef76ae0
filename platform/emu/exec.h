// 4B00h: loading a program, which on this PC is only ever its own
// command interpreter, Z:\COMMAND.COM.
#ifndef KORVELT_PLATFORM_EMU_EXEC_H
#define KORVELT_PLATFORM_EMU_EXEC_H

#include <stdint.h>

#include "platform/pc.h"

namespace emu::detail {

// Runs the program named; 0 or the DOS error.
uint16_t exec(const char* program, const dos_exec_block* block);

}  // namespace emu::detail

#endif
