// The call gate, the faults that tests arm, the call log they read, and
// the error that 59h reports.
#include "platform/emu/calls.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/emu/dos_codes.h"
#include "platform/emu/process.h"
#include "platform/pc.h"

namespace emu::detail {

namespace {

struct armed_fault {
  fault f;
  unsigned left;  // matching calls until it strikes
};

struct calls_state {
  std::vector<armed_fault> faults;
  int32_t short_write_budget = -1;
  caller short_write_by = caller::any;
  bool logging = false;
  std::vector<call> log;
  std::function<void(const call&)> watcher;
  unsigned counter = 0;        // calls of the run that passed the gate
  gate_place place{0, false};  // the call that the log's next entry is of
  uint16_t extended = 0;
  int32_t cut = -1;  // bytes the current 40h may write under a counted short write
};
calls_state g_calls;

bool counts(caller by, bool by_interpreter) {
  return by == caller::any || (by == caller::interpreter) == by_interpreter;
}

bool matches(const fault& f, uint8_t interrupt, uint8_t ah, uint8_t al, bool by_interpreter) {
  if (interrupt != 0x21) return false;  // BIOS calls and int 20h cannot fail
  if (!counts(f.by, by_interpreter)) return false;
  return f.function == ah && (f.subfunction < 0 || f.subfunction == al);
}

// Whether an armed fault strikes this call: one of any function by the
// call's number in the run, one of a function by counting its calls.
bool strikes(armed_fault& a, uint8_t interrupt, uint8_t ah, uint8_t al, bool by_interpreter) {
  if (a.f.any_function) {
    if (interrupt != 0x21 || !counts(a.f.by, by_interpreter)) return false;
    return a.f.persistent ? g_calls.counter >= a.f.nth : g_calls.counter == a.f.nth;
  }
  if (!matches(a.f, interrupt, ah, al, by_interpreter)) return false;
  if (a.left > 1 && --a.left > 0) return false;
  a.left = 0;
  return true;
}

// The fault that strikes this call, if any: every armed fault that
// matches counts the call; the first that strikes decides it.
bool take_fault(uint8_t interrupt, uint8_t ah, uint8_t al, bool by_interpreter, fault* hit) {
  bool struck = false;
  for (size_t i = 0; i < g_calls.faults.size();) {
    armed_fault& a = g_calls.faults[i];
    if (!strikes(a, interrupt, ah, al, by_interpreter)) {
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
  return struck;
}

uint16_t strike(const fault& f, uint8_t ah, bool by_interpreter) {
  if (f.counted_short_write) {
    if (ah == 0x40) g_calls.cut = f.short_write_after < 0 ? 0 : f.short_write_after;
    return 0;
  }
  if (!f.critical) {
    if (f.dos_error) note_error(f.extended_error ? f.extended_error : f.dos_error);
    return f.dos_error;
  }
  // While int 24h runs, 59h tells the critical error: the armed extended
  // error, or DOS's own for the code (13h and up).
  note_error(f.extended_error ? f.extended_error : uint16_t(dos_write_protected + f.critical_code));
  uint8_t answer =
      by_interpreter ? 3 : deliver_critical(f.critical_code, f.disk, f.device_attribute);
  if (answer == 2) dos_exit(0);
  if (answer != 3) return 0;  // retry or ignore: the call goes ahead
  note_error(dos_fail_on_int24);
  return dos_fail_on_int24;
}

}  // namespace

uint16_t gate(uint8_t interrupt, uint8_t ah, uint8_t al, bool by_interpreter) {
  g_calls.place = gate_place{++g_calls.counter, by_interpreter};
  g_calls.cut = -1;
  if (g_calls.faults.empty()) return 0;
  fault f;
  if (!take_fault(interrupt, ah, al, by_interpreter, &f)) return 0;
  return strike(f, ah, by_interpreter);
}

bool quiet_gate() {
  if (g_calls.logging || !g_calls.faults.empty() || g_calls.short_write_budget >= 0) return false;
  g_calls.place = gate_place{++g_calls.counter, false};
  g_calls.cut = -1;
  return true;
}

bool logging() { return g_calls.logging; }

void log_call(call c) {
  if (!g_calls.logging) return;
  c.number = g_calls.place.number;
  c.by_interpreter = g_calls.place.by_interpreter;
  g_calls.log.push_back(std::move(c));
  if (g_calls.watcher) g_calls.watcher(g_calls.log.back());
}

void log_dos(uint8_t ah, uint8_t al, uint16_t bx, uint16_t cx, uint16_t dx, const char* name,
             uint16_t error, uint16_t result) {
  if (!g_calls.logging) return;
  log_call(call{0x21, ah, al, bx, cx, dx, name ? std::string(name) : std::string(), error, result});
}

gate_place current_call() { return g_calls.place; }

// The calls made inside keep their numbers: only the log's place goes back.
void resume_call(gate_place place) { g_calls.place = place; }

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
  if (vector(0x24) != pc_host_handler(0x24)) return 3;  // DOS's own answer here: fail
  // AH: bit 7 for a non-disk error; fail, retry and ignore allowed.
  uint8_t flags = uint8_t(0x38 | (disk ? 0x00 : 0x80));
  return host_critical_error(code, flags, device_attribute);
}

uint16_t sharing_violation(bool by_interpreter) {
  note_error(dos_sharing_violation);
  // General failure; the answer cannot make it go ahead.
  uint8_t answer = by_interpreter ? 3 : deliver_critical(0x0C, true, 0);
  if (answer == 2) dos_exit(0);
  return dos_access_denied;
}

void note_error(uint16_t code) { g_calls.extended = code; }
uint16_t last_error() { return g_calls.extended; }

void start_call_numbers() { g_calls.counter = 0; }

void reset_calls() { g_calls = calls_state(); }

}  // namespace emu::detail

namespace emu {

using namespace emu::detail;

void inject(const fault& f) {
  if (f.counted_short_write) {
    g_calls.faults.push_back(armed_fault{f, f.nth ? f.nth : 1});
    return;
  }
  if (f.short_write_after >= 0) {
    g_calls.short_write_budget = f.short_write_after;
    g_calls.short_write_by = f.by;
  }
  if (f.dos_error || f.critical) g_calls.faults.push_back(armed_fault{f, f.nth ? f.nth : 1});
}

void clear_faults() {
  g_calls.faults.clear();
  g_calls.short_write_budget = -1;
}

int32_t short_write_left() { return g_calls.short_write_budget; }

void set_logging(bool on) { g_calls.logging = on; }
void set_call_watcher(std::function<void(const call&)> watcher) {
  g_calls.watcher = std::move(watcher);
}
const std::vector<call>& calls() { return g_calls.log; }
void clear_calls() { g_calls.log.clear(); }

}  // namespace emu
