// The error trap, the untrapped report and the critical-error conversion.
//
// A failure never returns to the service that raised it.  A trapped one
// jumps back to the top level set up by enter_top_level and enters the
// handler there; any other is reported through direct console output and
// ends the program.  Both jumps use GCC's __builtin_setjmp, which works the
// same in -m16 and on the emulated PC.
#include "host/trap.h"

#include "host/channels.h"
#include "host/console.h"
#include "host/internal.h"
#include "host/program.h"
#include "host/texts.h"
#include "platform/dos_errors.h"
#include "platform/pc.h"

namespace {

enum : uint16_t { stack_needed = 512 };

struct failure_entry {
  uint16_t number;
  const char* text;
};

const failure_entry failure_table[] = {
    {failure_illegal_function, "Illegal function call"},
    {failure_out_of_memory, "Out of memory"},
    {failure_device_timeout, "Device timeout"},
    {failure_device_fault, "Device fault"},
    {failure_out_of_paper, "Out of paper"},
    {failure_bad_file_name_or_number, "Bad file name or number"},
    {failure_file_not_found, "File not found"},
    {failure_bad_file_mode, "Bad file mode"},
    {failure_file_already_open, "File already open"},
    {failure_device_io_error, "Device I/O error"},
    {failure_disk_full, "Disk full"},
    {failure_input_past_end, "Input past end of file"},
    {failure_bad_file_name, "Bad file name"},
    {failure_too_many_files, "Too many files"},
    {failure_device_unavailable, "Device unavailable"},
    {failure_permission_denied, "Permission denied"},
    {failure_disk_not_ready, "Disk not ready"},
    {failure_disk_media_error, "Disk-media error"},
    {failure_path_file_access_error, "Path/File access error"},
    {failure_path_not_found, "Path not found"},
    {fatal_string_space_corrupt, "String space corrupt"},
    {fatal_out_of_stack_space, "Out of stack space"},
    {fatal_arena_error, "DOS memory-arena error"},
    {fatal_far_heap_corrupt, "Far heap corrupt"},
    {fatal_out_of_memory, "Out of memory"},
    {fatal_requires_dos_2_10, "Requires DOS 2.10 or later"},
};

// The trap.
void (*trap_handler)() = nullptr;
bool handling_failure = false;
bool ending = false;
uint16_t current = 0;
uint16_t place_segment = 0;
uint16_t place_offset = 0;
void* top_jump[5] = {};

// The critical-error conversion.
struct guard {
  void* jump[5];
  guard* outer;
};
guard* active_guard = nullptr;
uint16_t guard_failure = 0;
uint16_t release_handle = 0;
bool release_pending = false;
bool in_disk_reset = false;
bool releasing = false;

bool is_ordinary(uint16_t number) { return number >= 1 && number <= 255; }
bool is_internal_fatal(uint16_t number) {
  return number == fatal_string_space_corrupt || number == fatal_out_of_stack_space;
}

void put(const char* s) {
  while (*s) dos_direct_output(static_cast<uint8_t>(*s++));
}

void put_hex4(uint16_t value) {
  for (int shift = 12; shift >= 0; shift -= 4) {
    uint8_t digit = static_cast<uint8_t>((value >> shift) & 0x0F);
    dos_direct_output(static_cast<uint8_t>(digit < 10 ? '0' + digit : 'A' + digit - 10));
  }
}

void untrapped_report(uint16_t number) {
  put("\r\n");
  put(failure_text(number));
  if (is_ordinary(number) || is_internal_fatal(number)) {
    put(" in ");
    put("line ");
    put("No line number in ");
    put("module ");
    put("KORVELT ");
    put(" at address ");
    put_hex4(place_segment);
    put(":");
    put_hex4(place_offset);
  }
  put("\r\n");
}

void exit_prompt() {
  put("\r\n");
  put("Hit any key to return to system");
  for (uint16_t outer = 0; outer < 200; ++outer)
    for (volatile uint16_t step = 0; step < 1000; step = static_cast<uint16_t>(step + 1)) {
    }
  dos_flush_and_read_key();
  put("\r\n");
}

[[noreturn]] void end_after_report() {
  ending = true;
  handling_failure = true;
  if (program_started) close_all_channels();  // a failing close reports on its own
  if ((is_ordinary(current) || is_internal_fatal(current)) && !console.output_redirected &&
      !console.input_redirected)
    exit_prompt();
  console_follow_cursor();
  finish_program(1);
}

void check_stack() {
  if (pc_stack_free() < stack_needed) raise_failure(fatal_out_of_stack_space);
}

uint16_t critical_failure(uint8_t code, bool disk) {
  switch (code) {
    case 0x00:
      return failure_permission_denied;
    case 0x01:
      return failure_device_unavailable;
    case 0x02:
      return disk ? failure_disk_not_ready : failure_device_timeout;
    case 0x07:
      return disk ? failure_disk_media_error : failure_device_io_error;
    case 0x09:
      return failure_out_of_paper;
    case 0x0A:
      return failure_device_fault;
    default:
      return failure_device_io_error;
  }
}

}  // namespace

const char* failure_text(uint16_t number) {
  for (const failure_entry& entry : failure_table)
    if (entry.number == number) return entry.text;
  return "Unprintable error";
}

void trap_reset() {
  trap_handler = nullptr;
  handling_failure = false;
  ending = false;
  current = 0;
  place_segment = 0;
  place_offset = 0;
  active_guard = nullptr;
  release_pending = false;
  in_disk_reset = false;
  releasing = false;
}

void raise_failure(uint16_t number) {
  current = number;
  pc_code_place(__builtin_return_address(0), &place_segment, &place_offset);
  // Channel printing names its channel on every call, so no channel stays
  // selected for a statement: the console is the print target again as is.
  texts_discard_temporaries();
  active_guard = nullptr;  // the guarded calls lie in the abandoned statement
  if (is_ordinary(number) && !handling_failure && trap_handler) {
    handling_failure = true;
    __builtin_longjmp(top_jump, 1);
  }
  handling_failure = false;
  untrapped_report(number);
  end_after_report();
}

void set_error_trap(void (*handler)()) {
  trap_handler = handler;
  if (!handler && handling_failure && current != 0) raise_failure(current);
}

void enter_top_level(void (*entry)()) {
  static void (*top_entry)() = nullptr;
  top_entry = entry;
  check_stack();
  if (__builtin_setjmp(top_jump) != 0) {
    check_stack();
    trap_handler();
    end_program();
  }
  top_entry();
  end_program();
}

void trap_begin_ending() {
  ending = true;
  handling_failure = true;
  current = 0;
}

trap_phase trap_state() {
  if (ending) return trap_ending;
  if (handling_failure) return trap_handling;
  return trap_handler ? trap_armed : trap_unarmed;
}

uint16_t current_failure() { return current; }

// ----------------------------------------------------------- critical errors

void run_guarded(void (*body)(void*), void* context) {
  guard here;
  here.outer = active_guard;
  if (__builtin_setjmp(here.jump) == 0) {
    active_guard = &here;
    body(context);
    active_guard = here.outer;
    return;
  }
  active_guard = here.outer;
  if (release_pending) {
    release_pending = false;
    releasing = true;
    dos_close(release_handle);  // its result changes nothing: the failure follows
    releasing = false;
  }
  raise_failure(guard_failure);
}

void set_release_handle(uint16_t handle) {
  release_handle = handle;
  release_pending = true;
}

void clear_release_handle() { release_pending = false; }

uint8_t host_critical_error(uint8_t error_code, uint8_t flags, uint16_t device_attribute) {
  // The disk reset below, and the release of the channel, can meet the
  // same condition again: those are let through, so the conversion still
  // ends in one failure.
  if (in_disk_reset || releasing) return 0;
  bool disk = (flags & 0x80) == 0 || (device_attribute & 0x80) != 0;
  if (error_code == 0x00) {
    in_disk_reset = true;
    dos_disk_reset();
    in_disk_reset = false;
  }
  uint16_t number = critical_failure(error_code, disk);
  if (started_version.major >= 3) {
    if (dos_sharing_refusal(dos_extended_error())) number = failure_permission_denied;
  }
  dos_get_version();  // one harmless call puts DOS straight again
  guard_failure = number;
  if (active_guard) __builtin_longjmp(active_guard->jump, 1);
  raise_failure(number);
}

void host_divide_error() { raise_failure(failure_illegal_function); }

void host_overflow() { raise_failure(failure_illegal_function); }
