// The korvelt program's work directory under the emulated DOS: the lock
// however TEMP names it, and the refusal of one that others can change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "host/channels.h"
#include "host/texts.h"
#include "platform/emu/emu.h"
#include "platform/linux/host_start.h"
#include "platform/linux/locks.h"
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
    front::release_run_locks();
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
  EXPECT_FALSE(front::set_work_directory(work.string()));
  // The tool's own road: the open for output meets failure 70.
  EXPECT_EQ(host_run::trapped::run(open_script), 70);
  EXPECT_TRUE(test_files::names_in(work).empty());
  // Without the tool's critical-error handler: access denied, 59h 32.
  host_run::drive_c(root, root / "docs");
  EXPECT_FALSE(front::set_work_directory(work.string()));
  uint16_t handle;
  EXPECT_EQ(dos_create("C:\\WORKFI~1\\KORVELT.BAT", attributes_none, &handle),
            dos_error::access_denied);
  EXPECT_EQ(dos_extended_error(), dos_error::sharing_violation);
  EXPECT_EQ(dos_delete("C:\\WORKFI~1\\KORVELT.TXT"), dos_error::access_denied);
  // Elsewhere the calls go ahead.
  EXPECT_EQ(dos_create("C:\\DOCS\\OTHER.TXT", attributes_none, &handle), dos_error::none);
  dos_close(handle);

  chmod(work.c_str(), 01777);
  EXPECT_TRUE(front::set_work_directory(work.string()));
}

// A held work directory is reached through its descriptor: one put at its
// path afterwards (as another user would swap it in) is never reached.  A
// closed one refuses every file call, whatever is put at its path.
TEST_F(KorveltWorkDirectory, AHeldDirectoryIsReachedThroughItsDescriptorNotItsPath) {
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

TEST_F(KorveltWorkDirectory, LocksTheDirectoryTempNamesInDosFormAndTheTargetByItsInode) {
  fs::path work = root / "Work Files";
  test_files::write_file(root / "docs" / "target.txt", "x\r\n");
  fs::create_symlink(root / "docs" / "target.txt", root / "docs" / "other.txt");
  // TEMP as typed, in DOS form with a short name and another case; the
  // start-up found no host directory by that name.
  std::string dos = emu::dos_path_of(work.string());
  for (char& c : dos) c = char(tolower(c));
  setenv("TEMP", dos.c_str(), 1);
  front::lock_for_run((root / "docs" / dos).string(), {"other.txt"});
  unsetenv("TEMP");
  EXPECT_FALSE(free_for_another(work));
  EXPECT_FALSE(free_for_another(root / "docs" / "target.txt"));
  front::release_run_locks();
  EXPECT_TRUE(free_for_another(root / "docs" / "target.txt"));
}

// The listings of dir that one korvelt run there reads (its work
// directory beside dir), the argument
// check included: in a child of its own, since a run takes over the
// standard handles and the signals.  255 when the check refused the name,
// 254 when the run did not end well.
int listings_of_run(const fs::path& dir, const std::string& name) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
    if (chdir(dir.c_str())) _exit(253);
    setenv("TEMP", (dir.parent_path() / "work").c_str(), 1);
    std::string dos, why;
    if (!front::dos_argument(name, &dos, &why)) _exit(255);
    if (front::run_from_host({name}, true, nullptr) != 0) _exit(254);
    _exit(int(std::min(emu::directory_listings(dir.string()), 250u)));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A target named by its long host name costs one listing of its directory
// in a run, and an 8.3 name none: the front end's check and the run's own
// layout and lock use the names the first look-up gave, whether or not
// the directory's times have settled since the last run changed it.
TEST(KorveltRun, ALongNamedTargetsDirectoryIsListedOnce) {
  fs::path root = test_files::fresh_directory("korvelt-listings", {"work", "many"});
  fs::path dir = root / "many";
  chmod((root / "work").c_str(), 0700);
  for (int i = 0; i < 300; ++i)
    test_files::write_file(dir / ("a-long-name-" + std::to_string(i) + ".txt"), "");
  test_files::write_file(dir / "SHORT.TXT", "");
  EXPECT_EQ(listings_of_run(dir, "SHORT.TXT"), 0);
  for (int round = 0; round < 2; ++round) {  // just changed, then settled
    EXPECT_EQ(listings_of_run(dir, "a-long-name-150.txt"), 1) << round;
    usleep(150 * 1000);
  }
  EXPECT_EQ(test_files::names_in(dir).size(), 301u) << "the runs left no file behind";
  test_files::remove_tree(root);
}

}  // namespace
