// Start-up, command tail, program end, and the hand-over of the machine
// around a command-interpreter run.
//
// What the start-up takes from DOS (the memory block, the break setting,
// interrupts 00h, 04h and 24h, the cursor) it gives back at the end, and
// around each command-interpreter run, so the child finds DOS as it was.
#include "host/program.h"

#include "host/bytes.h"
#include "host/channels.h"
#include "host/console.h"
#include "host/internal.h"
#include "host/store.h"
#include "host/trap.h"
#include "platform/dos_errors.h"
#include "platform/pc.h"

dos_version started_version = {0, 0};
bool program_started = false;
uint16_t environment_segment = 0;

namespace {

enum : uint16_t { tail_start = 0x81, tail_end = 0xFF };

const uint8_t vector_numbers[3] = {0x00, 0x04, 0x24};
uint32_t saved_vectors[3] = {0, 0, 0};
bool vectors_taken = false;
uint8_t saved_break = 0;
bool break_taken = false;
uint16_t block_before_command = 0;  // paragraphs held before memory went back
uint16_t block_now = 0;

[[noreturn]] void startup_failure(uint16_t code) { raise_failure(code); }

void take_all_memory() {
  uint16_t largest = 0;
  dos_error err = dos_resize_block(0xFFFF, &largest);
  if (err == dos_error::none || err == dos_error::arena_trashed) startup_failure(fatal_arena_error);
  if (err != dos_error::not_enough_memory) startup_failure(fatal_far_heap_corrupt);
  uint16_t ignored;
  if (dos_resize_block(largest, &ignored) != dos_error::none) startup_failure(fatal_arena_error);
  block_now = largest;
}

bool redirected(uint16_t handle) {
  uint16_t info = 0;
  if (dos_get_device_info(handle, &info) != dos_error::none) return true;
  return (info & info_character) == 0 || (info & (info_console_in | info_console_out)) == 0;
}

void restore_vectors() {
  for (int i = 0; i < 3; ++i) dos_set_vector(vector_numbers[i], saved_vectors[i]);
}

void install_vectors() {
  for (int i = 0; i < 3; ++i) dos_set_vector(vector_numbers[i], pc_host_handler(vector_numbers[i]));
}

[[noreturn]] void memory_fatal(dos_error err) {
  raise_failure(err == dos_error::arena_trashed ? fatal_arena_error : fatal_far_heap_corrupt);
}

}  // namespace

// --------------------------------------------------------------- start

void start_program(void (*entry)()) {
  console = console_state{};
  vectors_taken = false;
  break_taken = false;
  program_started = false;
  texts_reset();
  store_reset();
  trap_reset();

  started_version = dos_get_version();
  if (started_version.major < 2) dos_terminate_old();

  // The block is fitted to the image now; whether that worked is told
  // after the version and the vectors, where DOS 2.0's answer comes first.
  uint16_t largest = 0;
  dos_error fit_error = dos_resize_block(pc_image_paragraphs(), &largest);
  block_now = pc_image_paragraphs();

  environment_segment = pc_psp_word(0x2C);

  if (started_version.major == 2 && started_version.minor < 10)
    startup_failure(fatal_requires_dos_2_10);

  take_vectors();
  vectors_taken = true;

  console_start();

  if (fit_error == dos_error::not_enough_memory) startup_failure(fatal_out_of_memory);
  if (fit_error != dos_error::none) memory_fatal(fit_error);

  take_all_memory();

  console.output_redirected = redirected(1);
  console.input_redirected = redirected(0);

  saved_break = dos_get_break();
  dos_set_break(0);
  break_taken = true;

  program_started = true;
  enter_top_level(entry);
}

// ---------------------------------------------------------- command tail

text read_command_tail() {
  uint16_t first = tail_start;
  while (first <= tail_end && pc_psp_byte(first) == 0x20) ++first;
  uint16_t end = first;
  while (end <= tail_end) {
    uint8_t byte = pc_psp_byte(end);
    if (byte == 0x0D || byte == 0x00) break;
    ++end;
  }
  uint8_t* fill;
  text tail = text_new(static_cast<uint16_t>(end - first), &fill);
  for (uint16_t at = first; at < end; ++at) *fill++ = upper_case(pc_psp_byte(at));
  return tail;
}

// ------------------------------------------------------------------- end

void finish_program(uint8_t return_code) {
  console_finish();
  if (break_taken) dos_set_break(saved_break);
  if (vectors_taken) restore_vectors();
  dos_exit(return_code);
}

void end_program() {
  // An end called while a trapped failure is handled is the failure
  // screen's: a batch file must be able to tell it from a conversion.
  uint8_t return_code = trap_state() == trap_handling ? 1 : 0;
  trap_begin_ending();
  if (program_started) close_all_channels();
  finish_program(return_code);
}

// -------------------------------------------- around the command interpreter

void give_memory_back() {
  store_compact();
  uint16_t image = pc_image_paragraphs();
  block_before_command = block_now;
  uint16_t largest;
  dos_error err = dos_resize_block(image, &largest);
  if (err != dos_error::none) memory_fatal(err);
  block_now = image;
}

void take_memory_back() {
  uint16_t largest = 0;
  dos_error err = dos_resize_block(block_before_command, &largest);
  if (err == dos_error::none) {
    block_now = block_before_command;
    return;
  }
  if (err != dos_error::not_enough_memory) memory_fatal(err);
  uint16_t ignored;
  err = dos_resize_block(largest, &ignored);
  if (err == dos_error::not_enough_memory) raise_failure(failure_out_of_memory);
  if (err != dos_error::none) memory_fatal(err);
  block_now = largest;
}

void give_break_back() { dos_set_break(saved_break); }

void take_break() {
  saved_break = dos_get_break();
  dos_set_break(0);
}

void give_vectors_back() { restore_vectors(); }

void take_vectors() {
  for (int i = 0; i < 3; ++i) saved_vectors[i] = dos_get_vector(vector_numbers[i]);
  install_vectors();
}

void hand_over_to_command() {
  give_memory_back();
  give_break_back();
  give_vectors_back();
  give_cursor_back();
}

void take_over_from_command() {
  take_cursor();
  take_vectors();
  take_break();
  take_memory_back();
}
