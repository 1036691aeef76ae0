// The bench's process: the version, the PSP's tail, memory, vectors, the
// BREAK flag, the stack, and runs of entries other than the program's.
#include "platform/emu/process.h"

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/emu/bench.h"

namespace emu {

void set_dos_version(uint8_t major, uint8_t minor) {
  detail::set_version(dos_version{major, minor});
}

void set_command_tail(const std::string& bytes) { detail::write_command_tail(bytes); }

void set_psp_tail_area(const std::vector<uint8_t>& bytes_80_to_ff) {
  detail::write_psp_tail_area(bytes_80_to_ff);
}

void limit_stack_free(uint16_t bytes) { detail::set_stack_limit(bytes); }

void set_memory_paragraphs(uint16_t paragraphs) { detail::set_memory(paragraphs); }
uint16_t block_paragraphs() { return detail::block_size(); }
uint16_t free_paragraphs() { return detail::free_paragraphs(); }

uint32_t vector(uint8_t number) { return detail::vector(number); }
uint32_t original_vector(uint8_t number) { return detail::vector_at_start(number); }
uint8_t break_state() { return detail::break_flag(); }
void set_break_state(uint8_t state) { detail::set_break_flag(state); }
void raise_interrupt(uint8_t number) { detail::deliver_interrupt(number); }

outcome run_entry(void (*entry)()) { return detail::run_program(entry); }

}  // namespace emu
