// The emulated DOS's drives: the current drive and its current directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/emu/bench.h"
#include "platform/pc.h"
#include "tests/common/files.h"
#include "tests/unit/emu_dos.h"

using test_files::write_file;

namespace {

// Sets a current directory two levels down on the host, then checks the path DOS reports for it
// and that relative names open files from there.
class Drives : public EmuDos {};

TEST_F(Drives, CurrentDirectoryIsShownInShortNamesAndRelativeNamesStartThere) {
  mkdir(host("Some Dir").c_str(), 0700);
  mkdir(host("Some Dir/sub").c_str(), 0700);
  emu::set_current_directory('C', host("Some Dir/sub"));
  // This call counts drives from 0, so C: is 2; dos_current_directory takes 0 for the current
  // drive and counts from 1, so C: is 3 there.
  EXPECT_EQ(dos_current_drive(), 2);
  char path[64];
  ASSERT_EQ(dos_current_directory(0, path), dos_error::none);
  // The path comes without drive or leading backslash.
  EXPECT_STREQ(path, "SOMEDI~1\\SUB");
  ASSERT_EQ(dos_current_directory(3, path), dos_error::none);
  EXPECT_STREQ(path, "SOMEDI~1\\SUB");
  EXPECT_EQ(dos_current_directory(5, path), dos_error::invalid_drive);  // E: does not exist
  ASSERT_EQ(dos_current_directory(26, path), dos_error::none);          // Z:
  EXPECT_STREQ(path, "");
  // Relative names start there.
  write_file(host("Some Dir/sub/f.txt"), "in sub");
  uint16_t h;
  ASSERT_EQ(open("F.TXT", 0, &h), dos_error::none);
  EXPECT_EQ(read_all(h), "in sub");
  dos_close(h);
  ASSERT_EQ(open("..\\SUB\\F.TXT", 0, &h), dos_error::none);
  dos_close(h);
}

}  // namespace
