// The listing cache of the emulated DOS: a host directory listed once and
// kept while it holds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/emu/emu.h"
#include "platform/pc.h"
#include "tests/common/files.h"
#include "tests/unit/emu_dos.h"

using test_files::write_file;

namespace {

class Listing : public EmuDos {};

// A directory is listed once and kept while its times say it is as it
// was (once they are old enough to be trusted); a name once shown, and an
// 8.3 name spelt so on the host, are found without a listing.  The
// emulated DOS's own changes and the host's show at once.
TEST_F(Listing, IsKeptUntilTheDirectoryChanges) {
  mkdir(host("Sub Dir").c_str(), 0700);
  write_file(host("Sub Dir/a.txt"), "a");
  auto listings_for = [&](const char* name, dos_error want) {
    unsigned before = emu::directory_listings();
    uint16_t h;
    EXPECT_EQ(open((std::string("C:\\SUBDIR~1\\") + name).c_str(), 0, &h), want) << name;
    if (want == dos_error::none) dos_close(h);
    return emu::directory_listings() - before;
  };
  EXPECT_EQ(listings_for("A.TXT", dos_error::none), 2u);
  EXPECT_EQ(listings_for("A.TXT", dos_error::none), 0u) << "shown";
  usleep(150 * 1000);
  listings_for("B.TXT",
               dos_error::file_not_found);  // lists the directory again if it was listed too soon
  EXPECT_EQ(listings_for("B.TXT", dos_error::file_not_found), 0u) << "kept";

  uint16_t h;
  ASSERT_EQ(dos_create("C:\\SUBDIR~1\\NEW.TXT", attributes_none, &h), dos_error::none);
  dos_close(h);
  EXPECT_EQ(listings_for("NEW.TXT", dos_error::none), 0u) << "spelt so on the host";
  ASSERT_EQ(dos_delete("C:\\SUBDIR~1\\NEW.TXT"), dos_error::none);
  EXPECT_EQ(listings_for("NEW.TXT", dos_error::file_not_found), 1u);
  write_file(host("Sub Dir/b.txt"), "b");
  EXPECT_EQ(listings_for("B.TXT", dos_error::none), 1u);
  unlink(host("Sub Dir/a.txt").c_str());
  EXPECT_EQ(listings_for("A.TXT", dos_error::file_not_found), 1u);
  write_file(host("c.txt"), "c");
  ASSERT_EQ(rename(host("c.txt").c_str(), host("Sub Dir/c.txt").c_str()), 0);
  EXPECT_EQ(listings_for("C.TXT", dos_error::none), 1u);
}

// A reset forgets the names shown but keeps a listing that still holds;
// a directory made in the place of one listed, most often on the inode it
// had, is listed afresh.
TEST_F(Listing, KeptOverAResetServesOnlyItsOwnDirectory) {
  auto read_named = [&](const char* name) {
    uint16_t h;
    if (open(name, 0, &h) != dos_error::none) return std::string("(none)");
    std::string got = read_all(h);
    dos_close(h);
    return got;
  };
  mkdir(host("Sub Dir").c_str(), 0700);
  write_file(host("Sub Dir/long name one.txt"), "1");
  write_file(host("Sub Dir/long name two.txt"), "2");
  usleep(150 * 1000);
  EXPECT_EQ(read_named("C:\\SUBDIR~1\\LONGNA~2.TXT"), "2");
  fresh_machine();
  unsigned before = emu::directory_listings();
  EXPECT_EQ(read_named("C:\\SUBDIR~1\\LONGNA~2.TXT"), "2");
  EXPECT_EQ(emu::directory_listings() - before, 0u) << "kept over the reset";

  struct stat was, now;
  ASSERT_EQ(stat(host("Sub Dir").c_str(), &was), 0);
  std::string cmd = "rm -rf '" + host("Sub Dir") + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
  mkdir(host("Sub Dir").c_str(), 0700);
  ASSERT_EQ(stat(host("Sub Dir").c_str(), &now), 0);
  bool same_inode = was.st_dev == now.st_dev && was.st_ino == now.st_ino;
  write_file(host("Sub Dir/long name zzz.txt"), "3");
  usleep(150 * 1000);
  fresh_machine();
  EXPECT_EQ(read_named("C:\\SUBDIR~1\\LONGNA~2.TXT"), "(none)");
  EXPECT_EQ(read_named("C:\\SUBDIR~1\\LONGNA~1.TXT"), "3");
  if (!same_inode) GTEST_SKIP() << "the new directory got an inode of its own here";
}

}  // namespace
