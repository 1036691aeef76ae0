// The call gate: every DOS and BIOS call of the seam passes it before it
// does anything.  It numbers the call within the run, applies the armed
// fault, and writes the call log; it also keeps the error that 59h reports.
#ifndef KORVELT_PLATFORM_EMU_CALLS_H
#define KORVELT_PLATFORM_EMU_CALLS_H

#include <stdint.h>

#include "platform/emu/emu.h"

namespace emu::detail {

// Numbers the call and lets an armed fault decide it: 0 to go ahead, or
// the DOS error the call fails with.  A critical fault goes to int 24h
// from here (for the interpreter's calls, its own answer: fail); the
// program's handler may leave by its jump, so this frame and the callers'
// hold nothing with a destructor.  Calls that cannot fail ignore the error.
uint16_t gate(uint8_t interrupt, uint8_t ah, uint8_t al, bool by_interpreter);

// The gate for a call when no fault or short write is armed and nothing
// is logged: it only numbers the call.  False, and nothing done, when the
// call must go through gate() and the log.
bool quiet_gate();

// Logs the call that last passed the gate, with its outcome.
bool logging();
void log_call(call c);
void log_dos(uint8_t ah, uint8_t al, uint16_t bx, uint16_t cx, uint16_t dx, const char* name,
             uint16_t error, uint16_t result);

// The call the gate passed last, for a call that runs others inside it
// (4Bh) to log itself under its own number afterwards.
struct gate_place {
  unsigned number;
  bool by_interpreter;
};
gate_place current_call();
void resume_call(gate_place place);

// How many of `count` bytes a 40h may write under an armed short write,
// and the bytes it did write, which use it up.
uint16_t short_write_limit(uint16_t count, bool by_interpreter);
void spend_short_write(uint16_t bytes, bool by_interpreter);

// A critical error inside a DOS call: int 24h goes to whatever vector 24h
// holds.  Returns DOS's answer: 0 ignore, 1 retry, 2 abort, 3 fail.
uint8_t deliver_critical(uint8_t code, bool disk, uint16_t device_attribute);

// A call refused as a sharing violation: a critical error (59h tells
// error 32) that the program's handler sees; 5 when the call is failed.
uint16_t sharing_violation(bool by_interpreter);

// Remembers a failed call's error for 59h.
void note_error(uint16_t code);
uint16_t last_error();

// A run numbers its calls from 1.
void start_call_numbers();
// Back to no faults, no log, logging off, no error for 59h.
void reset_calls();

}  // namespace emu::detail

#endif
