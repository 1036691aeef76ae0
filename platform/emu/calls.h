// The call gate: every DOS and BIOS call of the seam, the interpreter's
// own included, passes one routine, through_gate(), which numbers the call
// within the run, lets the test bench's armed fault decide it, does the
// call's work and has the bench log it.  It also keeps the error that 59h
// reports.
#ifndef KORVELT_PLATFORM_EMU_CALLS_H
#define KORVELT_PLATFORM_EMU_CALLS_H

#include <stdint.h>

#include <string_view>

#include "platform/dos_errors.h"
#include "platform/emu/emu.h"
#include "platform/emu/terminal.h"

namespace emu::detail {

// A DOS error as AX holds it, for the log and the records tests read.
constexpr uint16_t code_of(dos_error e) { return static_cast<uint16_t>(e); }

// A call as the log tells it: the registers it came with, its argument
// and what it gave.  The work fills in what only it knows.
struct call_record {
  uint8_t interrupt = 0x21;
  uint8_t ah = 0, al = 0;
  uint16_t bx = 0, cx = 0, dx = 0;
  std::string_view name;  // the ASCIIZ argument, if the call has one
  uint16_t result = 0;
  dos_error extended = dos_error::none;  // what 59h tells if it fails: none for its error
  bool by_interpreter = false;
  // A call that cannot fail meets an armed error as if none were armed
  // (a critical error still goes to int 24h first).
  bool can_fail = true;
};

// Set while the gate has more to do than number a call: a fault or a
// short write armed, or the log on (the bench sets it).
extern bool gate_watched;

// The gate's own steps, for through_gate() below.  enter_gate numbers the call,
// shows the screen when it is due and lets an armed fault decide: none to go
// ahead, or the DOS error the call fails with, told to 59h already.  A
// critical fault goes to int 24h from here (for the interpreter's calls,
// its own answer: fail); the program's handler may leave by its jump, so
// the callers' frames hold nothing with a destructor.  leave_gate logs the
// call under the number it entered with: a call that runs others inside
// it (4Bh) comes after them in the log.
void number_call();
dos_error enter_gate(const call_record& c, unsigned* number);
void leave_gate(const call_record& c, unsigned number, dos_error error);

// The test bench's part in the gate (platform/emu/bench), attached by the
// bench when a test arms a fault or switches the log on, and never in
// korvelt.  enter decides a call numbered `number` by the armed faults
// (none: it goes ahead); leave logs it; the short write's two steps cut
// and spend a 40h's bytes; reset forgets the faults and the log.
struct gate_bench {
  dos_error (*enter)(const call_record& c, unsigned number);
  void (*leave)(const call_record& c, unsigned number, dos_error error);
  uint16_t (*short_write_limit)(uint16_t count, bool by_interpreter);
  void (*spend_short_write)(uint16_t bytes, bool by_interpreter);
  void (*reset)();
};
void attach_gate_bench(const gate_bench* bench);

// Remembers a failed call's error for 59h.
void note_error(dos_error code);
// Records a failed call (error none: a write cut short) as the run's last
// of its caller, with the cause under it that the call noted.
void note_failed(const call_record& c, dos_error error);
dos_error last_error();

// One call through the gate: `work` does it (it gives none or the DOS error
// and fills in *c), unless an armed fault fails it; then `refused` may
// fill in what DOS gives for that error.  With nothing armed or logged
// and no screen to show, the call costs its number and one branch: this
// is a conversion's hot path.
template <class Work, class Refused>
dos_error through_gate(call_record& c, Work work, Refused refused) {
  if (!gate_watched && !view_dirty) {
    number_call();
    dos_error err = work(c);
    if (err != dos_error::none) {
      note_error(c.extended != dos_error::none ? c.extended : err);
      note_failed(c, err);
    }
    return err;
  }
  unsigned number = 0;
  dos_error err = enter_gate(c, &number);
  if (err != dos_error::none) {
    refused(c, err);
    note_failed(c, err);
  } else if ((err = work(c)) != dos_error::none) {
    note_error(c.extended != dos_error::none ? c.extended : err);
    note_failed(c, err);
  }
  leave_gate(c, number, err);
  return err;
}

template <class Work>
dos_error through_gate(call_record& c, Work work) {
  return through_gate(c, work, [](call_record&, dos_error) {});
}

// through_gate()'s quiet path for a call whose whole work `quick` may do, with
// nothing to record: quick gives false, having changed nothing, to leave
// the call to through_gate().  A call it does is numbered as through_gate() numbers it.
// This is a conversion's 3Fh and 40h within the host buffer.
template <class Quick>
bool quietly_through_gate(Quick quick) {
  if (gate_watched || view_dirty || !quick()) return false;
  number_call();
  return true;
}

// How many of `count` bytes the 40h inside through_gate() may write under an armed
// short write, and the bytes it did write, which use that up.
uint16_t short_write_limit(uint16_t count, bool by_interpreter);
void spend_short_write(uint16_t bytes, bool by_interpreter);

// A 40h's write of `count` bytes under an armed short write, the one rule
// for every 40h: write(n, done) writes the n bytes the short write leaves
// (it is not called when that leaves none of several), giving the DOS
// error; the bytes *done use the short write up.
template <class Write>
dos_error write_under_short_write(uint16_t count, bool by_interpreter, uint32_t* done,
                                  Write write) {
  *done = 0;
  uint16_t n = short_write_limit(count, by_interpreter);
  dos_error err = (count > 0 && n == 0) ? dos_error::none : write(n, done);
  spend_short_write(uint16_t(*done), by_interpreter);
  return err;
}

// A critical error inside a DOS call: int 24h goes to whatever vector 24h
// holds.  Returns DOS's answer: 0 ignore, 1 retry, 2 abort, 3 fail.
uint8_t deliver_critical(uint8_t code, bool disk, uint16_t device_attribute);

// A call refused as a sharing violation: a critical error (59h tells
// error 32) that the program's handler sees; 5 when the call is failed.
dos_error sharing_violation(bool by_interpreter);

// A run numbers its calls from 1.
void start_call_numbers();
// Back to no faults, no log, logging off (the bench's, where attached),
// no error for 59h.
void reset_calls();

}  // namespace emu::detail

#endif
