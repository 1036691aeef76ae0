// The call gate over a whole conversion run: every call numbered, a fault
// for the nth call whatever it is, and the interpreter's COPY failed step
// by step.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/emu/bench.h"
#include "tests/common/files.h"
#include "tests/common/oops_screen.h"
#include "tests/unit/host_run.h"

namespace fs = std::filesystem;
using test_files::read_file;
using test_files::write_file;

namespace {

class Gate : public ::testing::Test {
 protected:
  void SetUp() override {
    root = test_files::fresh_directory("korvelt-gate", {"temp", "docs"});
    write_file(root / "docs" / "README.TXT", original);
    fresh();
  }
  void TearDown() override { test_files::remove_tree(root); }

  void fresh() {
    host_run::conversion_pc(root);
    emu::set_command_tail("readme.txt");
    emu::set_logging(true);
  }

  // The logged calls of one run, in the order they were made.
  std::vector<emu::call> run_logged() {
    emu::run();
    std::vector<emu::call> log = emu::calls();
    std::stable_sort(log.begin(), log.end(),
                     [](const emu::call& a, const emu::call& b) { return a.number < b.number; });
    return log;
  }

  const std::string original = "one\r\ntwo\r\n";
  fs::path root;
};

TEST_F(Gate, NumbersEveryCallOfTheRunOnceAndMarksTheInterpreters) {
  std::vector<emu::call> log = run_logged();
  ASSERT_FALSE(log.empty());
  for (size_t i = 0; i < log.size(); ++i) ASSERT_EQ(log[i].number, i + 1);
  // The scripts' COPY and DEL are the interpreter's, under their functions.
  bool copy_open = false, del = false, tool_open = false;
  for (const emu::call& c : log) {
    if (c.by_interpreter && c.ah == 0x3D && c.name == "C:\\TEMP\\KORVELT.TMP") copy_open = true;
    if (c.by_interpreter && c.ah == 0x41) del = true;
    if (!c.by_interpreter && c.ah == 0x3D && c.name == "C:\\DOCS\\README.TXT") tool_open = true;
    if (c.ah == 0x4B) {
      EXPECT_FALSE(c.by_interpreter);
    }
  }
  EXPECT_TRUE(copy_open);
  EXPECT_TRUE(del);
  EXPECT_TRUE(tool_open);
  EXPECT_EQ(read_file(root / "docs" / "README.TXT"), "one\rtwo\r");
}

TEST_F(Gate, FailsTheNthCallOfTheRunWhateverItIs) {
  std::vector<emu::call> clean = run_logged();
  // The tool's own open of the file it converts, by its place in the run.
  auto it = std::find_if(clean.begin(), clean.end(), [](const emu::call& c) {
    return !c.by_interpreter && c.ah == 0x3D && c.name == "C:\\DOCS\\README.TXT";
  });
  ASSERT_NE(it, clean.end());
  write_file(root / "docs" / "README.TXT", original);
  emu::reset();
  fresh();
  emu::fault f;
  f.any_function = true;
  f.nth = it->number;
  f.error = 5;
  emu::inject(f);
  std::vector<emu::call> failed = run_logged();
  ASSERT_GE(failed.size(), it->number);
  const emu::call& hit = failed[it->number - 1];
  EXPECT_EQ(hit.ah, 0x3D);
  EXPECT_EQ(hit.error, 5);
  // Every call before it went as in the clean run.
  for (unsigned n = 1; n < it->number; ++n) {
    EXPECT_EQ(failed[n - 1].ah, clean[n - 1].ah) << n;
    EXPECT_EQ(failed[n - 1].error, clean[n - 1].error) << n;
  }
  EXPECT_EQ(read_file(root / "docs" / "README.TXT"), original);
  EXPECT_NE(emu::stdout_bytes().find(oops_screen::start), std::string::npos);
}

TEST_F(Gate, AFailedWriteOfTheReplaceScriptsCopyLeavesTheFileAsItWas) {
  // The interpreter writes once for the backup's COPY, then for the
  // replace script's COPY of the converted file over the original.
  emu::fault f;
  f.function = 0x40;
  f.by = emu::caller::interpreter;
  f.nth = 2;
  f.error = 5;
  emu::inject(f);
  std::vector<emu::call> log = run_logged();
  auto hit = std::find_if(log.begin(), log.end(),
                          [](const emu::call& c) { return c.error == 5 && c.ah == 0x40; });
  ASSERT_NE(hit, log.end());
  EXPECT_TRUE(hit->by_interpreter);
  auto opened = std::find_if(std::make_reverse_iterator(hit), log.rend(), [](const emu::call& c) {
    return c.by_interpreter && c.ah == 0x3D && c.al == 0;
  });
  ASSERT_NE(opened, log.rend());
  EXPECT_EQ(opened->name, "C:\\TEMP\\KORVELT.TMP");
  // COPY failed before it wrote: the original is whole, not cut short.
  EXPECT_EQ(read_file(root / "docs" / "README.TXT"), original);
}

}  // namespace
