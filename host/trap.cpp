// The error trap and the critical-error conversion.
//
// A failure never returns to the service that raised it: the raise jumps
// to the program's top level, which enters the handler when the trap
// takes the failure and ends the program with a report when it does not.
// The jumps use GCC's __builtin_setjmp, which works the same in -m16 and
// on the emulated PC.
#include "host/trap.h"

#include "host/extended_error.h"
#include "platform/dos_errors.h"
#include "platform/pc.h"

namespace {

struct failure_entry {
  failure number;
  const char* text;
};

const failure_entry failure_table[] = {
    {failure::illegal_function, "Illegal function call"},
    {failure::out_of_memory, "Out of memory"},
    {failure::device_timeout, "Device timeout"},
    {failure::device_fault, "Device fault"},
    {failure::out_of_paper, "Out of paper"},
    {failure::bad_file_name_or_number, "Bad file name or number"},
    {failure::file_not_found, "File not found"},
    {failure::bad_file_mode, "Bad file mode"},
    {failure::file_already_open, "File already open"},
    {failure::device_io_error, "Device I/O error"},
    {failure::disk_full, "Disk full"},
    {failure::input_past_end, "Input past end of file"},
    {failure::bad_file_name, "Bad file name"},
    {failure::too_many_files, "Too many files"},
    {failure::device_unavailable, "Device unavailable"},
    {failure::permission_denied, "Permission denied"},
    {failure::disk_not_ready, "Disk not ready"},
    {failure::disk_media_error, "Disk-media error"},
    {failure::path_file_access_error, "Path/File access error"},
    {failure::path_not_found, "Path not found"},
    {failure::fatal_string_space_corrupt, "String space corrupt"},
    {failure::fatal_out_of_stack_space, "Out of stack space"},
    {failure::fatal_arena_error, "DOS memory-arena error"},
    {failure::fatal_far_heap_corrupt, "Far heap corrupt"},
    {failure::fatal_out_of_memory, "Out of memory"},
    {failure::fatal_requires_dos_2_10, "Requires DOS 2.10 or later"},
};

// The trap.
void (*trap_handler)() = nullptr;
bool handling_failure = false;
bool ending = false;
failure current = failure::none;
code_place place = {0, 0};
void** failure_jump = nullptr;

// The critical-error conversion.
struct guard {
  void* jump[5];
  guard* outer;
};
guard* active_guard = nullptr;
failure guard_failure = failure::none;
uint16_t release_handle = 0;
bool release_pending = false;
bool in_disk_reset = false;
bool releasing = false;

failure critical_failure(critical_error code, bool disk) {
  switch (code) {
    case critical_error::write_protected:
      return failure::permission_denied;
    case critical_error::unknown_unit:
      return failure::device_unavailable;
    case critical_error::not_ready:
      return disk ? failure::disk_not_ready : failure::device_timeout;
    case critical_error::unknown_media:
      return disk ? failure::disk_media_error : failure::device_io_error;
    case critical_error::out_of_paper:
      return failure::out_of_paper;
    case critical_error::write_fault:
      return failure::device_fault;
    default:
      return failure::device_io_error;
  }
}

}  // namespace

service_mark current_service = {nullptr, 0};

const char* failure_text(failure number) {
  for (const failure_entry& entry : failure_table)
    if (entry.number == number) return entry.text;
  return "Unprintable error";
}

void trap_reset() {
  trap_handler = nullptr;
  handling_failure = false;
  ending = false;
  current = failure::none;
  place = code_place{0, 0};
  current_service = service_mark{nullptr, 0};
  failure_jump = nullptr;
  active_guard = nullptr;
  release_pending = false;
  in_disk_reset = false;
  releasing = false;
}

void raise_failure(failure number) {
  current = number;
  pc_failure_raised(static_cast<uint16_t>(number));
  // The tool's own call: the service it called, or the raise itself.  The
  // end after it works for the tool's end_program.
  if (current_service.depth > 0 || ending) {
    if (current_service.return_address)
      pc_code_place(current_service.return_address, &place.segment, &place.offset);
    else
      place = code_place{0, 0};
  } else
    pc_code_place(__builtin_return_address(0), &place.segment, &place.offset);
  current_service.depth = 0;
  active_guard = nullptr;  // the guarded calls lie in the abandoned statement
  handling_failure = is_ordinary(number) && !handling_failure && trap_handler;
  __builtin_longjmp(failure_jump, 1);
}

void set_error_trap(void (*handler)()) {
  service_enter(__builtin_return_address(0));
  trap_handler = handler;
  if (!handler && handling_failure && current != failure::none) raise_failure(current);
  service_leave();
}

void (*error_trap_handler())() { return trap_handler; }

void set_failure_jump(void** jump) { failure_jump = jump; }

void trap_begin_ending() {
  ending = true;
  handling_failure = true;
  current = failure::none;
}

trap_phase trap_state() {
  if (ending) return trap_ending;
  if (handling_failure) return trap_handling;
  return trap_handler ? trap_armed : trap_unarmed;
}

failure current_failure() { return current; }

code_place failure_place() { return place; }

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
  if (in_disk_reset || releasing) return critical_ignore;
  bool disk = (flags & critical_not_disk) == 0 || (device_attribute & attribute_disk_like) != 0;
  critical_error code = static_cast<critical_error>(error_code);
  if (code == critical_error::write_protected) {
    in_disk_reset = true;
    dos_disk_reset();
    in_disk_reset = false;
  }
  failure number = critical_failure(code, disk);
  if (sharing_refusal()) number = failure::permission_denied;
  dos_get_version();  // one harmless call puts DOS straight again
  guard_failure = number;
  if (active_guard) __builtin_longjmp(active_guard->jump, 1);
  raise_failure(number);
}

void host_divide_error() { raise_failure(failure::illegal_function); }

void host_overflow() { raise_failure(failure::illegal_function); }
