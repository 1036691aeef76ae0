// Handles of the emulated DOS on host files: open, create and delete, their
// errors, the handle table, and the host files a handle never writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/emu/bench.h"
#include "platform/pc.h"
#include "tests/common/files.h"
#include "tests/common/other_users.h"
#include "tests/unit/emu_dos.h"

using test_files::exists;
using test_files::read_file;
using test_files::write_file;

namespace {

class Handles : public EmuDos {};

TEST_F(Handles, CreatedFilesGetTheirDosNameAndOwnerOnlyMode) {
  uint16_t h;
  ASSERT_EQ(dos_create("c:\\new.txt", attributes_none, &h), dos_error::none);
  write(h, "abc");
  ASSERT_EQ(dos_close(h), dos_error::none);
  // The name was given in lower case but is looked up in upper case, so on a case-sensitive host
  // this fails unless the create upper-cased it.
  EXPECT_EQ(read_file(host("NEW.TXT")), "abc");
  struct stat st;
  ASSERT_EQ(stat(host("NEW.TXT").c_str(), &st), 0);
  // st_mode also carries the file type, so the mask leaves just the permission bits to compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Handles, EachFileCallFailsWithItsDosErrorAndLeavesTheFile) {
  mkdir(host("dir").c_str(), 0700);
  write_file(host("f.txt"), "data");
  // Sparse: 4 GiB, one byte past the largest size a DOS file can have.
  write_file(host("huge.txt"), "");
  // The cast comes before the shift, since a plain int shifted by 32 is undefined. The largest DOS
  // size is FFFFFFFFh, and this is 100000000h.
  ASSERT_EQ(truncate(host("huge.txt").c_str(), off_t(1) << 32), 0);
  uint16_t h = 0, done = 0;
  // The calls run while the array is built, from top to bottom, and the loop afterwards only
  // compares. The read of handle 12 has to stay last: the extended error checked after the loop is
  // the one it leaves.
  struct {
    const char* what;
    dos_error error;
    dos_error got;
  } cases[] = {
      {"open missing file", dos_error::file_not_found, open("C:\\MISSING.TXT", 0, &h)},
      {"open in missing directory", dos_error::path_not_found, open("C:\\NODIR\\F.TXT", 0, &h)},
      {"open a file as directory", dos_error::path_not_found, open("C:\\F.TXT\\X", 0, &h)},
      {"open directory", dos_error::access_denied, open("C:\\DIR", 0, &h)},
      {"open on missing drive", dos_error::path_not_found, open("Q:\\F.TXT", 0, &h)},
      {"open with a wildcard", dos_error::file_not_found, open("C:\\*.TXT", 0, &h)},
      {"open with bad access", dos_error::invalid_access, open("C:\\F.TXT", 3, &h)},
      {"open a file too large for DOS", dos_error::access_denied, open("C:\\HUGE.TXT", 0, &h)},
      {"open Z:'s interpreter", dos_error::access_denied, open("Z:\\COMMAND.COM", 0, &h)},
      {"create in missing directory", dos_error::path_not_found,
       dos_create("C:\\NODIR\\F.TXT", attributes_none, &h)},
      {"create over a directory", dos_error::access_denied,
       dos_create("C:\\DIR", attributes_none, &h)},
      {"create on Z:", dos_error::access_denied, dos_create("Z:\\X.TXT", attributes_none, &h)},
      {"delete missing", dos_error::file_not_found, dos_delete("C:\\MISSING.TXT")},
      {"delete in missing directory", dos_error::path_not_found, dos_delete("C:\\NODIR\\F.TXT")},
      {"delete a directory", dos_error::access_denied, dos_delete("C:\\DIR")},
      {"close a free handle", dos_error::invalid_handle, dos_close(17)},
      {"close beyond the table", dos_error::invalid_handle, dos_close(20)},
      {"read a free handle", dos_error::invalid_handle, dos_read(12, &h, 1, &done)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got, c.error) << c.what;
  }
  // The last error is what 59h reports.
  EXPECT_EQ(dos_extended_error(), dos_error::invalid_handle);

  // Access 0 is reading, 1 writing and 2 both. The open succeeds here, so the refusal comes from
  // the handle's own access and not from the file.
  ASSERT_EQ(open("C:\\F.TXT", 0, &h), dos_error::none);
  EXPECT_EQ(dos_write(h, "x", 1, &done), dos_error::access_denied) << "write on a read handle";
  dos_close(h);
  // Opening for writing must not truncate, or the final check would find the file empty instead of
  // "data".
  ASSERT_EQ(open("C:\\F.TXT", 1, &h), dos_error::none);
  char b;
  EXPECT_EQ(dos_read(h, &b, 1, &done), dos_error::access_denied) << "read on a write handle";
  dos_close(h);
  EXPECT_EQ(read_file(host("f.txt")), "data");
}

// Root's host calls pass over the mode bits, so in a run as root these refusals can come only from
// the emulated DOS looking at the mode itself.
TEST_F(Handles, ReadOnlyHostFileRefusesWritingEvenForRoot) {
  write_file(host("ro.txt"), "keep");
  chmod(host("ro.txt").c_str(), 0444);
  uint16_t h;
  EXPECT_EQ(open("RO.TXT", 1, &h), dos_error::access_denied);
  EXPECT_EQ(open("RO.TXT", 2, &h), dos_error::access_denied);
  EXPECT_EQ(dos_create("RO.TXT", attributes_none, &h), dos_error::access_denied);
  EXPECT_EQ(dos_delete("RO.TXT"), dos_error::access_denied);
  ASSERT_EQ(open("RO.TXT", 0, &h), dos_error::none);
  EXPECT_EQ(read_all(h), "keep");
  dos_close(h);
  EXPECT_EQ(read_file(host("ro.txt")), "keep");
}

TEST_F(Handles, CreateTruncatesAndZeroByteWriteCutsAtThePosition) {
  write_file(host("big.txt"), std::string(1000, 'x'));
  uint16_t h, done;
  ASSERT_EQ(open("BIG.TXT", 1, &h), dos_error::none);
  write(h, "AB");
  // The position is 2 after "AB", so a write of no bytes cuts the file from 1000 bytes to 2.
  // Without it the 998 old bytes would still follow.
  ASSERT_EQ(dos_write(h, "", 0, &done), dos_error::none);
  EXPECT_EQ(done, 0);
  ASSERT_EQ(dos_close(h), dos_error::none);
  EXPECT_EQ(read_file(host("big.txt")), "AB");

  // Filled again so that the empty file below can only be the work of the create.
  write_file(host("big.txt"), std::string(1000, 'x'));
  ASSERT_EQ(dos_create("BIG.TXT", attributes_none, &h), dos_error::none);
  ASSERT_EQ(dos_close(h), dos_error::none);
  EXPECT_EQ(read_file(host("big.txt")), "");
}

TEST_F(Handles, AProgramHasTwentyHandlesAndAClosedOneIsGivenAgain) {
  write_file(host("f.txt"), "x");
  std::vector<uint16_t> open_handles;
  uint16_t h;
  // Handles 0 to 4 are the standard ones DOS opens for a program, which leaves 5 to 19, fifteen
  // files, before the table is full.
  for (int i = 5; i < 20; ++i) {
    ASSERT_EQ(open("F.TXT", 0, &h), dos_error::none) << i;
    EXPECT_EQ(h, i);
    open_handles.push_back(h);
  }
  EXPECT_EQ(open("F.TXT", 0, &h), dos_error::too_many_open_files);
  EXPECT_EQ(dos_create("G.TXT", attributes_none, &h), dos_error::too_many_open_files);
  // The full table has to be noticed before the host is touched, or a refused create would leave
  // an empty file behind.
  EXPECT_FALSE(exists(host("G.TXT")));
  // With the table full, 9 becomes the only free handle, so the next open has to return it.
  ASSERT_EQ(dos_close(9), dos_error::none);
  ASSERT_EQ(open("F.TXT", 0, &h), dos_error::none);
  EXPECT_EQ(h, 9);
}

TEST_F(Handles, CreatingNeverFollowsASymbolicLink) {
  // The link dangles: a create that followed it would make target.txt on the host, which is what
  // the last check looks for.
  ASSERT_EQ(symlink(host("target.txt").c_str(), host("LINK.TXT").c_str()), 0);
  uint16_t h;
  EXPECT_EQ(dos_create("LINK.TXT", attributes_none, &h), dos_error::access_denied);
  EXPECT_FALSE(exists(host("target.txt")));
}

TEST_F(Handles, WritingRefusesOtherUsersLinksAndStickyDirectoryFiles) {
  // Giving a file or link to another user takes root, so the test is skipped for anyone else.
  if (!other_users::as_root()) GTEST_SKIP() << other_users::needs_root;
  const other_users::user& other = other_users::first;
  write_file(host("mine.txt"), "mine");
  // Both links lead to the same file of our own, so only the owner of the link can make THEIRS.TXT
  // and OURS.TXT behave differently.
  ASSERT_EQ(symlink(host("mine.txt").c_str(), host("THEIRS.TXT").c_str()), 0);
  ASSERT_TRUE(other_users::give(host("THEIRS.TXT"), other));
  ASSERT_EQ(symlink(host("mine.txt").c_str(), host("OURS.TXT").c_str()), 0);
  mkdir(host("tmp").c_str(), 0777);
  // mkdir's mode is cut by the umask and so cannot be relied on. The chmod sets the world-writable
  // and sticky bits exactly.
  chmod(host("tmp").c_str(), 01777);
  write_file(host("tmp/foreign.txt"), "foreign");
  ASSERT_TRUE(other_users::give(host("tmp/foreign.txt"), other));
  write_file(host("tmp/own.txt"), "own");
  uint16_t h;
  EXPECT_EQ(open("THEIRS.TXT", 1, &h), dos_error::access_denied);
  EXPECT_EQ(dos_create("THEIRS.TXT", attributes_none, &h), dos_error::access_denied);
  EXPECT_EQ(open("TMP\\FOREIGN.TXT", 2, &h), dos_error::access_denied);
  EXPECT_EQ(dos_create("TMP\\FOREIGN.TXT", attributes_none, &h), dos_error::access_denied);
  // A create that truncated before it refused would show here as an empty file.
  EXPECT_EQ(read_file(host("tmp/foreign.txt")), "foreign");
  EXPECT_EQ(read_file(host("mine.txt")), "mine");
  ASSERT_EQ(open("TMP\\FOREIGN.TXT", 0, &h), dos_error::none) << "reading stays allowed";
  dos_close(h);
  ASSERT_EQ(open("TMP\\OWN.TXT", 1, &h), dos_error::none);
  dos_close(h);
  ASSERT_EQ(open("OURS.TXT", 1, &h), dos_error::none) << "one's own link is followed";
  dos_close(h);
}

}  // namespace
