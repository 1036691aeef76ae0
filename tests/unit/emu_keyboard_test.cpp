// The emulated PC's keyboard: keys typed ahead or pressed later, and one
// key at a time from the host's terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/emu/bench.h"
#include "platform/pc.h"
#include "tests/unit/emu_dos.h"

namespace {

class Keyboard : public FreshPc {};

TEST_F(Keyboard, FlushAndReadDropsTypedKeysAndWaitsForTheNext) {
  emu::type_ahead("abc");
  emu::press_later("kz");
  EXPECT_EQ(dos_flush_and_read_key(), 'k');
  EXPECT_EQ(emu::keys_read(), 1u);
  EXPECT_EQ(dos_flush_and_read_key(), 'z');
  // No key can come: the wait ends as Enter would end it.
  EXPECT_EQ(dos_flush_and_read_key(), 0x0D);
  EXPECT_EQ(emu::keys_read(), 2u);
}

// Types one key once the read has put the terminal in its one-key mode:
// typed earlier, the line discipline would have taken it as a line.
int read_typed_key(int master, int slave, const std::string& keys) {
  std::thread typist([=] {
    termios now;
    for (int i = 0; i < 5000; ++i) {
      if (tcgetattr(slave, &now) == 0 && !(now.c_lflag & ICANON)) break;
      usleep(1000);
    }
    ssize_t ignored = write(master, keys.data(), keys.size());
    (void)ignored;
  });
  int got = emu::read_terminal_key(slave);
  typist.join();
  return got;
}

TEST(TerminalKeys, OneKeyIsReadWithoutEchoAndTheTerminalIsGivenBack) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios before;
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  ASSERT_TRUE(before.c_lflag & ICANON);
  EXPECT_EQ(read_typed_key(master, slave, "\r"), 0x0D);      // Enter is CR
  EXPECT_EQ(read_typed_key(master, slave, "\x7f"), 0x08);    // Backspace is BS
  EXPECT_EQ(read_typed_key(master, slave, "\x03"), 0x03);    // Ctrl-C is a key
  EXPECT_EQ(read_typed_key(master, slave, "\x1b[A"), 0x1B);  // an arrow: its tail dropped
  EXPECT_EQ(read_typed_key(master, slave, "q"), 'q');
  termios after;
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  // Nothing was echoed.
  fcntl(master, F_SETFL, O_NONBLOCK);
  char echoed[16];
  EXPECT_LE(read(master, echoed, sizeof echoed), 0);
  close(slave);
  close(master);
}

}  // namespace
