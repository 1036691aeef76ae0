// The fault a test arms for one DOS call, and the call log.
#include <gtest/gtest.h>

#include "platform/emu/emu.h"
#include "platform/pc.h"
#include "tests/common/files.h"
#include "tests/unit/emu_dos.h"

using test_files::write_file;

namespace {

class CallLog : public EmuDos {};

TEST_F(CallLog, AnInjectedErrorFailsOneCallAndTheLogRecordsEveryCall) {
  write_file(host("f.txt"), "x");
  emu::fault sharing;
  sharing.function = 0x3D;
  sharing.error = 5;
  sharing.extended = 0x20;
  emu::inject(sharing);
  emu::set_logging(true);
  uint16_t h;
  EXPECT_EQ(open("F.TXT", 0, &h), dos_error::access_denied);
  EXPECT_EQ(dos_extended_error(), dos_error::sharing_violation);
  ASSERT_EQ(open("F.TXT", 0, &h), dos_error::none) << "the fault was for one call";
  const emu::call& c = emu::calls()[emu::calls().size() - 1];
  EXPECT_EQ(c.ah, 0x3D);
  EXPECT_EQ(c.al, 0);
  EXPECT_EQ(c.name, "F.TXT");
  EXPECT_EQ(c.error, 0);
  EXPECT_EQ(c.result, h);
  bool failed_logged = false;
  for (const emu::call& k : emu::calls()) failed_logged |= k.ah == 0x3D && k.error == 5;
  EXPECT_TRUE(failed_logged);
  dos_close(h);
}

}  // namespace
