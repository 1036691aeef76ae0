// The fixture of the tests that run the built-in COMMAND.COM: drive C: on
// a fresh host directory, an environment, and a batch file run through
// 4B00h as run_command starts it.
#ifndef KORVELT_TESTS_UNIT_EMU_SHELL_H_
#define KORVELT_TESTS_UNIT_EMU_SHELL_H_

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/emu/bench.h"
#include "platform/pc.h"
#include "tests/common/files.h"

inline std::vector<uint8_t> tail_of(const std::string& text) {
  std::vector<uint8_t> t(text.size() + 1);
  t[0] = uint8_t(text.size());
  std::copy(text.begin(), text.end(), t.begin() + 1);
  t.push_back(0x0D);
  return t;
}

// Starts the interpreter as run_command does: "/C " and the command.
inline dos_error exec_command(const std::string& program, const std::string& command) {
  std::vector<uint8_t> tail = tail_of("/C " + command);
  uint8_t fcb[37] = {};
  dos_exec_block block{0, tail.data(), fcb, fcb};
  return dos_exec(program.c_str(), &block);
}

class EmuShell : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/emu_shell_XXXXXX";
    dir = mkdtemp(templ);
    emu::reset();
    emu::set_drive('C', dir);
    emu::set_current_drive('C');
    emu::set_environment({"COMSPEC=Z:\\COMMAND.COM", "TEMP=C:\\TEMP", "PATH=C:\\BIN"});
    emu::set_stdout(emu::stream_kind::file);
    uint16_t largest;
    ASSERT_EQ(dos_resize_block(0x100, &largest), dos_error::none) << "room for the interpreter";
    mkdir(host("TEMP").c_str(), 0700);
  }
  void TearDown() override {
    emu::reset();
    std::string cmd = "chmod -R u+w '" + dir + "' 2>/dev/null; rm -rf '" + dir + "'";
    if (system(cmd.c_str())) {
    }
  }
  std::string host(const std::string& name) const { return dir + "/" + name; }
  // Writes a batch file and runs it; the output it gave.
  std::string run_batch(const std::string& lines, const std::string& params = "") {
    test_files::write_file(host("TEMP/T.BAT"), lines);
    std::string before = emu::stdout_bytes();
    EXPECT_EQ(exec_command("Z:\\COMMAND.COM", "C:\\TEMP\\T.BAT" + params), dos_error::none);
    return emu::stdout_bytes().substr(before.size());
  }
  std::string dir;
};

#endif  // KORVELT_TESTS_UNIT_EMU_SHELL_H_
