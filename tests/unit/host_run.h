// Runs host services on the emulated PC as the program would: the start-up
// first, then a body of the test's own as the tool's top level.
#ifndef KORVELT_TESTS_UNIT_HOST_RUN_H
#define KORVELT_TESTS_UNIT_HOST_RUN_H

#include <cstddef>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "host/console.h"
#include "host/program.h"
#include "host/trap.h"
#include "platform/emu/bench.h"

// A failure shows as its number in a test's messages.
inline std::ostream& operator<<(std::ostream& out, failure f) {
  return out << static_cast<unsigned>(f);
}

namespace host_run {

inline void (*body)() = nullptr;

inline void start() { start_program(body); }

// Starts the host, runs b as the top level; b ends the program.
inline emu::outcome run(void (*b)()) {
  body = b;
  return emu::run_entry(start);
}

// A fresh emulated PC whose drive C: is the host directory root, with
// current (root or a directory below it) as C:'s current directory.
inline void drive_c(const std::filesystem::path& root, const std::filesystem::path& current) {
  emu::reset();
  emu::set_drive('C', root.string());
  emu::set_current_drive('C');
  emu::set_current_directory('C', current.string());
}

// A fresh emulated PC for a conversion run as the program meets one:
// C: over root, in C:\DOCS, with TEMP=C:\TEMP and standard output on a
// file, as a user's redirected run has it.
inline void conversion_pc(const std::filesystem::path& root) {
  drive_c(root, root / "docs");
  emu::set_environment({"COMSPEC=Z:\\COMMAND.COM", "TEMP=C:\\TEMP"});
  emu::set_stdout(emu::stream_kind::file);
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

// A scenario as the top level with an error trap set, for tests that
// look at the failure a service takes.
namespace trapped {

inline void (*scenario)() = nullptr;
inline void (*after_failure)() = nullptr;  // runs in the trap's handler
inline uint16_t failed = 0;                // the failure's number
inline size_t calls_at_failure = 0;        // DOS calls made up to the failure
inline std::vector<std::string> notes;     // what a scenario saw, in order

inline void caught() {
  failed = static_cast<uint16_t>(current_failure());
  calls_at_failure = emu::calls().size();
  if (after_failure) after_failure();
  end_program();
}

inline void guarded_top() {
  set_error_trap(caught);
  scenario();
  end_program();
}

// Runs s with the trap set, then after the failure; the failure, or 0.
inline uint16_t run(void (*s)(), void (*then)() = nullptr) {
  scenario = s;
  after_failure = then;
  failed = 0;
  notes.clear();
  calls_at_failure = 0;
  host_run::run(guarded_top);
  return failed;
}

inline void note(const std::string& s) { notes.push_back(s); }

}  // namespace trapped

}  // namespace host_run

#endif
