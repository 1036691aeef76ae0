// The call gate, the faults that tests arm, the call log they read, and
// the error that 59h reports.
#include "platform/emu/calls.h"

#include <array>
#include <functional>
#include <string>
#include <utility>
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

struct armed_fault {
  fault f;
  unsigned left;  // matching calls until it strikes
};

struct calls_state {
  std::vector<armed_fault> faults;
  int32_t short_write_budget = -1;  // a disk_full fault's bytes still to write
  caller short_write_by = caller::any;
  bool logging = false;
  std::vector<call> log;
  std::function<void(const call&)> watcher;
  unsigned counter = 0;  // calls of the run that passed the gate
  dos_error extended = dos_error::none;
  int32_t cut = -1;                   // bytes the current 40h may write under a counted short write
  std::array<failed_call, 2> failed;  // the program's last, the interpreter's last
};
calls_state g_calls;

void update_watched() {
  gate_watched = g_calls.logging || !g_calls.faults.empty() || g_calls.short_write_budget >= 0;
}

bool counts(caller by, bool by_interpreter) {
  return by == caller::any || (by == caller::interpreter) == by_interpreter;
}

bool matches(const fault& f, const call_record& c) {
  if (c.interrupt != 0x21) return false;  // BIOS calls and int 20h cannot fail
  if (!counts(f.by, c.by_interpreter)) return false;
  return f.function == c.ah && (f.subfunction < 0 || f.subfunction == c.al);
}

// Whether an armed fault strikes this call: one of any function by the
// call's number in the run, one of a function by counting its calls.
bool strikes(armed_fault& a, const call_record& c) {
  if (a.f.any_function) {
    if (c.interrupt != 0x21 || !counts(a.f.by, c.by_interpreter)) return false;
    return a.f.persistent ? g_calls.counter >= a.f.nth : g_calls.counter == a.f.nth;
  }
  if (!matches(a.f, c)) return false;
  if (a.left > 1 && --a.left > 0) return false;
  a.left = 0;
  return true;
}

// The fault that strikes this call, if any: every armed fault that
// matches counts the call; the first that strikes decides it.
bool take_fault(const call_record& c, fault* hit) {
  bool struck = false;
  for (size_t i = 0; i < g_calls.faults.size();) {
    armed_fault& a = g_calls.faults[i];
    if (!strikes(a, c)) {
      ++i;
      continue;
    }
    if (!struck) {
      *hit = a.f;
      struck = true;
    }
    if (a.f.persistent) {
      ++i;
      continue;
    }
    g_calls.faults.erase(g_calls.faults.begin() + long(i));
  }
  update_watched();
  return struck;
}

// DOS's own error for a critical error's code: 13h and up.
dos_error critical_error_of(uint8_t code) {
  return dos_error(uint16_t(code_of(dos_error::write_protected) + code));
}

// What 59h reports for an armed fault: its extended error, else `own`.
dos_error extended_of(const fault& f, dos_error own) {
  return f.extended ? dos_error(f.extended) : own;
}

dos_error strike_critical(const fault& f, bool by_interpreter) {
  // While int 24h runs, 59h tells the critical error: the armed extended
  // error, or DOS's own for the code.
  note_error(extended_of(f, critical_error_of(f.critical_code)));
  uint8_t answer = by_interpreter ? uint8_t(critical_fail)
                                  : deliver_critical(f.critical_code, f.disk, f.device_attribute);
  if (answer == critical_abort) dos_exit(0);
  if (answer != critical_fail) return dos_error::none;  // retry or ignore: the call goes ahead
  note_error(dos_error::fail_on_int24);
  return dos_error::fail_on_int24;
}

dos_error strike(const fault& f, const call_record& c) {
  switch (f.mode) {
    case fault_mode::short_write:
      if (c.ah == 0x40) g_calls.cut = int32_t(f.bytes);
      return dos_error::none;
    case fault_mode::critical:
      // The program's handler may leave by its jump: the failure is noted first.
      note_failed(c, critical_error_of(f.critical_code));
      return strike_critical(f, c.by_interpreter);
    case fault_mode::error:
      note_error(extended_of(f, dos_error(f.error)));
      return dos_error(f.error);
    case fault_mode::disk_full:
      break;  // never armed as a fault of its own
  }
  return dos_error::none;
}

}  // namespace

void number_call() {
  ++g_calls.counter;
  g_call_cause = call_cause();
}

dos_error enter_gate(const call_record& c, unsigned* number) {
  // A DOS call of the program is a moment at which the screen may be shown.
  if (view_dirty && c.interrupt == 0x21 && !c.by_interpreter) view_poll();
  *number = ++g_calls.counter;
  g_calls.cut = -1;
  g_call_cause = call_cause();
  fault f;
  if (g_calls.faults.empty() || !take_fault(c, &f)) return dos_error::none;
  dos_error err = strike(f, c);
  return c.can_fail ? err : dos_error::none;
}

void leave_gate(const call_record& c, unsigned number, dos_error error) {
  g_calls.cut = -1;
  if (!g_calls.logging) return;
  g_calls.log.push_back(call{c.interrupt, c.ah, c.al, c.bx, c.cx, c.dx, std::string(c.name),
                             code_of(error), c.result, number, c.by_interpreter});
  if (g_calls.watcher) g_calls.watcher(g_calls.log.back());
}

uint16_t short_write_limit(uint16_t count, bool by_interpreter) {
  if (g_calls.cut >= 0 && g_calls.cut < int32_t(count)) count = uint16_t(g_calls.cut);
  int32_t budget = g_calls.short_write_budget;
  if (budget < 0 || !counts(g_calls.short_write_by, by_interpreter)) return count;
  return budget < int32_t(count) ? uint16_t(budget) : count;
}

void spend_short_write(uint16_t bytes, bool by_interpreter) {
  int32_t& budget = g_calls.short_write_budget;
  if (budget < 0 || !counts(g_calls.short_write_by, by_interpreter)) return;
  budget = bytes >= budget ? 0 : budget - bytes;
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
  update_watched();
}

}  // namespace emu::detail

namespace emu {

using namespace emu::detail;

void inject(const fault& f) {
  if (f.mode == fault_mode::disk_full) {
    g_calls.short_write_budget = int32_t(f.bytes);
    g_calls.short_write_by = f.by;
  } else if (f.mode != fault_mode::error || f.error) {
    g_calls.faults.push_back(armed_fault{f, f.nth ? f.nth : 1});
  }
  update_watched();
}

const failed_call& last_failed_call(caller by) {
  const failed_call* f = g_calls.failed.data();
  if (by == caller::any) return f[1].number > f[0].number ? f[1] : f[0];
  return f[by == caller::interpreter ? 1 : 0];
}

void clear_faults() {
  g_calls.faults.clear();
  g_calls.short_write_budget = -1;
  update_watched();
}

int32_t short_write_left() { return g_calls.short_write_budget; }

void set_logging(bool on) {
  g_calls.logging = on;
  update_watched();
}
void set_call_watcher(std::function<void(const call&)> watcher) {
  g_calls.watcher = std::move(watcher);
}
const std::vector<call>& calls() { return g_calls.log; }
void clear_calls() { g_calls.log.clear(); }

}  // namespace emu
