// The running program's process: the program segment prefix and
// environment, the memory block, the vector table, BREAK, the version,
// and the run itself.
//
// The program ends (4Ch, int 20h) by a jump back to run(), and the host's
// critical-error handler leaves a DOS call by its own jump: the DOS calls
// hold nothing with a destructor while either can happen.
#include "platform/emu/process.h"

#include <pthread.h>
#include <setjmp.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/emu/calls.h"
#include "platform/emu/drives.h"
#include "platform/emu/emu.h"
#include "platform/emu/exec.h"
#include "platform/emu/find.h"
#include "platform/emu/handles.h"
#include "platform/emu/held.h"
#include "platform/emu/host_faults.h"
#include "platform/emu/host_program.h"
#include "platform/emu/keyboard.h"
#include "platform/emu/listing.h"
#include "platform/emu/resolve.h"
#include "platform/emu/target_gate.h"
#include "platform/emu/terminal.h"
#include "platform/emu/video.h"
#include "platform/pc.h"

namespace emu::detail {

namespace {

// Where DOS put things, in paragraphs: the environment below the PSP, as
// DOS allocates it, and conventional memory ending at A000h.
enum : uint16_t {
  psp_segment = 0x1240,
  environment_segment = 0x0A30,
  memory_top = 0xA000,
  image_paragraphs = 0x1000,  // a .COM image with its 64 KiB data area
};

struct process_state {
  dos_version version{5, 0};
  uint8_t psp[256] = {};
  std::vector<uint8_t> environment;
  uint16_t memory = memory_top - psp_segment;  // what DOS gave
  uint16_t block = memory_top - psp_segment;   // the program's block now
  uint32_t vectors[256] = {};
  uint8_t break_state = 0;
  uint16_t stack_limit = 0;  // tests: the most that pc_stack_free reports; 0 none
};

process_state g;

// The run in progress: where 4Ch and int 20h jump to.
jmp_buf g_end_jump;
bool g_running = false;
int g_return_code = 0;
bool g_old_terminate = false;

uint32_t default_vector(uint8_t n) {
  // The BIOS's handlers at F000h, DOS's in its kernel segment, and the
  // resident COMMAND.COM's for 22h to 24h.
  if (n >= 0x22 && n <= 0x24) return uint32_t(0x0A12) << 16 | uint16_t(0x0100 + n * 0x11);
  if (n >= 0x20 && n <= 0x2F) return uint32_t(0x0116) << 16 | uint16_t(0x1000 + n * 0x0D);
  return uint32_t(0xF000) << 16 | uint16_t(0xE000 + n * 5);
}

void put_psp_word(uint16_t offset, uint16_t value) {
  g.psp[offset] = uint8_t(value);
  g.psp[offset + 1] = uint8_t(value >> 8);
}

void set_memory_top() {
  uint32_t top = uint32_t(psp_segment) + g.memory;
  put_psp_word(0x02, top > 0xFFFF ? 0xFFFF : uint16_t(top));
}

void fresh_psp() {
  for (uint8_t& b : g.psp) b = 0;
  g.psp[0x00] = 0xCD;  // int 20h
  g.psp[0x01] = 0x20;
  set_memory_top();
  put_psp_word(0x2C, environment_segment);
  g.psp[0x81] = 0x0D;
}

void fresh_environment() { g.environment.assign(2, 0); }

[[noreturn]] void finish_run(int code, bool old) {
  g_return_code = code;
  g_old_terminate = old;
  if (g_running) longjmp(g_end_jump, 1);
  // Outside a run there is nothing to return to but the host.
  view_poll();
  exit(code < 0 ? 0 : code);
}

// The stack's lowest address, from the host's thread attributes.
uintptr_t stack_low() {
  static uintptr_t low = 0;
  if (low) return low;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* base = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &base, &size) == 0) low = uintptr_t(base);
    pthread_attr_destroy(&attr);
  }
  return low;
}

// The process's own state as a fresh machine has it.
void fresh_process() {
  g = process_state();
  for (int n = 0; n < 256; ++n) g.vectors[n] = default_vector(uint8_t(n));
  fresh_psp();
  fresh_environment();
}

struct initializer {
  initializer() {
    fresh_process();
    reset_video();
  }
} g_initializer;

}  // namespace

void end_run(int code, bool old) { finish_run(code, old); }

dos_version current_version() { return g.version; }

uint16_t free_paragraphs() { return g.memory > g.block ? uint16_t(g.memory - g.block) : 0; }

dos_error resize_block(uint16_t paragraphs, uint16_t* largest) {
  if (paragraphs <= g.memory) {
    g.block = paragraphs;
    return dos_error::none;
  }
  *largest = g.memory;
  return dos_error::not_enough_memory;
}

uint16_t memory_paragraphs() { return g.memory; }

uint32_t vector(uint8_t number) { return g.vectors[number]; }
void set_vector(uint8_t number, uint32_t value) { g.vectors[number] = value; }
uint8_t break_flag() { return g.break_state; }
void set_break_flag(uint8_t state) { g.break_state = state ? 1 : 0; }

void set_version(dos_version version) { g.version = version; }

void write_command_tail(const std::string& bytes) {
  for (int i = 0x80; i < 0x100; ++i) g.psp[i] = 0;
  size_t n = bytes.size() < command_tail_max ? bytes.size() : command_tail_max;
  g.psp[0x80] = uint8_t(n);
  for (size_t i = 0; i < n; ++i) g.psp[0x81 + i] = uint8_t(bytes[i]);
  g.psp[0x81 + n] = 0x0D;
}

void write_psp_tail_area(const std::vector<uint8_t>& bytes_80_to_ff) {
  for (size_t i = 0; i < 0x80; ++i)
    g.psp[0x80 + i] = i < bytes_80_to_ff.size() ? bytes_80_to_ff[i] : 0;
}

void set_stack_limit(uint16_t bytes) { g.stack_limit = bytes; }

void set_memory(uint16_t paragraphs) {
  g.memory = g.block = paragraphs;
  set_memory_top();
}

uint16_t block_size() { return g.block; }

uint32_t vector_at_start(uint8_t number) { return default_vector(number); }

void deliver_interrupt(uint8_t number) {
  if (g.vectors[number] == pc_host_handler(number)) {
    if (number == 0x00) host_divide_error();
    if (number == 0x04) host_overflow();
    return;
  }
  if (number == 0x00) {
    // DOS's own answer to a divide error: a message and the program's end.
    static const char message[] = "\r\nDivide overflow\r\n";
    write_standard_output(reinterpret_cast<const uint8_t*>(message), sizeof message - 1);
    finish_run(0, false);
  }
  // The BIOS returns at once from the others.
}

emu::outcome run_program(void (*entry)()) {
  // Every run starts with all memory DOS gave, as DOS loads a program.
  g.block = g.memory;
  g_return_code = 0;
  g_old_terminate = false;
  open_standard_handles();
  start_call_numbers();
  g_running = true;
  if (setjmp(g_end_jump) == 0) {
    entry();
    // Returning from the entry is DOS's old end, as a RET to PSP:0000 is.
    g_return_code = -1;
    g_old_terminate = true;
  }
  g_running = false;
  close_program_handles();
  view_poll();
  return emu::outcome{g_return_code, g_old_terminate};
}

}  // namespace emu::detail

// ------------------------------------------------------------ the machine

namespace emu {

using namespace emu::detail;

static void reset_machine(bool keep_names) {
  fresh_process();
  reset_video();
  reset_keyboard();
  reset_calls();
  view_reset();
  if (keep_names)
    detail::clear_drives();
  else
    reset_drives();
  reset_searches();
  reset_handles();
  reset_exec();
  reset_run_record();
  forget_held_directories();
  forget_steps();
  forget_run_names();
  reset_target_gate();
  reset_host_faults();
}

void reset() { reset_machine(false); }

void reset_keeping_names() { reset_machine(true); }

void set_environment(const std::vector<std::string>& entries) {
  g.environment.clear();
  for (const std::string& e : entries) {
    if (e.empty()) continue;  // an empty entry would end the block
    g.environment.insert(g.environment.end(), e.begin(), e.end());
    g.environment.push_back(0);
  }
  g.environment.push_back(0);
  if (entries.empty()) g.environment.push_back(0);
}

void set_arguments(const std::vector<std::string>& arguments) {
  // The interpreter keeps the blank between the program's name and its
  // arguments: " FILE.TXT", as on DOS.
  std::string tail;
  for (size_t i = 0; i < arguments.size() && tail.size() < command_tail_max; ++i) {
    tail.push_back(' ');
    tail += arguments[i];
  }
  write_command_tail(tail);
}

outcome run() { return run_program(program_main); }

}  // namespace emu

// ------------------------------------------------------------ the PC's view

using namespace emu::detail;

uint8_t pc_psp_byte(uint16_t offset) { return offset < 0x100 ? g.psp[offset] : 0; }

uint16_t pc_psp_word(uint16_t offset) {
  return uint16_t(pc_psp_byte(offset) | pc_psp_byte(uint16_t(offset + 1)) << 8);
}

uint8_t pc_far_byte(uint16_t segment, uint16_t offset) {
  if (segment == environment_segment)
    return offset < g.environment.size() ? g.environment[offset] : 0;
  if (segment == psp_segment) return pc_psp_byte(offset);
  return 0;
}

uint16_t pc_image_paragraphs() { return image_paragraphs; }

uint16_t pc_stack_free() {
  uintptr_t low = stack_low();
  uintptr_t sp = uintptr_t(__builtin_frame_address(0));
  uint16_t free_bytes = 0xFFFF;  // no bound known: the host grows it
  if (low && sp > low && sp - low < 0xFFFF) free_bytes = uint16_t(sp - low);
  return g.stack_limit && g.stack_limit < free_bytes ? g.stack_limit : free_bytes;
}

void pc_code_place(const void* return_address, uint16_t* segment, uint16_t* offset) {
  // A .COM program's code segment is its PSP; the offset is the place's
  // distance from the entry, which is the same in every run of one build.
  *segment = psp_segment;
  uintptr_t entry = reinterpret_cast<uintptr_t>(&program_main);
  *offset = uint16_t(0x100 + (reinterpret_cast<uintptr_t>(return_address) - entry));
}

void pc_failure_raised(uint16_t number) { emu::detail::note_failure_raised(number); }

uint32_t pc_host_handler(uint8_t number) {
  // Our handlers sit in the program's code, one stub each.
  return uint32_t(psp_segment) << 16 | uint16_t(0x0180 + number * 4);
}
