// The bench's part in the call gate: the faults a test arms, the short
// writes and the full disk, and the call log it reads.
#include "platform/emu/calls.h"

#include <stdint.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/emu/bench.h"
#include "platform/pc.h"

namespace emu {

namespace {

using detail::call_record;

struct armed_fault {
  fault f;
  unsigned left;  // matching calls until it strikes
};

struct bench_state {
  std::vector<armed_fault> faults;
  int32_t short_write_budget = -1;  // a disk_full fault's bytes still to write
  caller short_write_by = caller::any;
  bool logging = false;
  std::vector<call> log;
  std::function<void(const call&)> watcher;
  int32_t cut = -1;  // bytes the current 40h may write under a counted short write
};
bench_state g_bench;

void update_watched() {
  detail::gate_watched =
      g_bench.logging || !g_bench.faults.empty() || g_bench.short_write_budget >= 0;
}

bool counts(caller by, bool by_interpreter) {
  return by == caller::any || (by == caller::interpreter) == by_interpreter;
}

bool matches(const fault& f, const call_record& c) {
  if (c.interrupt != 0x21) return false;  // BIOS calls and int 20h cannot fail
  if (!counts(f.by, c.by_interpreter)) return false;
  return f.function == c.ah && (f.subfunction < 0 || f.subfunction == c.al);
}

// Whether an armed fault strikes this call, the number-th of the run: one
// of any function by that number, one of a function by counting its calls.
bool strikes(armed_fault& a, const call_record& c, unsigned number) {
  if (a.f.any_function) {
    if (c.interrupt != 0x21 || !counts(a.f.by, c.by_interpreter)) return false;
    return a.f.persistent ? number >= a.f.nth : number == a.f.nth;
  }
  if (!matches(a.f, c)) return false;
  if (a.left > 1 && --a.left > 0) return false;
  a.left = 0;
  return true;
}

// The fault that strikes this call, if any: every armed fault that
// matches counts the call; the first that strikes decides it.
bool take_fault(const call_record& c, unsigned number, fault* hit) {
  bool struck = false;
  for (size_t i = 0; i < g_bench.faults.size();) {
    armed_fault& a = g_bench.faults[i];
    if (!strikes(a, c, number)) {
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
    g_bench.faults.erase(g_bench.faults.begin() + long(i));
  }
  update_watched();
  return struck;
}

// DOS's own error for a critical error's code: 13h and up.
dos_error critical_error_of(uint8_t code) {
  return dos_error(uint16_t(detail::code_of(dos_error::write_protected) + code));
}

// What 59h reports for an armed fault: its extended error, else `own`.
dos_error extended_of(const fault& f, dos_error own) {
  return f.extended ? dos_error(f.extended) : own;
}

dos_error strike_critical(const fault& f, bool by_interpreter) {
  // While int 24h runs, 59h tells the critical error: the armed extended
  // error, or DOS's own for the code.
  detail::note_error(extended_of(f, critical_error_of(f.critical_code)));
  uint8_t answer = by_interpreter
                       ? uint8_t(critical_fail)
                       : detail::deliver_critical(f.critical_code, f.disk, f.device_attribute);
  if (answer == critical_abort) dos_exit(0);
  if (answer != critical_fail) return dos_error::none;  // retry or ignore: the call goes ahead
  detail::note_error(dos_error::fail_on_int24);
  return dos_error::fail_on_int24;
}

dos_error strike(const fault& f, const call_record& c) {
  switch (f.mode) {
    case fault_mode::short_write:
      if (c.ah == 0x40) g_bench.cut = int32_t(f.bytes);
      return dos_error::none;
    case fault_mode::critical:
      // The program's handler may leave by its jump: the failure is noted first.
      detail::note_failed(c, critical_error_of(f.critical_code));
      return strike_critical(f, c.by_interpreter);
    case fault_mode::error:
      detail::note_error(extended_of(f, dos_error(f.error)));
      return dos_error(f.error);
    case fault_mode::disk_full:
      break;  // never armed as a fault of its own
  }
  return dos_error::none;
}

dos_error enter(const call_record& c, unsigned number) {
  g_bench.cut = -1;
  fault f;
  if (g_bench.faults.empty() || !take_fault(c, number, &f)) return dos_error::none;
  return strike(f, c);
}

void leave(const call_record& c, unsigned number, dos_error error) {
  g_bench.cut = -1;
  if (!g_bench.logging) return;
  g_bench.log.push_back(call{c.interrupt, c.ah, c.al, c.bx, c.cx, c.dx, std::string(c.name),
                             detail::code_of(error), c.result, number, c.by_interpreter});
  if (g_bench.watcher) g_bench.watcher(g_bench.log.back());
}

uint16_t short_write_limit(uint16_t count, bool by_interpreter) {
  if (g_bench.cut >= 0 && g_bench.cut < int32_t(count)) count = uint16_t(g_bench.cut);
  int32_t budget = g_bench.short_write_budget;
  if (budget < 0 || !counts(g_bench.short_write_by, by_interpreter)) return count;
  return budget < int32_t(count) ? uint16_t(budget) : count;
}

void spend_short_write(uint16_t bytes, bool by_interpreter) {
  int32_t& budget = g_bench.short_write_budget;
  if (budget < 0 || !counts(g_bench.short_write_by, by_interpreter)) return;
  budget = bytes >= budget ? 0 : budget - bytes;
}

void reset() {
  g_bench = bench_state();
  update_watched();
}

constexpr detail::gate_bench door = {enter, leave, short_write_limit, spend_short_write, reset};

// The gate asks the bench from the first fault or log on.
void attach() { detail::attach_gate_bench(&door); }

}  // namespace

void inject(const fault& f) {
  attach();
  if (f.mode == fault_mode::disk_full) {
    g_bench.short_write_budget = int32_t(f.bytes);
    g_bench.short_write_by = f.by;
  } else if (f.mode != fault_mode::error || f.error) {
    g_bench.faults.push_back(armed_fault{f, f.nth ? f.nth : 1});
  }
  update_watched();
}

void clear_faults() {
  g_bench.faults.clear();
  g_bench.short_write_budget = -1;
  update_watched();
}

int32_t short_write_left() { return g_bench.short_write_budget; }

void set_logging(bool on) {
  attach();
  g_bench.logging = on;
  update_watched();
}

void set_call_watcher(std::function<void(const call&)> watcher) {
  attach();
  g_bench.watcher = std::move(watcher);
}

const std::vector<call>& calls() { return g_bench.log; }
void clear_calls() { g_bench.log.clear(); }

}  // namespace emu
