// A DOS name resolved to its host entry by the emulated DOS.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "platform/emu/bench.h"
#include "platform/pc.h"
#include "tests/common/files.h"
#include "tests/unit/emu_dos.h"

using test_files::write_file;

namespace {

class Resolve : public EmuDos {};

TEST_F(Resolve, LookUpIgnoresCaseAndBothSeparators) {
  mkdir(host("Work").c_str(), 0700);
  write_file(host("Work/Data.txt"), "hello");
  for (const char* name : {"C:\\WORK\\DATA.TXT", "c:/work/data.txt", "\\Work\\dAtA.TxT",
                           "work\\data.txt", "C:\\WORK\\.\\SUB\\..\\DATA.TXT"}) {
    uint16_t h;
    if (std::strstr(name, "SUB")) mkdir(host("Work/sub").c_str(), 0700);
    ASSERT_EQ(open(name, 0, &h), dos_error::none) << name;
    EXPECT_EQ(read_all(h), "hello") << name;
    EXPECT_EQ(dos_close(h), dos_error::none);
  }
  // Truncated like DOS: the name part keeps 8 characters, the extension 3.
  uint16_t h;
  write_file(host("LONGNAME.TXT"), "x");
  EXPECT_EQ(open("longnamexyz.txtq", 0, &h), dos_error::none);
  dos_close(h);
}

}  // namespace
