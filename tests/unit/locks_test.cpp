// korvelt's lock on a directory, seen by a second process and by the
// emulated DOS.
#include "platform/linux/locks.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/emu/emu.h"
#include "platform/pc.h"
#include "tests/common/files.h"
#include "tests/unit/emu_dos.h"

using test_files::exists;
using test_files::write_file;

namespace {

using find_record = dos_find_record;

class Locks : public EmuDos {};

TEST_F(Locks, ADirectoryLockMakesASecondProcessWaitAndLeavesNoFile) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    close(ready[0]);
    if (!front::lock_directory(dir)) _exit(1);
    if (::write(ready[1], "L", 1) != 1) _exit(1);
    usleep(200 * 1000);
    write_file(dir + ".released", "");
    _exit(0);
  }
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  ASSERT_TRUE(front::lock_directory(dir));
  // The lock came only once the holder had let go of it.
  std::string marker = dir + ".released";
  EXPECT_TRUE(exists(marker));
  unlink(marker.c_str());
  int status;
  waitpid(holder, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // No file is made in the directory for the lock.
  find_record rec;
  dos_set_dta(&rec);
  EXPECT_EQ(dos_find_first("C:\\*.*", file_attributes(attribute_hidden | attribute_system |
                                                      attribute_directory)),
            dos_error::no_more_files);
}

}  // namespace
