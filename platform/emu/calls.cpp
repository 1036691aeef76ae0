// The call gate, which numbers each call and keeps the error that 59h
// reports and the run's last failed calls; the door through which the
// test bench's faults and log take part.
#include "platform/emu/calls.h"

#include <array>
#include <string>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/emu/handles.h"
#include "platform/emu/held.h"
#include "platform/emu/host_io.h"
#include "platform/emu/process.h"
#include "platform/pc.h"

namespace emu::detail {

bool gate_watched = false;

namespace {

struct calls_state {
  unsigned counter = 0;  // calls of the run that passed the gate
  dos_error extended = dos_error::none;
  std::array<failed_call, 2> failed;  // the program's last, the interpreter's last
};
calls_state g_calls;

// The test bench's faults and log, where a test has armed or switched on
// one; korvelt never has it.
const gate_bench* g_bench = nullptr;

}  // namespace

void number_call() {
  ++g_calls.counter;
  g_call_cause = call_cause();
}

void attach_gate_bench(const gate_bench* bench) { g_bench = bench; }

dos_error enter_gate(const call_record& c, unsigned* number) {
  // A DOS call of the program is a moment at which the screen may be shown.
  if (view_dirty && c.interrupt == 0x21 && !c.by_interpreter) view_poll();
  *number = ++g_calls.counter;
  g_call_cause = call_cause();
  if (!g_bench) return dos_error::none;
  dos_error err = g_bench->enter(c, *number);
  return c.can_fail ? err : dos_error::none;
}

void leave_gate(const call_record& c, unsigned number, dos_error error) {
  if (g_bench) g_bench->leave(c, number, error);
}

uint16_t short_write_limit(uint16_t count, bool by_interpreter) {
  return g_bench ? g_bench->short_write_limit(count, by_interpreter) : count;
}

void spend_short_write(uint16_t bytes, bool by_interpreter) {
  if (g_bench) g_bench->spend_short_write(bytes, by_interpreter);
}

uint8_t deliver_critical(uint8_t code, bool disk, uint16_t device_attribute) {
  if (vector(0x24) != pc_host_handler(0x24))
    return uint8_t(critical_fail);  // DOS's own answer here: fail
  // AH: bit 7 for a non-disk error; fail, retry and ignore allowed.
  uint8_t flags = uint8_t(0x38 | (disk ? 0x00 : 0x80));
  return host_critical_error(code, flags, device_attribute);
}

dos_error sharing_violation(bool by_interpreter) {
  note_error(dos_error::sharing_violation);
  // General failure; the answer cannot make it go ahead.
  uint8_t answer = by_interpreter ? uint8_t(critical_fail) : deliver_critical(0x0C, true, 0);
  if (answer == critical_abort) dos_exit(0);
  return dos_error::access_denied;
}

void note_error(dos_error code) { g_calls.extended = code; }

void note_failed(const call_record& c, dos_error error) {
  failed_call& f = g_calls.failed[c.by_interpreter ? 1 : 0];
  f = failed_call();
  f.ah = c.ah;
  f.al = c.al;
  f.name = std::string(c.name);
  bool by_handle = c.ah == 0x3E || c.ah == 0x3F || c.ah == 0x40 || c.ah == 0x42;
  // By the path the user knows: a way through a held directory's
  // descriptor leads nowhere once the run is over.
  if (g_call_cause.host)
    f.host = as_named(g_call_cause.host);
  else if (by_handle)
    f.host = as_named(host_of_handle(c.bx));
  f.error = error;
  f.short_write = error == dos_error::none;
  f.host_errno = errno_value(g_call_cause.host_error);
  f.why = g_call_cause.why;
  f.number = g_calls.counter;
}
dos_error last_error() { return g_calls.extended; }

void start_call_numbers() { g_calls.counter = 0; }

void reset_calls() {
  g_calls = calls_state();
  gate_watched = false;
  if (g_bench) g_bench->reset();
}

}  // namespace emu::detail

namespace emu {

using namespace emu::detail;

const failed_call& last_failed_call(caller by) {
  const failed_call* f = g_calls.failed.data();
  if (by == caller::any) return f[1].number > f[0].number ? f[1] : f[0];
  return f[by == caller::interpreter ? 1 : 0];
}

}  // namespace emu
