// Start-up, top level, command tail, program end, and the hand-over of
// the machine around a command-interpreter run.
//
// What the start-up takes from DOS (the memory block, the break setting,
// interrupts 00h, 04h and 24h, the cursor) it gives back at the end, and
// around each command-interpreter run, so the child finds DOS as it was.
//
// Every raised failure jumps back here, to the point the start-up sets
// first: a trapped one enters the handler at the top level, any other is
// reported through direct console output and ends the program.
#include "host/program.h"

#include "host/bytes.h"
#include "host/channels.h"
#include "host/console.h"
#include "host/extended_error.h"
#include "host/store.h"
#include "host/texts.h"
#include "host/trap.h"
#include "platform/dos_errors.h"
#include "platform/pc.h"

namespace {

enum : uint16_t { tail_start = 0x81, tail_end = 0xFF, stack_needed = 512 };

// True once the start-up has entered the top level: the channel layer is
// in use from then on.
bool program_started = false;
void (*top_entry)() = nullptr;
void* failure_jump[5] = {};

const uint8_t vector_numbers[3] = {0x00, 0x04, 0x24};
uint32_t saved_vectors[3] = {0, 0, 0};
bool vectors_taken = false;
uint8_t saved_break = 0;
bool break_taken = false;
uint16_t block_before_command = 0;  // paragraphs held before memory went back
uint16_t block_now = 0;

[[noreturn]] void startup_failure(failure code) { raise_failure(code); }

void take_all_memory() {
  uint16_t largest = 0;
  dos_error err = dos_resize_block(0xFFFF, &largest);
  if (err == dos_error::none || err == dos_error::arena_trashed)
    startup_failure(failure::fatal_arena_error);
  if (err != dos_error::not_enough_memory) startup_failure(failure::fatal_far_heap_corrupt);
  uint16_t ignored;
  if (dos_resize_block(largest, &ignored) != dos_error::none)
    startup_failure(failure::fatal_arena_error);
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
  raise_failure(err == dos_error::arena_trashed ? failure::fatal_arena_error
                                                : failure::fatal_far_heap_corrupt);
}

// ------------------------------------------------------------------- end

// Gives back what the start-up took (cursor, break, vectors) and returns
// to DOS with the return code.
[[noreturn]] void finish_program(uint8_t return_code) {
  console_finish();
  if (break_taken) dos_set_break(saved_break);
  if (vectors_taken) restore_vectors();
  dos_exit(return_code);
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

// Ordinary and internal fatal failures name the place that raised them.
bool reported_with_place(failure number) {
  return is_ordinary(number) || is_internal_fatal(number);
}

void untrapped_report(failure number) {
  put("\r\n");
  put(failure_text(number));
  if (reported_with_place(number)) {
    code_place place = failure_place();
    put(" in ");
    put("line ");
    put("No line number in ");
    put("module ");
    put("KORVELT ");
    put(" at address ");
    put_hex4(place.segment);
    put(":");
    put_hex4(place.offset);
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

[[noreturn]] void end_after_report(failure reported) {
  trap_begin_ending();
  if (program_started) close_all_channels();  // a failing close reports on its own
  if (reported_with_place(reported) && !console.output_redirected && !console.input_redirected)
    exit_prompt();
  console_follow_cursor();
  finish_program(1);
}

// ------------------------------------------------------------- top level

void check_stack() {
  if (pc_stack_free() < stack_needed) raise_failure(failure::fatal_out_of_stack_space);
}

[[noreturn]] void enter_top_level() {
  check_stack();
  top_entry();
  end_program();
}

// Where every raise lands.  Channel printing names its channel on every
// call, so no channel stays selected for a statement: the console is the
// print target again as is.
[[noreturn]] void after_failure() {
  texts_discard_temporaries();  // without looking at the store: it may be what failed
  if (trap_state() == trap_handling) {
    check_stack();
    error_trap_handler()();
    end_program();
  }
  failure reported = current_failure();
  untrapped_report(reported);
  end_after_report(reported);
}

}  // namespace

// --------------------------------------------------------------- start

void start_program(void (*entry)()) {
  console = console_state{};
  vectors_taken = false;
  break_taken = false;
  program_started = false;
  top_entry = entry;
  texts_reset();
  store_reset();
  trap_reset();
  if (__builtin_setjmp(failure_jump) != 0) after_failure();
  set_failure_jump(failure_jump);

  dos_version started_version = dos_get_version();
  if (started_version.major < 2) dos_terminate_old();
  note_started_version(started_version);

  // The block is fitted to the image now; whether that worked is told
  // after the version and the vectors, where DOS 2.0's answer comes first.
  uint16_t largest = 0;
  dos_error fit_error = dos_resize_block(pc_image_paragraphs(), &largest);
  block_now = pc_image_paragraphs();

  if (started_version.major == 2 && started_version.minor < 10)
    startup_failure(failure::fatal_requires_dos_2_10);

  take_vectors();
  vectors_taken = true;

  console_start();

  if (fit_error == dos_error::not_enough_memory) startup_failure(failure::fatal_out_of_memory);
  if (fit_error != dos_error::none) memory_fatal(fit_error);

  take_all_memory();

  console.output_redirected = redirected(1);
  console.input_redirected = redirected(0);

  saved_break = dos_get_break();
  dos_set_break(0);
  break_taken = true;

  program_started = true;
  enter_top_level();
}

// ---------------------------------------------------------- command tail

namespace {

text read_command_tail_within() {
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

}  // namespace

text read_command_tail() {
  return as_service(__builtin_return_address(0), read_command_tail_within);
}

// ------------------------------------------------------------------- end

void end_program() {
  service_enter(__builtin_return_address(0));  // it never returns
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
  if (err == dos_error::not_enough_memory) raise_failure(failure::out_of_memory);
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
