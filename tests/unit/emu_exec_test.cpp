// 4B00h on the emulated PC: the only program it loads is the built-in
// COMMAND.COM, which gets the program's handles and a copy of its
// environment.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/emu/bench.h"
#include "platform/pc.h"
#include "tests/common/files.h"
#include "tests/unit/emu_shell.h"

using test_files::read_file;
using test_files::write_file;

namespace {

class Exec : public EmuShell {};

TEST_F(Exec, RunsOnlyTheInterpreterAndFailsWithTheDosErrorOfEachOtherName) {
  write_file(host("PROG.COM"), "MZ");
  mkdir(host("DIR").c_str(), 0700);
  struct {
    const char* program;
    dos_error error;
  } cases[] = {
      {"C:\\NOPE.COM", dos_error::file_not_found}, {"C:\\NODIR\\X.COM", dos_error::path_not_found},
      {"C:\\PROG.COM", dos_error::bad_format},     {"\\COMMAND.COM", dos_error::file_not_found},
      {"C:\\DIR", dos_error::access_denied},       {"Z:\\OTHER.COM", dos_error::file_not_found},
      {"z:/command.com", dos_error::none},         {"Z:COMMAND.COM", dos_error::none},
      {"Z:\\.\\Command.Com", dos_error::none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exec_command(c.program, "REM"), c.error) << c.program;
  }
  emu::set_logging(true);
  emu::clear_calls();
  exec_command("Z:\\COMMAND.COM", "REM");
  ASSERT_FALSE(emu::calls().empty());
  EXPECT_EQ(emu::calls().back().ah, 0x4B);
  EXPECT_EQ(emu::calls().back().name, "Z:\\COMMAND.COM");
  emu::set_logging(false);

  uint16_t largest;
  EXPECT_EQ(dos_resize_block(0xFFFF, &largest), dos_error::not_enough_memory);
  ASSERT_EQ(dos_resize_block(largest, &largest), dos_error::none);
  EXPECT_EQ(exec_command("Z:\\COMMAND.COM", "REM"), dos_error::not_enough_memory);
}

TEST_F(Exec, TheChildGetsTheHandlesAndACopyOfTheEnvironment) {
  uint16_t h, done;
  ASSERT_EQ(dos_create("C:\\OPEN.TXT", attributes_none, &h), dos_error::none);
  ASSERT_EQ(dos_write(h, "before ", 7, &done), dos_error::none);
  // The child's output goes where the program's standard output goes,
  // and a file the program holds open stays open after the child ends.
  EXPECT_EQ(run_batch("@echo %TEMP%\r\n"), "C:\\TEMP\r\n");
  ASSERT_EQ(dos_write(h, "after", 5, &done), dos_error::none);
  ASSERT_EQ(dos_close(h), dos_error::none);
  EXPECT_EQ(read_file(host("OPEN.TXT")), "before after");
}

}  // namespace
