// Error trap, failure reporting and the critical-error conversion.
#ifndef KORVELT_HOST_TRAP_H
#define KORVELT_HOST_TRAP_H

#include <stdint.h>

#include "host/failures.h"

// The text of a failure number: "Unprintable error" for an unknown one.
const char* failure_text(uint16_t number);

[[noreturn]] void raise_failure(uint16_t number);

// Records the handler (null clears the trap).
void set_error_trap(void (*handler)());

// Runs entry as the tool's top level: the place to which a trapped failure
// returns before the handler is entered.  Never returns.
[[noreturn]] void enter_top_level(void (*entry)());

// From here on no failure is trapped; current_failure is cleared.
void trap_begin_ending();

// Critical errors.  body(context) runs with a jump point: a critical error
// met by a DOS call inside it abandons that call, closes the handle named
// by set_release_handle (if any), and raises the converted failure.
void run_guarded(void (*body)(void*), void* context);
void set_release_handle(uint16_t handle);  // the handle being opened or closed
void clear_release_handle();

// Trap state, for tests and for the end.
enum trap_phase : uint8_t { trap_unarmed, trap_armed, trap_handling, trap_ending };
trap_phase trap_state();
uint16_t current_failure();  // 0 when none

#endif
