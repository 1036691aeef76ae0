// The listing cache of the emulated DOS: a host directory listed once and
// kept while it holds.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "platform/emu/bench.h"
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
  struct stat st;
  ASSERT_EQ(stat(host("Sub Dir").c_str(), &st), 0);
  g_stopped_at = st.st_mtim;  // the moment of its last change
  emu::set_listing_clock(stopped_clock);
  EXPECT_EQ(listings_for("A.TXT", dos_error::none), 2u);
  EXPECT_EQ(listings_for("A.TXT", dos_error::none), 0u) << "shown";
  EXPECT_EQ(listings_for("B.TXT", dos_error::file_not_found), 1u) << "changed a moment ago";
  g_stopped_at.tv_sec += 3600;
  EXPECT_EQ(listings_for("B.TXT", dos_error::file_not_found), 1u) << "listed too soon";
  EXPECT_EQ(listings_for("B.TXT", dos_error::file_not_found), 0u) << "kept";
  // From here the host's own clock: the changes below follow each other
  // within a tick of the clock that stamps file times.
  emu::set_listing_clock(nullptr);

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

// Waits until the clock that stamps file times has moved past t (one of
// its ticks at most), so that a change from now on gets another time than
// one made at t.  korvelt keeps a listing only once that holds of its
// directory; a listing kept by a test's clock needs it made true.
void past_stamp(const timespec& t) {
  timespec now;
  do {
    sched_yield();
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
  } while (now.tv_sec < t.tv_sec || (now.tv_sec == t.tv_sec && now.tv_nsec <= t.tv_nsec));
}

// korvelt's next run in the process keeps a listing that still holds; a
// directory made in the place of one listed, most often on the inode it
// had, is listed afresh.  A reset keeps nothing.
TEST_F(Listing, KeptForTheNextRunServesOnlyItsOwnDirectory) {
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
  emu::set_listing_clock(an_hour_on);
  EXPECT_EQ(read_named("C:\\SUBDIR~1\\LONGNA~2.TXT"), "2");
  next_run();
  unsigned before = emu::directory_listings();
  EXPECT_EQ(read_named("C:\\SUBDIR~1\\LONGNA~1.TXT"), "1") << "a name not shown before";
  EXPECT_EQ(emu::directory_listings() - before, 0u) << "kept for the next run";

  struct stat was, now;
  ASSERT_EQ(stat(host("Sub Dir").c_str(), &was), 0);
  past_stamp(was.st_ctim);
  std::string cmd = "rm -rf '" + host("Sub Dir") + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
  mkdir(host("Sub Dir").c_str(), 0700);
  ASSERT_EQ(stat(host("Sub Dir").c_str(), &now), 0);
  bool same_inode = was.st_dev == now.st_dev && was.st_ino == now.st_ino;
  write_file(host("Sub Dir/long name zzz.txt"), "3");
  next_run();
  EXPECT_EQ(read_named("C:\\SUBDIR~1\\LONGNA~2.TXT"), "(none)");
  std::string zzz = emu::dos_path_of(host("Sub Dir/long name zzz.txt"));
  EXPECT_EQ(read_named(zzz.c_str()), "3") << zzz;

  fresh_machine();
  EXPECT_EQ(emu::directory_listings(), 0u);
  EXPECT_EQ(read_named("C:\\SUBDIR~1\\LONGNA~1.TXT"), "3");
  EXPECT_EQ(emu::directory_listings(host("Sub Dir")), 1u) << "nothing kept over a reset";
  if (!same_inode) GTEST_SKIP() << "the new directory got an inode of its own here";
}

}  // namespace
