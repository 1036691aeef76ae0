// The fixtures of the emulated PC's tests: a fresh machine, and one whose
// drive C: is a fresh host directory of its own, with the DOS calls in the
// forms the file tests use.
#ifndef KORVELT_TESTS_UNIT_EMU_DOS_H_
#define KORVELT_TESTS_UNIT_EMU_DOS_H_

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "platform/emu/bench.h"
#include "platform/pc.h"

// Clocks for the listing cache: one an hour ahead of the host's, by
// which every directory's times have settled and its listing is kept,
// and one that stands where the test puts it.
inline timespec an_hour_on() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  now.tv_sec += 3600;
  return now;
}
inline timespec g_stopped_at;
inline timespec stopped_clock() { return g_stopped_at; }

// A fresh machine with no drive.
class FreshPc : public ::testing::Test {
 protected:
  void SetUp() override { emu::reset(); }
  void TearDown() override { emu::reset(); }
};

class EmuDos : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/emu_files_XXXXXX";
    dir = mkdtemp(templ);
    emu::reset();
    emu::set_drive('C', dir);
    emu::set_current_drive('C');
  }
  void TearDown() override {
    emu::reset();
    std::string cmd = "chmod -R u+w '" + dir + "' 2>/dev/null; rm -rf '" + dir + "'";
    if (system(cmd.c_str())) {
    }
  }
  std::string host(const std::string& name) const { return dir + "/" + name; }
  // The same directory seen by a new process: nothing listed or shown.
  void fresh_machine() {
    emu::reset();
    emu::set_drive('C', dir);
    emu::set_current_drive('C');
  }
  // The same directory seen by korvelt's next run in this process.
  void next_run() {
    emu::reset_keeping_names();
    emu::set_drive('C', dir);
    emu::set_current_drive('C');
  }

  // The access mode as AL holds it, a mode DOS does not know included.
  dos_error open(const char* name, uint8_t access, uint16_t* h) {
    return dos_open(name, static_cast<dos_access>(access), h);
  }
  std::string read_all(uint16_t h) {
    std::string out;
    char buf[700];
    uint16_t done;
    while (dos_read(h, buf, sizeof buf, &done) == dos_error::none && done) out.append(buf, done);
    return out;
  }
  uint16_t write(uint16_t h, const std::string& s) {
    uint16_t done = 0;
    EXPECT_EQ(dos_write(h, s.data(), uint16_t(s.size()), &done), dos_error::none);
    return done;
  }
  std::string dir;
};

#endif  // KORVELT_TESTS_UNIT_EMU_DOS_H_
