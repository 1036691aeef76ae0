// The causes korvelt gives for a run that did not convert, from what the
// emulated DOS recorded of the run: full disks met by the program and by
// its interpreter's COPY, which no end-to-end run can bring about.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "linux/causes.h"
#include "platform/emu/bench.h"
#include "tests/common/files.h"
#include "tests/unit/host_run.h"

namespace fs = std::filesystem;

namespace {

class Causes : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/KCXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    fs::create_directories(root / "docs");
    fs::create_directories(root / "TEMP");
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "line of text\r\n";
    test_files::write_file(root / "docs" / "A.TXT", text);
  }
  void TearDown() override { test_files::remove_tree(root); }

  // Runs the program on A.TXT with the fault armed; the cause korvelt gives.
  std::string cause_with(const emu::fault& f) {
    host_run::conversion_pc(root);
    emu::set_arguments({"A.TXT"});
    emu::inject(f);
    EXPECT_EQ(emu::run().return_code, 1);
    front::run_facts facts;
    facts.target = (root / "docs" / "A.TXT").string();
    facts.temp_typed = "C:\\TEMP";
    facts.work_directory = (root / "TEMP").string();
    facts.program = emu::last_failed_call(emu::caller::program);
    facts.interpreter = emu::last_failed_call(emu::caller::interpreter);
    return front::cause_of(facts);
  }

  fs::path root;
};

TEST_F(Causes, NoRoomSaysForWhichFileAndWhere) {
  const std::string temp = (root / "TEMP").string();
  struct {
    emu::caller by;
    uint32_t bytes;
    std::string cause;
  } cases[] = {
      {emu::caller::program, 0, "no room for the step script in " + temp},
      {emu::caller::program, 2000, "no room for the converted file in " + temp},
      {emu::caller::interpreter, 0, "no room for the backup in " + temp},
  };
  for (const auto& c : cases) {
    emu::fault f;
    f.mode = emu::fault_mode::disk_full;
    f.by = c.by;
    f.bytes = c.bytes;
    EXPECT_EQ(cause_with(f), c.cause) << c.bytes;
    EXPECT_EQ(test_files::read_file(root / "docs" / "A.TXT").size(), 14000u);
  }
}

TEST_F(Causes, ACallRefusedWithNoHostErrorUnderItIsToldByItsDosError) {
  emu::fault f;
  f.mode = emu::fault_mode::error;
  f.function = 0x3D;
  f.error = 5;
  f.by = emu::caller::program;
  EXPECT_EQ(cause_with(f), "could not open C:\\DOCS\\A.TXT: permission denied");
  const emu::failed_call& c = emu::last_failed_call(emu::caller::program);
  EXPECT_EQ(c.ah, 0x3D);
  EXPECT_EQ(c.host_errno, 0);
}

}  // namespace
