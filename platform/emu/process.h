// The running program's process: its PSP and command tail, its
// environment, its memory block, the vector table, BREAK, the DOS version,
// and the run that ends by 4Ch or int 20h.
#ifndef KORVELT_PLATFORM_EMU_PROCESS_H
#define KORVELT_PLATFORM_EMU_PROCESS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/emu/emu.h"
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

// Runs entry as the program, from a full memory block to its end.
emu::outcome run_program(void (*entry)());
void write_command_tail(const std::string& bytes);

// For the test bench: the version, the PSP's tail area as given, the
// stack reported, the memory DOS gave, the program's block now, a vector
// as DOS had it, an interrupt delivered as the processor would.
void set_version(dos_version version);
void write_psp_tail_area(const std::vector<uint8_t>& bytes_80_to_ff);
void set_stack_limit(uint16_t bytes);
void set_memory(uint16_t paragraphs);
uint16_t block_size();
uint32_t vector_at_start(uint8_t number);
void deliver_interrupt(uint8_t number);

}  // namespace emu::detail

#endif
