// The faults a test arms for DOS calls, and the call log.
#include <gtest/gtest.h>

#include "platform/emu/bench.h"
#include "platform/pc.h"
#include "tests/common/files.h"
#include "tests/unit/emu_dos.h"

using test_files::write_file;

namespace {

// Arms faults on the emulated machine, makes DOS calls through the ordinary wrappers and checks
// both what comes back and what the log or the machine shows afterwards. Faults strike by counting
// matching calls, so the number and order of calls in a test matter: one call added in the middle
// moves the strike. The logging tests use the fixture with a drive C:, as they open a file; the
// others need only a fresh machine.
class CallLog : public EmuDos {};
class Faults : public FreshPc {};

TEST_F(CallLog, AnInjectedErrorFailsOneCallAndTheLogRecordsEveryCall) {
  write_file(host("f.txt"), "x");
  emu::fault sharing;
  sharing.function = 0x3D;
  sharing.error = 5;
  // The call itself returns 5, while dos_extended_error afterwards gives 0x20. The values differ
  // so that the test can tell which of the two each path reports.
  sharing.extended = 0x20;
  emu::inject(sharing);
  emu::set_logging(true);
  uint16_t h;
  EXPECT_EQ(open("F.TXT", 0, &h), dos_error::access_denied);
  EXPECT_EQ(dos_extended_error(), dos_error::sharing_violation);
  ASSERT_EQ(open("F.TXT", 0, &h), dos_error::none) << "the fault was for one call";
  // The failed open was logged first, so the last entry is the one that succeeded. It is read
  // before dos_close makes a further call.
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

TEST_F(Faults, InjectedErrorsStrikeTheNthMatchingCallOnly) {
  emu::fault arena;
  arena.function = 0x4A;
  arena.nth = 3;
  arena.error = 7;
  // Both faults match the same function and each counts all its calls: the first passes, the
  // second gets 8, the third gets 7, the fourth passes. If a call failed by one fault did not
  // count for the other, 7 would come a call later.
  emu::fault refused = arena;
  refused.nth = 2;
  refused.error = 8;
  emu::inject(arena);
  emu::inject(refused);
  uint16_t largest;
  // Taken before the first resize, which shrinks the block to 0x100; the refused call must still
  // report this larger size.
  const uint16_t all = emu::block_paragraphs();
  dos_get_version();  // another function does not count
  EXPECT_EQ(dos_resize_block(0x100, &largest), dos_error::none);
  EXPECT_EQ(dos_resize_block(0x100, &largest), dos_error::not_enough_memory);
  EXPECT_EQ(largest, all);  // what DOS could give
  EXPECT_EQ(emu::block_paragraphs(), 0x100);
  EXPECT_EQ(dos_resize_block(0x100, &largest), dos_error::arena_trashed);
  EXPECT_EQ(dos_resize_block(0x100, &largest), dos_error::none);  // spent
  // A subfunction narrows the match; -1 takes any.
  emu::fault on_set;
  on_set.function = 0x44;
  on_set.subfunction = 0x01;
  on_set.error = 5;
  emu::inject(on_set);
  uint16_t info;
  EXPECT_EQ(dos_get_device_info(1, &info), dos_error::none);
  EXPECT_EQ(dos_set_device_info(1, uint16_t(info & 0xFF)), dos_error::access_denied);
  EXPECT_EQ(dos_set_device_info(1, uint16_t(info & 0xFF)), dos_error::none);
}

TEST_F(Faults, APersistentFaultFailsEveryMatchingCallFromItsNthOn) {
  emu::fault f;
  f.function = 0x44;
  f.subfunction = 0x00;
  // With persistent set, nth is where the failures start: the first call passes and the three in
  // the loop all fail.
  f.nth = 2;
  f.persistent = true;
  f.error = 6;
  emu::inject(f);
  uint16_t info;
  EXPECT_EQ(dos_get_device_info(1, &info), dos_error::none);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(dos_get_device_info(1, &info), dos_error::invalid_handle) << i;
  // Calls of the interpreter alone leave the program's alone.
  emu::clear_faults();
  // The fault is still persistent and now starts at the first call, so only the caller filter can
  // spare the call below.
  f.by = emu::caller::interpreter;
  f.nth = 1;
  emu::inject(f);
  EXPECT_EQ(dos_get_device_info(1, &info), dos_error::none);
}

TEST_F(Faults, ACriticalFaultFailsWithError83WhenDosAnswersIt) {
  emu::fault f;
  f.function = 0x4A;
  f.mode = emu::fault_mode::critical;
  f.critical_code = 0x02;
  f.extended = 0x20;
  emu::inject(f);
  uint16_t largest;
  uint16_t before = emu::block_paragraphs();
  // Vector 24h is DOS's own, whose answer here is "fail".
  EXPECT_EQ(dos_resize_block(0x100, &largest), dos_error::fail_on_int24);
  EXPECT_EQ(emu::block_paragraphs(), before);
  // The answer "fail" replaces the fault's own extended error, 0x20, with 83 here too.
  EXPECT_EQ(dos_extended_error(), dos_error::fail_on_int24);
}

TEST_F(Faults, ShortWriteBudgetIsArmedAtOnceAndSpent) {
  EXPECT_EQ(emu::short_write_left(), -1);
  emu::fault f;
  // No function is named: the budget stands from the moment of injection, and -1 means that none
  // is armed.
  f.mode = emu::fault_mode::disk_full;
  f.bytes = 10;
  emu::inject(f);
  EXPECT_EQ(emu::short_write_left(), 10);
  const char bytes[16] = "abcdefghijklmno";
  uint16_t done;
  EXPECT_EQ(dos_write(1, bytes, 4, &done), dos_error::none);
  EXPECT_EQ(done, 4);
  EXPECT_EQ(emu::short_write_left(), 6);
  // Of the 10 bytes 4 are gone, so 6 of these 15 fit. The call still returns no error; only the
  // count in done tells of the short write.
  EXPECT_EQ(dos_write(1, bytes, 15, &done), dos_error::none);
  EXPECT_EQ(done, 6);
  EXPECT_EQ(emu::short_write_left(), 0);
  emu::clear_faults();
  EXPECT_EQ(emu::short_write_left(), -1);
}

TEST_F(CallLog, IsOffByDefaultAndRecordsCallsWhenOn) {
  uint16_t largest;
  dos_resize_block(0x123, &largest);
  EXPECT_TRUE(emu::calls().empty());
  emu::set_logging(true);
  dos_resize_block(0x123, &largest);
  dos_set_break(1);
  bios_set_cursor(0, 3, 4);
  ASSERT_EQ(emu::calls().size(), 3u);
  const emu::call& resize = emu::calls()[0];
  EXPECT_EQ(resize.interrupt, 0x21);
  EXPECT_EQ(resize.ah, 0x4A);
  EXPECT_EQ(resize.bx, 0x123);
  EXPECT_EQ(resize.error, 0);
  EXPECT_EQ(emu::calls()[1].ah, 0x33);
  EXPECT_EQ(emu::calls()[1].al, 0x01);
  EXPECT_EQ(emu::calls()[1].dx, 1);
  EXPECT_EQ(emu::calls()[2].interrupt, 0x10);
  // Row 3 goes in DH and column 4 in DL, which makes 0x0304.
  EXPECT_EQ(emu::calls()[2].dx, 0x0304);
  emu::clear_calls();
  EXPECT_TRUE(emu::calls().empty());
}

}  // namespace
