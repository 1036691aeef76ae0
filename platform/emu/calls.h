// The call gate: every DOS and BIOS call of the seam, the interpreter's
// own included, passes one routine, pass(), which numbers the call within
// the run, applies the armed fault, does the call's work and logs it.  It
// also keeps the error that 59h reports.
#ifndef KORVELT_PLATFORM_EMU_CALLS_H
#define KORVELT_PLATFORM_EMU_CALLS_H

#include <stdint.h>

#include <string_view>

#include "platform/emu/emu.h"
#include "platform/emu/terminal.h"

namespace emu::detail {

// A call as the log tells it: the registers it came with, its argument
// and what it gave.  The work fills in what only it knows.
struct call_record {
  uint8_t interrupt = 0x21;
  uint8_t ah = 0, al = 0;
  uint16_t bx = 0, cx = 0, dx = 0;
  std::string_view name;  // the ASCIIZ argument, if the call has one
  uint16_t result = 0;
  uint16_t extended = 0;  // what 59h tells if it fails: 0 for its error
  bool by_interpreter = false;
  // A call that cannot fail meets an armed error as if none were armed
  // (a critical error still goes to int 24h first).
  bool can_fail = true;
};

// Set while the gate has more to do than number a call: a fault or a
// short write armed, or the log on.
extern bool gate_watched;

// The gate's own steps, for pass() below.  enter_gate numbers the call,
// shows the screen when it is due and lets an armed fault decide: 0 to go
// ahead, or the DOS error the call fails with, told to 59h already.  A
// critical fault goes to int 24h from here (for the interpreter's calls,
// its own answer: fail); the program's handler may leave by its jump, so
// the callers' frames hold nothing with a destructor.  leave_gate logs the
// call under the number it entered with: a call that runs others inside
// it (4Bh) comes after them in the log.
void number_call();
uint16_t enter_gate(const call_record& c, unsigned* number);
void leave_gate(const call_record& c, unsigned number, uint16_t error);

// Remembers a failed call's error for 59h.
void note_error(uint16_t code);
// Records a failed call (error 0: a write cut short) as the run's last of
// its caller, with the cause under it that the call noted.
void note_failed(const call_record& c, uint16_t error);
uint16_t last_error();

// One call through the gate: `work` does it (it gives 0 or the DOS error
// and fills in *c), unless an armed fault fails it; then `refused` may
// fill in what DOS gives for that error.  With nothing armed or logged
// and no screen to show, the call costs its number and one branch: this
// is a conversion's hot path.
template <class Work, class Refused>
uint16_t pass(call_record& c, Work work, Refused refused) {
  if (!gate_watched && !view_dirty) {
    number_call();
    uint16_t err = work(c);
    if (err) {
      note_error(c.extended ? c.extended : err);
      note_failed(c, err);
    }
    return err;
  }
  unsigned number = 0;
  uint16_t err = enter_gate(c, &number);
  if (err) {
    refused(c, err);
    note_failed(c, err);
  } else if ((err = work(c))) {
    note_error(c.extended ? c.extended : err);
    note_failed(c, err);
  }
  leave_gate(c, number, err);
  return err;
}

template <class Work>
uint16_t pass(call_record& c, Work work) {
  return pass(c, work, [](call_record&, uint16_t) {});
}

// How many of `count` bytes the 40h inside pass() may write under an armed
// short write, and the bytes it did write, which use that up.
uint16_t short_write_limit(uint16_t count, bool by_interpreter);
void spend_short_write(uint16_t bytes, bool by_interpreter);

// A critical error inside a DOS call: int 24h goes to whatever vector 24h
// holds.  Returns DOS's answer: 0 ignore, 1 retry, 2 abort, 3 fail.
uint8_t deliver_critical(uint8_t code, bool disk, uint16_t device_attribute);

// A call refused as a sharing violation: a critical error (59h tells
// error 32) that the program's handler sees; 5 when the call is failed.
uint16_t sharing_violation(bool by_interpreter);

// A run numbers its calls from 1.
void start_call_numbers();
// Back to no faults, no log, logging off, no error for 59h.
void reset_calls();

}  // namespace emu::detail

#endif
