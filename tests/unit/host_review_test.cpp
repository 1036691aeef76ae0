// Second reading of the host services: cases found on review, each run
// on the emulated PC.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/channels.h"
#include "host/console.h"
#include "host/trap.h"
#include "platform/emu/emu.h"
#include "tests/common/files.h"
#include "tests/unit/host_run.h"

namespace fs = std::filesystem;
using host_run::trapped::run;

namespace {

unsigned calls_on_files(uint8_t ah) {
  unsigned n = 0;
  for (const emu::call& c : emu::calls())
    if (c.interrupt == 0x21 && c.ah == ah && c.bx > 4) ++n;
  return n;
}

class HostReview : public ::testing::Test {
 protected:
  void SetUp() override {
    root = test_files::fresh_directory("korvelt-review");
    host_run::drive_c(root, root);
    emu::set_logging(true);
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};

// Fills the store with named channels, which take no DOS handle.
void fill_the_store() {
  for (uint16_t n = 1; n <= 255; ++n) open_channel(T("SCRN:"), n, mode_output);
}

// With no room for a channel's state, the open fails with 7 before DOS is
// asked about the device: no 44h call on the handle, and a refused raw mode
// cannot take the failure's place.
TEST_F(HostReview, NoRoomFailsBeforeTheDeviceIsAskedAnything) {
  const struct {
    const char* what;
    void (*open)();
  } cases[] = {
      {"disk file", [] { open_channel(T("IN.TXT"), 1, mode_input); }},
      {"character device, raw mode refused", [] { open_channel(T("CON"), 1, mode_output); }},
  };
  for (const auto& c : cases) {
    SetUp();  // a fresh machine and directory for each case
    test_files::write_file(root / "IN.TXT", "data");
    emu::fault f;
    f.function = 0x44;
    f.subfunction = 0x01;
    f.error = 5;
    emu::inject(f);
    static void (*open)() = nullptr;
    open = c.open;
    EXPECT_EQ(run(fill_the_store,
                  [] {
                    close_channel(1);  // a named channel's room is too small
                    open();
                  }),
              7)
        << c.what;
    std::string report = host_run::direct_output();
    EXPECT_NE(report.find("\r\nOut of memory in line"), std::string::npos) << c.what << report;
    EXPECT_EQ(calls_on_files(0x44), 0u) << c.what;
    EXPECT_EQ(calls_on_files(0x3E), 1u) << c.what;  // the handle DOS gave was closed
  }
}

}  // namespace
