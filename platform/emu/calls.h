// The seam's calls: the armed faults, the call log and the error that 59h
// reports.  Every DOS call asks here before it does anything.
#ifndef KORVELT_PLATFORM_EMU_CALLS_H
#define KORVELT_PLATFORM_EMU_CALLS_H

#include <stdint.h>

#include "platform/emu/emu.h"

namespace emu::detail {

bool logging();
void log_call(const call& c);
void log_dos(uint8_t ah, uint8_t al, uint16_t bx, uint16_t cx, uint16_t dx, const char* name,
             uint16_t error, uint16_t result);

// Takes the fault armed for this call, if its count has come: true and *hit
// filled.
bool take_fault(uint8_t ah, uint8_t al, fault* hit);
// Bytes that 40h may still write before an armed short write cuts it;
// -1 when none is armed.
int32_t short_write_budget();
void spend_short_write(uint16_t bytes);

// A critical error inside a DOS call: int 24h goes to whatever vector 24h
// holds.  The host's handler may leave by its jump and never return here,
// so a caller holds no object with a destructor while it calls this.
// Returns DOS's answer: 0 ignore, 1 retry, 2 abort, 3 fail.
uint8_t deliver_critical(uint8_t code, bool disk, uint16_t device_attribute);

// An injected fault for this call: true when it decides the call, with
// *err its DOS error.  A critical error goes to int 24h from here; this
// frame and the callers' hold nothing with a destructor.
bool gate(uint8_t ah, uint8_t al, uint16_t* err);
// The same for the calls that cannot fail: 0 to go ahead, or the error.
uint16_t quiet_gate(uint8_t ah, uint8_t al);

// Remembers a failed call's error for 59h.
void note_error(uint16_t code);
uint16_t last_error();

// One DOS call: an injected fault decides it, else `work` does (it returns
// 0 or the DOS error), and a failure is remembered for 59h.
template <class Work>
uint16_t dos_call(uint8_t ah, uint8_t al, Work work) {
  uint16_t err;
  if (gate(ah, al, &err)) return err;
  err = uint16_t(work());
  if (err) note_error(err);
  return err;
}

// Back to no faults, no log, logging off, no error for 59h.
void reset_calls();

}  // namespace emu::detail

#endif
