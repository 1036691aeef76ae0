// The emulated DOS's character devices and the standard handles on them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/emu/bench.h"
#include "platform/pc.h"
#include "tests/common/files.h"
#include "tests/unit/emu_dos.h"

using test_files::read_file;
using test_files::write_file;

namespace {

// Opens devices by name and uses the standard handles, checking the device information word, the
// bytes moved and where output lands. The word tells a device from a file by bit 0x80, and most
// checks mask it to the bits they are about. Redirection is set on the emulated machine and seen
// through handles 0 and 1, which the tests never open themselves.
class Devices : public EmuDos {};

TEST_F(Devices, NamesOpenDevicesInAnyDirectory) {
  mkdir(host("sub").c_str(), 0700);
  write_file(host("nul.txt"), "a file is shadowed by the device");
  struct {
    const char* name;
    uint16_t info;
  } cases[] = {
      {"NUL", 0x80C4}, {"c:\\sub\\nul.txt", 0x80C4}, {"C:\\NUL.TXT", 0x80C4},
      {"CON", 0x80D3}, {"sub/con", 0x80D3},          {"PRN", 0xA0C0},
      {"AUX", 0x80C0},
  };
  for (const auto& c : cases) {
    uint16_t h, info, done;
    ASSERT_EQ(open(c.name, 2, &h), dos_error::none) << c.name;
    ASSERT_EQ(dos_get_device_info(h, &info), dos_error::none);
    EXPECT_EQ(info, c.info) << c.name;
    EXPECT_TRUE(info & 0x80) << c.name;
    // In this table only NUL has bit 0x04 set, so only its handles are read.
    if (info & 0x04) {
      char b;
      EXPECT_EQ(dos_read(h, &b, 1, &done), dos_error::none);
      EXPECT_EQ(done, 0) << "NUL is at its end at once";
    }
    dos_close(h);
  }
  uint16_t h;
  // A device name is found in any directory, but the directory itself must exist.
  EXPECT_EQ(open("C:\\NODIR\\NUL", 0, &h), dos_error::path_not_found);
  EXPECT_EQ(read_file(host("nul.txt")), "a file is shadowed by the device");
}

TEST_F(Devices, RawModeIsForDevicesAndRawConReadsKeysWithoutEcho) {
  write_file(host("f.txt"), "x");
  uint16_t h, info, done;
  ASSERT_EQ(open("F.TXT", 1, &h), dos_error::none);
  ASSERT_EQ(dos_get_device_info(h, &info), dos_error::none);
  EXPECT_EQ(info & 0x80, 0) << "a file";
  // For a file the low six bits hold the drive, counted from 0 for A:, so C: is 2.
  EXPECT_EQ(info & 0x3F, 2) << "on drive C";
  EXPECT_EQ(dos_set_device_info(h, info), dos_error::invalid_function) << "raw mode is for devices";
  dos_close(h);

  ASSERT_EQ(open("CON", 2, &h), dos_error::none);
  ASSERT_EQ(dos_get_device_info(h, &info), dos_error::none);
  EXPECT_EQ(info & 0x83, 0x83) << "console input and output";
  // The word read back has high bits set, as in 0x80D3, but DOS wants DH zero when it is set, so
  // only the low byte is passed.
  ASSERT_EQ(dos_set_device_info(h, (info | 0x20) & 0xFF), dos_error::none);
  ASSERT_EQ(dos_get_device_info(h, &info), dos_error::none);
  EXPECT_TRUE(info & 0x20);
  // Raw CON reads the keys one by one, without echo.
  emu::type_ahead("ab");
  char buf[2];
  // Two keys satisfy the read without an Enter after them.
  ASSERT_EQ(dos_read(h, buf, 2, &done), dos_error::none);
  EXPECT_EQ(std::string(buf, done), "ab");
  ASSERT_EQ(dos_write(h, "HELLO", 5, &done), dos_error::none);
  EXPECT_EQ(done, 5);
  EXPECT_NE(emu::screen_text().find("HELLO"), std::string::npos);
  dos_close(h);
}

TEST_F(Devices, TheFiveStandardHandlesAreOpenAndFollowRedirection) {
  uint16_t info;
  for (uint16_t h = 0; h < 5; ++h) EXPECT_EQ(dos_get_device_info(h, &info), dos_error::none) << h;
  // Both on the console device: a device, standard input and output.
  for (uint16_t h : {uint16_t(0), uint16_t(1)}) {
    ASSERT_EQ(dos_get_device_info(h, &info), dos_error::none);
    EXPECT_EQ(info & 0x83, 0x83) << h;
  }

  // The handles are already open here; their information must change with the stream behind them.
  emu::set_stdout(emu::stream_kind::file);
  emu::set_stdin(emu::stream_kind::null_device);
  ASSERT_EQ(dos_get_device_info(1, &info), dos_error::none);
  EXPECT_EQ(info & 0x80, 0);
  ASSERT_EQ(dos_get_device_info(0, &info), dos_error::none);
  EXPECT_EQ(info & 0x84, 0x84);
  uint16_t done;
  ASSERT_EQ(dos_write(1, "to file\r\n", 9, &done), dos_error::none);
  dos_direct_output('o');  // 06h writes to standard output too
  dos_direct_output('k');
  // Handle writes and function 06h share one stream, so their bytes stand in the order of the
  // calls.
  EXPECT_EQ(emu::stdout_bytes(), "to file\r\nok");
  char byte;
  ASSERT_EQ(dos_read(0, &byte, 1, &done), dos_error::none);
  EXPECT_EQ(done, 0);
}

TEST_F(Devices, DirectOutputGoesToStandardOutput) {
  emu::set_stdout(emu::stream_kind::file);
  // The plus sign turns the lambda into a plain function pointer, which is why it captures
  // nothing. The entry ends through dos_exit, and the output is checked after run_entry returns.
  emu::run_entry(+[] {
    for (uint8_t b : {uint8_t('o'), uint8_t('k'), uint8_t(0x0D), uint8_t(0x0A), uint8_t(0x07)})
      dos_direct_output(b);
    dos_exit(0);
  });
  EXPECT_EQ(emu::stdout_bytes(), "ok\r\n\x07");
  // Redirected output must not show on the screen as well.
  EXPECT_EQ(emu::screen_text(), "");

  emu::set_stdout(emu::stream_kind::console);
  emu::set_cursor(2, 0);
  emu::run_entry(+[] {
    dos_direct_output('h');
    dos_direct_output('i');
    dos_exit(0);
  });
  EXPECT_EQ(emu::screen_row(2).substr(0, 3), "hi ");
  // Two characters from column 0 leave the cursor in column 2.
  EXPECT_EQ(emu::cursor().column, 2);
}

}  // namespace
