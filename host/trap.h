// The error trap: a raised failure jumps to the program's top level,
// and the critical-error conversion.
#ifndef KORVELT_HOST_TRAP_H
#define KORVELT_HOST_TRAP_H

#include <stdint.h>

#include "host/failures.h"

// The text of a failure number: "Unprintable error" for an unknown one.
const char* failure_text(failure number);

// Records the failure and jumps to the point set by set_failure_jump.
// Never returns.
[[noreturn]] void raise_failure(failure number);

// Records the handler (null clears the trap).
void set_error_trap(void (*handler)());

// The handler recorded, for the top level to enter (null when none).
void (*error_trap_handler())();

// Where every raise jumps: a __builtin_setjmp buffer in a frame that
// outlives every raise (the program's start sets it).
void set_failure_jump(void** jump);

// From here on no failure is trapped; current_failure is cleared.
void trap_begin_ending();

// Critical errors.  body(context) runs with a jump point: a critical error
// met by a DOS call inside it abandons that call, closes the handle named
// by set_release_handle (if any), and raises the converted failure.
void run_guarded(void (*body)(void*), void* context);
void set_release_handle(uint16_t handle);  // the handle being opened or closed
void clear_release_handle();

// Trap state.  After the jump, trap_handling tells that the handler
// takes the failure; any other phase, that it goes unhandled.
enum trap_phase : uint8_t { trap_unarmed, trap_armed, trap_handling, trap_ending };
trap_phase trap_state();
failure current_failure();  // failure::none when none

// The place in the code that raised the current failure, as the
// untrapped report prints it.
struct code_place {
  uint16_t segment;
  uint16_t offset;
};
code_place failure_place();

// The tool's calls into the host services.  Each service the tool calls
// marks the return point of that call on entry and leaves on return, so
// that a failure is reported at the tool's own call, however deep in the
// host it was raised; what a service calls in turn marks nothing.
// They are inline: a conversion enters services several times for every
// 512 bytes it moves.  The return point becomes a code place only when a
// failure is raised.
struct service_mark {
  const void* return_address;  // of the outermost service now running
  uint16_t depth;              // how deep the services it called go
};
extern service_mark current_service;

inline void service_enter(const void* return_address) {
  if (current_service.depth++ == 0) current_service.return_address = return_address;
}

inline void service_leave() { --current_service.depth; }

// A service's body run as the tool's call into it: return_address is the
// public function's own __builtin_return_address(0), which must be taken
// there, in the function the tool called.
template <typename R, typename... P, typename... A>
__attribute__((always_inline)) inline R as_service(const void* return_address, R (*body)(P...),
                                                   A&&... args) {
  service_enter(return_address);
  R result = body(static_cast<A&&>(args)...);
  service_leave();
  return result;
}

template <typename... P, typename... A>
__attribute__((always_inline)) inline void as_service(const void* return_address,
                                                      void (*body)(P...), A&&... args) {
  service_enter(return_address);
  body(static_cast<A&&>(args)...);
  service_leave();
}

// Fresh state for a program run (a test process runs the program many times).
void trap_reset();

#endif
