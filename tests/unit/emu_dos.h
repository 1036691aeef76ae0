// The fixtures of the emulated PC's tests: a fresh machine, and one whose
// drive C: is a fresh host directory of its own, with the DOS calls in the
// forms the file tests use.
#ifndef KORVELT_TESTS_UNIT_EMU_DOS_H_
#define KORVELT_TESTS_UNIT_EMU_DOS_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/emu/emu.h"
#include "platform/pc.h"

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
