// Runs host services on the emulated PC as the program would: the start-up
// first, then a body of the test's own as the tool's top level.
#ifndef KORVELT_TESTS_UNIT_HOST_RUN_H
#define KORVELT_TESTS_UNIT_HOST_RUN_H

#include <string>

#include "host/console.h"
#include "platform/emu/emu.h"

namespace host_run {

inline void (*body)() = nullptr;

inline void start() { start_program(body); }

// Starts the host, runs b as the top level; b ends the program.
inline emu::outcome run(void (*b)()) {
  body = b;
  return emu::run_entry(start);
}

// The bytes written through DOS direct console output (06h), in order.
inline std::string direct_output() {
  std::string out;
  for (const emu::call& c : emu::calls())
    if (c.interrupt == 0x21 && c.ah == 0x06) out.push_back(static_cast<char>(c.dx & 0xFF));
  return out;
}

inline unsigned count_calls(uint8_t ah, int al = -1) {
  unsigned n = 0;
  for (const emu::call& c : emu::calls())
    if (c.interrupt == 0x21 && c.ah == ah && (al < 0 || c.al == al)) ++n;
  return n;
}

// A screen row without its trailing blanks.
inline std::string row(uint8_t r) {
  std::string s = emu::screen_row(r);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

inline text as_text(const std::string& s) {
  return text{reinterpret_cast<const uint8_t*>(s.data()), static_cast<uint16_t>(s.size())};
}

inline std::string as_string(text t) {
  return std::string(reinterpret_cast<const char*>(t.bytes), t.length);
}

}  // namespace host_run

#endif
