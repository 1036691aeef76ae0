// The failure numbers that the host services raise and the tool's
// handler reports, by name.
#ifndef KORVELT_HOST_FAILURES_H
#define KORVELT_HOST_FAILURES_H

#include <stdint.h>

// Ordinary failures: 1 to 255.
enum failure : uint16_t {
  failure_illegal_function = 5,
  failure_out_of_memory = 7,
  failure_device_timeout = 24,
  failure_device_fault = 25,
  failure_out_of_paper = 27,
  failure_bad_file_name_or_number = 52,
  failure_file_not_found = 53,
  failure_bad_file_mode = 54,
  failure_file_already_open = 55,
  failure_device_io_error = 57,
  failure_disk_full = 61,
  failure_input_past_end = 62,
  failure_bad_file_name = 64,
  failure_too_many_files = 67,
  failure_device_unavailable = 68,
  failure_permission_denied = 70,
  failure_disk_not_ready = 71,
  failure_disk_media_error = 72,
  failure_path_file_access_error = 75,
  failure_path_not_found = 76,
};

// Fatal failures: never trapped.  Internal fatal ones get the exit prompt,
// start-up ones do not.
enum fatal_failure : uint16_t {
  fatal_string_space_corrupt = 0x101,  // internal
  fatal_out_of_stack_space = 0x102,    // internal
  fatal_arena_error = 0x201,           // start-up class from here on
  fatal_far_heap_corrupt = 0x202,
  fatal_out_of_memory = 0x203,
  fatal_requires_dos_2_10 = 0x204,
};

#endif
