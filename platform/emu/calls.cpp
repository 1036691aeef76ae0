// The faults that tests arm, the call log they read, and the error that
// 59h reports.
#include "platform/emu/calls.h"

#include <string>
#include <vector>

#include "platform/emu/process.h"
#include "platform/emu/terminal.h"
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
  bool logging = false;
  std::vector<call> log;
  uint16_t extended = 0;
};
calls_state g_calls;

}  // namespace

void reset_calls() { g_calls = calls_state(); }

bool logging() { return g_calls.logging; }

void log_call(const call& c) {
  if (g_calls.logging) g_calls.log.push_back(c);
}

void log_dos(uint8_t ah, uint8_t al, uint16_t bx, uint16_t cx, uint16_t dx, const char* name,
             uint16_t error, uint16_t result) {
  if (!g_calls.logging) return;
  g_calls.log.push_back(
      call{0x21, ah, al, bx, cx, dx, name ? std::string(name) : std::string(), error, result});
}

bool take_fault(uint8_t ah, uint8_t al, fault* hit) {
  // A DOS call is a moment at which the screen may be shown.
  if (view_dirty) view_poll();
  if (g_calls.faults.empty()) return false;
  bool struck = false;
  for (size_t i = 0; i < g_calls.faults.size();) {
    armed_fault& a = g_calls.faults[i];
    if (a.f.function != ah || (a.f.subfunction >= 0 && a.f.subfunction != al) || --a.left > 0) {
      ++i;
      continue;
    }
    if (!struck) {
      *hit = a.f;
      struck = true;
      // While int 24h runs, 59h tells the critical error: the armed
      // extended error, or DOS's own for the code (13h and up).
      if (a.f.critical)
        note_error(a.f.extended_error ? a.f.extended_error : uint16_t(0x13 + a.f.critical_code));
    }
    g_calls.faults.erase(g_calls.faults.begin() + long(i));
  }
  return struck;
}

int32_t short_write_budget() { return g_calls.short_write_budget; }

void spend_short_write(uint16_t bytes) {
  if (g_calls.short_write_budget < 0) return;
  g_calls.short_write_budget =
      bytes >= g_calls.short_write_budget ? 0 : g_calls.short_write_budget - bytes;
}

uint8_t deliver_critical(uint8_t code, bool disk, uint16_t device_attribute) {
  if (vector(0x24) != pc_host_handler(0x24)) return 3;  // DOS's own answer here: fail
  // AH: bit 7 for a non-disk error; fail, retry and ignore allowed.
  uint8_t flags = uint8_t(0x38 | (disk ? 0x00 : 0x80));
  return host_critical_error(code, flags, device_attribute);
}

bool gate(uint8_t ah, uint8_t al, uint16_t* err) {
  fault f;
  if (!take_fault(ah, al, &f)) return false;
  if (f.critical) {
    if (logging()) log_dos(ah, al, 0, 0, 0, nullptr, 83, 0);
    uint8_t answer = deliver_critical(f.critical_code, f.disk, f.device_attribute);
    if (answer == 2) dos_exit(0);
    if (answer == 3) {
      note_error(83);
      *err = 83;
      return true;
    }
    return false;  // retry or ignore: the call goes ahead
  }
  if (!f.dos_error) return false;
  *err = f.dos_error;
  note_error(f.extended_error ? f.extended_error : f.dos_error);
  return true;
}

uint16_t quiet_gate(uint8_t ah, uint8_t al) {
  fault f;
  if (!take_fault(ah, al, &f)) return 0;
  if (f.critical) {
    uint8_t answer = deliver_critical(f.critical_code, f.disk, f.device_attribute);
    if (answer == 2) dos_exit(0);
    if (answer == 3) {
      note_error(83);
      return 83;
    }
    return 0;
  }
  if (f.dos_error) note_error(f.extended_error ? f.extended_error : f.dos_error);
  return f.dos_error;
}

void note_error(uint16_t code) { g_calls.extended = code; }
uint16_t last_error() { return g_calls.extended; }

}  // namespace emu::detail

namespace emu {

using namespace emu::detail;

void inject(const fault& f) {
  // A short write is the state of the disk from now on, not one call's fault.
  if (f.short_write_after >= 0) g_calls.short_write_budget = f.short_write_after;
  if (f.dos_error || f.critical) g_calls.faults.push_back(armed_fault{f, f.nth ? f.nth : 1});
}

void clear_faults() {
  g_calls.faults.clear();
  g_calls.short_write_budget = -1;
}

void set_logging(bool on) { g_calls.logging = on; }
const std::vector<call>& calls() { return g_calls.log; }
void clear_calls() { g_calls.log.clear(); }

}  // namespace emu
