// The running program's process: its PSP and command tail, its
// environment, its memory block, the vector table, BREAK, the DOS version,
// and the run that ends by 4Ch or int 20h.
#ifndef KORVELT_PLATFORM_EMU_PROCESS_H
#define KORVELT_PLATFORM_EMU_PROCESS_H

#include <stdint.h>

#include "platform/dos_errors.h"
#include "platform/pc.h"

namespace emu::detail {

dos_version current_version();
// The child's memory: paragraphs free outside the program's block.
uint16_t free_paragraphs();
// DOS's memory (4Ah): 0, or 8 with *largest the most it can give.
dos_error resize_block(uint16_t paragraphs, uint16_t* largest);
uint16_t memory_paragraphs();  // what DOS gave the program
uint32_t vector(uint8_t number);
void set_vector(uint8_t number, uint32_t value);
uint8_t break_flag();
void set_break_flag(uint8_t state);

// Ends the program's run with its return code (-1 and old for int 20h).
[[noreturn]] void end_run(int code, bool old);

}  // namespace emu::detail

#endif
