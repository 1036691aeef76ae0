// The failure numbers that the host services raise and the tool's
// handler reports, by name.  A type of their own: failure 5 (Illegal
// function call) is not DOS's error 5 (access denied).
#ifndef KORVELT_HOST_FAILURES_H
#define KORVELT_HOST_FAILURES_H

#include <stdint.h>

enum class failure : uint16_t {
  none = 0,
  // Ordinary failures: 1 to 255.
  illegal_function = 5,
  out_of_memory = 7,
  device_timeout = 24,
  device_fault = 25,
  out_of_paper = 27,
  bad_file_name_or_number = 52,
  file_not_found = 53,
  bad_file_mode = 54,
  file_already_open = 55,
  device_io_error = 57,
  disk_full = 61,
  input_past_end = 62,
  bad_file_name = 64,
  too_many_files = 67,
  device_unavailable = 68,
  permission_denied = 70,
  disk_not_ready = 71,
  disk_media_error = 72,
  path_file_access_error = 75,
  path_not_found = 76,
  // Fatal failures: never trapped.  Internal fatal ones get the exit
  // prompt, start-up ones do not.
  fatal_string_space_corrupt = 0x101,  // internal
  fatal_out_of_stack_space = 0x102,    // internal
  fatal_arena_error = 0x201,           // start-up class from here on
  fatal_far_heap_corrupt = 0x202,
  fatal_out_of_memory = 0x203,
  fatal_requires_dos_2_10 = 0x204,
};

// Only an ordinary failure can be trapped.
constexpr bool is_ordinary(failure f) {
  return static_cast<uint16_t>(f) >= 1 && static_cast<uint16_t>(f) <= 255;
}

constexpr bool is_internal_fatal(failure f) {
  return f == failure::fatal_string_space_corrupt || f == failure::fatal_out_of_stack_space;
}

#endif
