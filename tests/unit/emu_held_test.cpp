// Held and closed host directories of the emulated DOS: one held is
// reached through its descriptor, one closed refuses every file call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/emu/bench.h"
#include "platform/pc.h"
#include "tests/common/files.h"
#include "tests/unit/host_run.h"

namespace fs = std::filesystem;

namespace {

class HeldDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    root = test_files::fresh_directory("korvelt-workdir", {"Work Files", "docs"});
    host_run::drive_c(root, root / "docs");
  }
  void TearDown() override {
    emu::reset();
    test_files::remove_tree(root);
  }
  fs::path root;
};

// A held work directory is reached through its descriptor: one put at its
// path afterwards (as another user would swap it in) is never reached.  A
// closed one refuses every file call, whatever is put at its path.
TEST_F(HeldDirectory, AHeldDirectoryIsReachedThroughItsDescriptorNotItsPath) {
  fs::path work = root / "Work Files", moved = root / "moved";
  int fd = open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  emu::hold_directory(work.string(), fd);
  fs::rename(work, moved);
  fs::create_directories(work);
  test_files::write_file(work / "KORVELT.BAT", "@echo planted\r\n");
  uint16_t handle;
  ASSERT_EQ(dos_create("C:\\WORKFI~1\\KORVELT.BAT", attributes_none, &handle), dos_error::none);
  uint16_t done;
  ASSERT_EQ(dos_write(handle, "@cls\r\n", 6, &done), dos_error::none);
  dos_close(handle);
  EXPECT_EQ(test_files::read_file(moved / "KORVELT.BAT"), "@cls\r\n");
  EXPECT_EQ(test_files::read_file(work / "KORVELT.BAT"), "@echo planted\r\n");
  EXPECT_EQ(dos_delete("C:\\WORKFI~1\\KORVELT.BAT"), dos_error::none);
  EXPECT_TRUE(test_files::names_in(moved).empty());
  close(fd);

  host_run::drive_c(root, root / "docs");
  emu::hold_directory(work.string(), -1);
  EXPECT_EQ(dos_create("C:\\WORKFI~1\\KORVELT.TXT", attributes_none, &handle),
            dos_error::access_denied);
  EXPECT_EQ(dos_extended_error(), dos_error::sharing_violation);
  EXPECT_EQ(dos_open("C:\\WORKFI~1\\KORVELT.BAT", dos_access::read, &handle),
            dos_error::access_denied);
  EXPECT_EQ(dos_create("C:\\DOCS\\OTHER.TXT", attributes_none, &handle), dos_error::none);
  dos_close(handle);
  EXPECT_EQ(test_files::names_in(work), std::vector<std::string>{"KORVELT.BAT"});
}

}  // namespace
