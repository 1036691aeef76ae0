// DOS's error codes by name, as int 21h leaves them in AX with carry set
// and as 59h reports them, and the codes that int 24h is handed in DI.
// Their own types, so that an error never passes for a count, a failure
// number or a host's errno.  Freestanding: used by host/ and both
// platforms.
#ifndef KORVELT_PLATFORM_DOS_ERRORS_H
#define KORVELT_PLATFORM_DOS_ERRORS_H

#include <stdint.h>

enum class dos_error : uint16_t {
  none = 0,  // DOS cleared carry
  invalid_function = 1,
  file_not_found = 2,
  path_not_found = 3,
  too_many_open_files = 4,
  access_denied = 5,
  invalid_handle = 6,
  arena_trashed = 7,
  not_enough_memory = 8,
  invalid_block = 9,
  bad_environment = 10,
  bad_format = 11,
  invalid_access = 12,
  invalid_data = 13,
  invalid_drive = 15,
  current_directory = 16,  // the current directory cannot be removed
  not_same_device = 17,
  no_more_files = 18,
  write_protected = 19,  // the first of the critical errors: 13h + the int 24h code
  unknown_unit = 20,
  drive_not_ready = 21,
  unknown_command = 22,
  data_error = 23,
  bad_request_length = 24,
  seek_error = 25,
  unknown_media = 26,
  sector_not_found = 27,
  out_of_paper = 28,
  write_fault = 29,
  read_fault = 30,
  general_failure = 31,
  sharing_violation = 32,
  lock_violation = 33,
  wrong_disk = 34,
  sharing_buffer_exceeded = 36,
  file_exists = 80,
  cannot_make = 82,  // no directory entry left to create a file in
  fail_on_int24 = 83,
};

// A file that another program holds open or locked.
constexpr bool dos_sharing_refusal(dos_error error) {
  return error == dos_error::sharing_violation || error == dos_error::lock_violation;
}

// The critical error's code, the low byte of DI on entry to int 24h.
enum class critical_error : uint8_t {
  write_protected = 0x00,
  unknown_unit = 0x01,
  not_ready = 0x02,
  unknown_media = 0x07,
  out_of_paper = 0x09,
  write_fault = 0x0A,
};

#endif
