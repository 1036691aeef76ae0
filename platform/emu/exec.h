// 4B00h: loading a program, which on this PC is only ever its own
// command interpreter, Z:\COMMAND.COM.
#ifndef KORVELT_PLATFORM_EMU_EXEC_H
#define KORVELT_PLATFORM_EMU_EXEC_H

#include <stdint.h>

#include "platform/dos_errors.h"
#include "platform/pc.h"

namespace emu::detail {

// Runs the program named; none or the DOS error.
dos_error exec(const char* program, const dos_exec_block* block);
// Keeps what a 4Bh was handed, for emu::last_exec().
void record_exec(const char* program, const dos_exec_block* block);
void reset_exec();

}  // namespace emu::detail

#endif
