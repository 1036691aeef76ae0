// DOS's error codes as plain numbers, for the parts of the emulated DOS
// that still carry a result as an int (an errno or a DOS error).  Each is
// dos_errors.h's code; this header goes once those results are typed.
#ifndef KORVELT_PLATFORM_EMU_DOS_CODES_H
#define KORVELT_PLATFORM_EMU_DOS_CODES_H

#include <stdint.h>

#include "platform/dos_errors.h"

constexpr uint16_t code_of(dos_error e) { return static_cast<uint16_t>(e); }

enum : uint16_t {
  dos_invalid_function = code_of(dos_error::invalid_function),
  dos_file_not_found = code_of(dos_error::file_not_found),
  dos_path_not_found = code_of(dos_error::path_not_found),
  dos_too_many_open_files = code_of(dos_error::too_many_open_files),
  dos_access_denied = code_of(dos_error::access_denied),
  dos_invalid_handle = code_of(dos_error::invalid_handle),
  dos_arena_trashed = code_of(dos_error::arena_trashed),
  dos_not_enough_memory = code_of(dos_error::not_enough_memory),
  dos_invalid_block = code_of(dos_error::invalid_block),
  dos_bad_environment = code_of(dos_error::bad_environment),
  dos_bad_format = code_of(dos_error::bad_format),
  dos_invalid_access = code_of(dos_error::invalid_access),
  dos_invalid_drive = code_of(dos_error::invalid_drive),
  dos_no_more_files = code_of(dos_error::no_more_files),
  dos_write_protected = code_of(dos_error::write_protected),
  dos_write_fault = code_of(dos_error::write_fault),
  dos_read_fault = code_of(dos_error::read_fault),
  dos_sharing_violation = code_of(dos_error::sharing_violation),
  dos_lock_violation = code_of(dos_error::lock_violation),
  dos_cannot_make = code_of(dos_error::cannot_make),
  dos_fail_on_int24 = code_of(dos_error::fail_on_int24),
};

#endif
