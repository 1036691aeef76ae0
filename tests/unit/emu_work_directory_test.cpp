// The korvelt program's work directory under the emulated DOS: the lock
// however TEMP names it, and the refusal of one that others can change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "host/channels.h"
#include "host/texts.h"
#include "platform/emu/emu.h"
#include "platform/emu/locks.h"
#include "platform/pc.h"
#include "tests/common/files.h"
#include "tests/unit/host_run.h"

namespace fs = std::filesystem;

namespace {

class KorveltWorkDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    root = test_files::fresh_directory("korvelt-workdir", {"Work Files", "docs"});
    host_run::drive_c(root, root / "docs");
  }
  void TearDown() override {
    emu::detail::release_run_locks();
    emu::reset();
    test_files::remove_tree(root);
  }
  // Whether another process can take the lock on path now.
  static bool free_for_another(const fs::path& path) {
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  fs::path root;
};

void open_script() { open_channel(T("C:\\WORKFI~1\\KORVELT.BAT"), 3, mode_output); }

TEST_F(KorveltWorkDirectory, OneOthersCanWriteInFailsEveryFileCallAsASharingViolation) {
  fs::path work = root / "Work Files";
  chmod(work.c_str(), 0777);
  EXPECT_FALSE(emu::detail::set_work_directory(work.string()));
  // The tool's own road: the open for output meets failure 70.
  EXPECT_EQ(host_run::trapped::run(open_script), 70);
  EXPECT_TRUE(test_files::names_in(work).empty());
  // Without the tool's critical-error handler: access denied, 59h 32.
  host_run::drive_c(root, root / "docs");
  EXPECT_FALSE(emu::detail::set_work_directory(work.string()));
  uint16_t handle;
  EXPECT_EQ(dos_create("C:\\WORKFI~1\\KORVELT.BAT", 0, &handle), 5);
  EXPECT_EQ(dos_extended_error(), 32);
  EXPECT_EQ(dos_delete("C:\\WORKFI~1\\KORVELT.TXT"), 5);
  // Elsewhere the calls go ahead.
  EXPECT_EQ(dos_create("C:\\DOCS\\OTHER.TXT", 0, &handle), 0);
  dos_close(handle);

  chmod(work.c_str(), 01777);
  EXPECT_TRUE(emu::detail::set_work_directory(work.string()));
}

TEST_F(KorveltWorkDirectory, LocksTheDirectoryTempNamesInDosFormAndTheTargetByItsInode) {
  fs::path work = root / "Work Files";
  test_files::write_file(root / "docs" / "target.txt", "x\r\n");
  fs::create_symlink(root / "docs" / "target.txt", root / "docs" / "other.txt");
  // TEMP as typed, in DOS form with a short name and another case; the
  // start-up found no host directory by that name.
  std::string dos = emu::dos_path_of(work.string());
  for (char& c : dos) c = char(tolower(c));
  setenv("TEMP", dos.c_str(), 1);
  emu::detail::lock_for_run((root / "docs" / dos).string(), {"other.txt"});
  unsetenv("TEMP");
  EXPECT_FALSE(free_for_another(work));
  EXPECT_FALSE(free_for_another(root / "docs" / "target.txt"));
  emu::detail::release_run_locks();
  EXPECT_TRUE(free_for_another(root / "docs" / "target.txt"));
}

}  // namespace
