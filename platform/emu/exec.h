// 4B00h: loading a program, which on this PC is only ever its own
// command interpreter, Z:\COMMAND.COM.
#ifndef KORVELT_PLATFORM_EMU_EXEC_H
#define KORVELT_PLATFORM_EMU_EXEC_H

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/pc.h"

namespace emu {

// What the last 4Bh was handed, as DOS reads its parameter block: the
// command tail (count byte, text, 0Dh) and the drive, name and extension
// of the two FCBs (12 bytes each).
struct exec_request {
  std::string program;
  std::vector<uint8_t> tail;
  std::vector<uint8_t> fcb1, fcb2;
};

}  // namespace emu

namespace emu::detail {

// Runs the program named; none or the DOS error.
dos_error exec(const char* program, const dos_exec_block* block);
// Keeps what a 4Bh was handed, for the test bench.
void record_exec(const char* program, const dos_exec_block* block);
const exec_request& last_exec_record();
void reset_exec();

}  // namespace emu::detail

#endif
