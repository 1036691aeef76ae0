// korvelt's locks and its work directory as the emulated DOS is told of
// it: a lock seen by a second process, the directory TEMP names however it
// is written, and the refusal of one that others can change.
#include "linux/locks.h"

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
#include "platform/emu/bench.h"
#include "platform/pc.h"
#include "tests/common/files.h"
#include "tests/common/waits.h"
#include "tests/unit/emu_dos.h"
#include "tests/unit/host_run.h"

namespace fs = std::filesystem;
using test_files::exists;
using test_files::write_file;

namespace {

using find_record = dos_find_record;

class Locks : public EmuDos {};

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

// The work directory's lock is a file of the user's own in it, never the
// directory (which anyone who may read it can lock): a second run waits
// for it, and it goes when the run lets go.
TEST_F(Locks, TheWorkDirectorysLockIsAFileOfItsOwnThatGoesWhenLetGo) {
  const std::string lock_file = dir + "/.korvelt-" + std::to_string(geteuid()) + ".lock";
  const std::string said = dir + ".said";  // the waiting process's notes
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    close(ready[0]);
    if (!front::lock_for_run(dir, {}).empty()) _exit(1);
    if (::write(ready[1], "L", 1) != 1) _exit(1);
    // Let go once the test process has said it waits and blocks on it.
    auto waits = [&] {
      return test_files::read_file(said).find("waiting for") != std::string::npos &&
             process::waits_for_a_lock(getppid());
    };
    if (!process::until(waits)) _exit(2);
    write_file(dir + ".released", "");
    front::release_run_locks();
    // The waiting process may take the lock (and make its file anew) at
    // once: that the file goes when let go is checked after its release.
    _exit(0);
  }
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  EXPECT_TRUE(exists(lock_file));
  // A reader's lock on the directory itself holds nobody up.
  int reader = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(reader, LOCK_SH | LOCK_NB), 0);
  int err = dup(2), to = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(to, 0);
  dup2(to, 2);
  close(to);
  std::string unlocked = front::lock_for_run(dir, {});
  dup2(err, 2);
  close(err);
  close(reader);
  EXPECT_EQ(unlocked, "");
  // The note names the process that held the lock file.
  EXPECT_EQ(test_files::read_file(said).rfind("korvelt: waiting for the work directory " + dir +
                                                  ", held by " + std::to_string(holder) + " (",
                                              0),
            0u)
      << test_files::read_file(said);
  unlink(said.c_str());
  // The lock came only once the holder had let go of it.
  std::string marker = dir + ".released";
  EXPECT_TRUE(exists(marker));
  unlink(marker.c_str());
  int status;
  waitpid(holder, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  struct stat st;
  ASSERT_EQ(lstat(lock_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  front::release_run_locks();
  // Nothing is left in the directory.
  find_record rec;
  dos_set_dta(&rec);
  EXPECT_EQ(dos_find_first("C:\\*.*", file_attributes(attribute_hidden | attribute_system |
                                                      attribute_directory)),
            dos_error::no_more_files);
}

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

TEST_F(KorveltWorkDirectory, LocksTheDirectoryTempNamesInDosFormAndTheTargetByItsInode) {
  fs::path work = root / "Work Files";
  test_files::write_file(root / "docs" / "target.txt", "x\r\n");
  fs::create_hard_link(root / "docs" / "target.txt", root / "docs" / "other.txt");
  // TEMP as typed, in DOS form with a short name and another case; the
  // start-up found no host directory by that name.
  std::string dos = emu::dos_path_of(work.string());
  for (char& c : dos) c = char(tolower(c));
  setenv("TEMP", dos.c_str(), 1);
  EXPECT_EQ(front::lock_for_run((root / "docs" / dos).string(), {"other.txt"}), "");
  unsetenv("TEMP");
  const fs::path lock_file = work / (".korvelt-" + std::to_string(geteuid()) + ".lock");
  EXPECT_FALSE(free_for_another(lock_file));
  EXPECT_FALSE(free_for_another(root / "docs" / "target.txt"));
  front::release_run_locks();
  EXPECT_FALSE(exists(lock_file.string()));
  EXPECT_TRUE(free_for_another(root / "docs" / "target.txt"));
}

}  // namespace
