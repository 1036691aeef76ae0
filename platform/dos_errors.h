// DOS's error codes by name, as int 21h leaves them in AX with carry set
// and as 59h reports them.  Freestanding: used by host/ and both
// platforms.
#ifndef KORVELT_PLATFORM_DOS_ERRORS_H
#define KORVELT_PLATFORM_DOS_ERRORS_H

#include <stdint.h>

enum dos_error : uint16_t {
  dos_invalid_function = 1,
  dos_file_not_found = 2,
  dos_path_not_found = 3,
  dos_too_many_open_files = 4,
  dos_access_denied = 5,
  dos_invalid_handle = 6,
  dos_arena_trashed = 7,
  dos_not_enough_memory = 8,
  dos_invalid_block = 9,
  dos_bad_environment = 10,
  dos_bad_format = 11,
  dos_invalid_access = 12,
  dos_invalid_drive = 15,
  dos_no_more_files = 18,
  dos_write_protected = 19,  // the first of the critical errors (13h + int 24h code)
  dos_write_fault = 29,
  dos_read_fault = 30,
  dos_sharing_violation = 32,
  dos_lock_violation = 33,
  dos_cannot_make = 82,  // no directory entry left to create a file in
  dos_fail_on_int24 = 83,
};

// A file that another program holds open or locked.
constexpr bool dos_sharing_refusal(uint16_t error) {
  return error == dos_sharing_violation || error == dos_lock_violation;
}

#endif
