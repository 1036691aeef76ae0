// The emulated DOS file system over host directories.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/emu/emu.h"
#include "platform/linux/locks.h"
#include "platform/pc.h"
#include "tests/common/files.h"

using test_files::exists;
using test_files::on_tiny_disk;
using test_files::read_file;
using test_files::write_file;

namespace {

// Gives each test a reset machine whose drive C: is a new directory under /tmp. A test usually
// prepares files on one side, through host() and the host's own calls, and checks them on the
// other, through open, write and read_all, which go through the emulated DOS. Both sides see the
// same directory, so whatever one does can be compared with what the other reports.
class EmuFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/emu_files_XXXXXX";
    // mkdtemp fills in the X's of the local array and returns that array, so the name is copied
    // into dir to outlive this function.
    dir = mkdtemp(templ);
    // A reset leaves the machine without drives, so it has to come before the drive is set.
    emu::reset();
    emu::set_drive('C', dir);
    emu::set_current_drive('C');
  }
  void TearDown() override {
    emu::reset();
    // Some tests take write permission away. It is given back first, since rm cannot empty a
    // directory that is not writable.
    std::string cmd = "chmod -R u+w '" + dir + "' 2>/dev/null; rm -rf '" + dir + "'";
    // The result is looked at and dropped: a failed clean-up does not fail the test.
    if (system(cmd.c_str())) {
    }
  }
  std::string host(const std::string& name) const { return dir + "/" + name; }
  // The same directory seen by a new process: nothing listed or shown.
  void fresh_machine() {
    // Just the machine's state goes, and the host files stay. The drive and the current drive go
    // with it and are set again.
    emu::reset();
    emu::set_drive('C', dir);
    emu::set_current_drive('C');
  }

  // The access mode as AL holds it, a mode DOS does not know included.
  dos_error open(const char* name, uint8_t access, uint16_t* h) {
    return dos_open(name, static_cast<dos_access>(access), h);
  }
  // Reads from the handle's present position until a read gives no bytes. An error ends the loop
  // in the same way, so the caller sees it as a text that is too short.
  std::string read_all(uint16_t h) {
    std::string out;
    char buf[700];
    uint16_t done;
    while (dos_read(h, buf, sizeof buf, &done) == dos_error::none && done) out.append(buf, done);
    return out;
  }
  // The count passed to DOS has 16 bits, so the text must stay below 65536 bytes. A short write is
  // no error here: the caller gets the count and has to compare it where it matters.
  uint16_t write(uint16_t h, const std::string& s) {
    uint16_t done = 0;
    EXPECT_EQ(dos_write(h, s.data(), uint16_t(s.size()), &done), dos_error::none);
    return done;
  }
  std::string dir;
};

// --------------------------------------------------------- short names

TEST_F(EmuFiles, HostNamesGetShortNamesAndStableAliases) {
  const char* names[] = {"readme.txt",
                         "README.TXT",
                         "Long File Name.txt",
                         "longfilename.doc",
                         "longfilename2.txt",
                         "a.b.c",
                         ".profile",
                         "notes",
                         "x+y.txt"};
  for (const char* n : names) write_file(host(n), n);
  // Blanks and extra dots are dropped, a plus becomes an underscore, and the stem is cut to six
  // letters before the counter. Counters run separately for each extension, so the two .txt names
  // get LONGFI~1 and LONGFI~2 while the .doc name is again ~1. A name such as "notes" that fits
  // 8.3 and has no twin is just put in upper case.
  struct {
    const char* host;
    const char* dos;
  } cases[] = {
      {"README.TXT", "C:\\README.TXT"},  // the exact upper-case spelling keeps the name
      {"readme.txt", "C:\\README~1.TXT"},
      {"Long File Name.txt", "C:\\LONGFI~1.TXT"},
      {"longfilename2.txt", "C:\\LONGFI~2.TXT"},
      {"longfilename.doc", "C:\\LONGFI~1.DOC"},
      {"a.b.c", "C:\\AB~1.C"},
      {".profile", "C:\\PROFIL~1"},
      {"notes", "C:\\NOTES"},
      {"x+y.txt", "C:\\X_Y~1.TXT"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(emu::dos_path_of(host(c.host)), c.dos) << c.host;
    // The way back has to reach the very same host file, or a program would open something other
    // than what it was shown.
    EXPECT_EQ(emu::host_path_of(c.dos), host(c.host)) << c.dos;
    // Asked again, the alias is the same.
    EXPECT_EQ(emu::dos_path_of(host(c.host)), c.dos) << c.host;
  }
  EXPECT_EQ(emu::dos_path_of("/nowhere/at/all"), "") << "no drive holds it";
}

// A directory of colliding long names, and the short names it has always
// had: aliases that cross into two-digit counters, 8.3 host names that look
// like aliases, a five-letter stem shared by two six-letter ones, case twins.
TEST_F(EmuFiles, CollidingLongNamesKeepTheirAliases) {
  // Counters follow the byte order of the host names and step over those taken by real 8.3 names.
  // For REPORT with .TXT, ".report.txt" gets ~1, "Report.TXT" ~2, "rep ort.txt" ~4 since ~3 is a
  // file, then "report 1" ~5, "report 10" ~6 and "report 2" ~9. "report 3" moves to REPOR~10, and
  // "report 4" skips 11 to get 12. "reporz 8" shares the stem REPOR by then, so it continues at
  // 19.
  struct {
    const char* host;
    const char* dos;
  } cases[] = {
      {"report 1.txt", "REPORT~5.TXT"},
      {"report 2.txt", "REPORT~9.TXT"},
      {"report 3.txt", "REPOR~10.TXT"},
      {"report 4.txt", "REPOR~12.TXT"},
      {"report 5.txt", "REPOR~13.TXT"},
      {"report 6.txt", "REPOR~14.TXT"},
      {"report 7.txt", "REPOR~15.TXT"},
      {"report 8.txt", "REPOR~16.TXT"},
      {"report 9.txt", "REPOR~17.TXT"},
      {"report 10.txt", "REPORT~6.TXT"},
      {"report 11.txt", "REPORT~7.TXT"},
      {"report 12.txt", "REPORT~8.TXT"},
      {"REPORT~3.TXT", "REPORT~3.TXT"},
      {"REPOR~11.TXT", "REPOR~11.TXT"},
      {"reportage.txt", "REPOR~18.TXT"},
      {"Report.TXT", "REPORT~2.TXT"},
      {"REPORT.TXT", "REPORT.TXT"},
      {"report.text", "REPORT~1.TEX"},
      {"reportXYZ", "REPORT~1"},
      {"repor+t.txt", "REPOR_~1.TXT"},
      {".report.txt", "REPORT~1.TXT"},
      {"rep ort.txt", "REPORT~4.TXT"},
      {"report-a-long.md", "REPORT~3.MD"},
      {"Report-B-long.MD", "REPORT~2.MD"},
      {"REPORT~1.MD", "REPORT~1.MD"},
      {"ab.cd.ef", "ABCD~1.EF"},
      {"abcdefg", "ABCDEF~1"},
      {"ABCDEFG", "ABCDEFG"},
      {"abcdefgh.txt.bak", "ABCDEF~1.BAK"},
      {"reporz 1.txt", "REPORZ~1.TXT"},
      {"reporz 2.txt", "REPORZ~4.TXT"},
      {"reporz 3.txt", "REPORZ~5.TXT"},
      {"reporz 4.txt", "REPORZ~6.TXT"},
      {"reporz 5.txt", "REPORZ~7.TXT"},
      {"reporz 6.txt", "REPORZ~8.TXT"},
      {"reporz 7.txt", "REPORZ~9.TXT"},
      {"reporz 8.txt", "REPOR~19.TXT"},
      {"reporz 9.txt", "REPOR~20.TXT"},
      {"reporz 10.txt", "REPORZ~2.TXT"},
      {"reporz 11.txt", "REPORZ~3.TXT"},
  };
  // The files are all made before any name is asked for. A name already shown would be fixed, and
  // later files would be numbered around it.
  for (const auto& c : cases) write_file(host(c.host), c.host);
  for (const auto& c : cases) {
    EXPECT_EQ(emu::dos_path_of(host(c.host)), std::string("C:\\") + c.dos) << c.host;
    EXPECT_EQ(emu::host_path_of(std::string("C:\\") + c.dos), host(c.host)) << c.dos;
  }
  // Looked up by alias first, with nothing shown before, each alone and
  // then all in one machine, last first (each one shown stands in the way
  // of the next).
  for (const auto& c : cases) {
    // The reset in each round makes the look-up work out the alias from the directory instead of
    // finding it among the names already shown.
    fresh_machine();
    EXPECT_EQ(emu::host_path_of(std::string("C:\\") + c.dos), host(c.host)) << c.dos;
  }
  fresh_machine();
  // The index is unsigned, so it is tested before it is lowered: the body sees the last row first
  // and row 0 at the end, without wrapping.
  for (size_t i = std::size(cases); i-- > 0;)
    EXPECT_EQ(emu::host_path_of(std::string("C:\\") + cases[i].dos), host(cases[i].host))
        << cases[i].dos;
  // Past the last number, and spellings no alias has.
  uint16_t h;
  // REPOR ends at ~20 and REPORT with .MD at ~3, so the first two are one too far. The others have
  // a hundred never reached, a zero counter, a leading zero and no digits.
  for (const char* none : {"C:\\REPOR~21.TXT", "C:\\REPORT~4.MD", "C:\\REPO~100.TXT",
                           "C:\\REPORT~0.TXT", "C:\\REPOR~01.TXT", "C:\\REPORT~.TXT"})
    EXPECT_EQ(open(none, 0, &h), dos_error::file_not_found) << none;
}

// Counters past 9 and 99 give up a letter of the stem each.
TEST_F(EmuFiles, HundredsOfAliasesOnOneStem) {
  // Three digits make the byte order of the names the same as their numeric order, so file i gets
  // counter i + 1.
  for (int i = 0; i < 120; ++i) {
    char n[32];
    snprintf(n, sizeof n, "longname %03d.txt", i);
    write_file(host(n), "");
  }
  // Stem, tilde and counter together stay within eight characters: LONGNA~9 is followed by
  // LONGN~10, and LONGN~99 by LONG~100.
  struct {
    const char* host;
    const char* dos;
  } cases[] = {
      {"longname 000.txt", "C:\\LONGNA~1.TXT"}, {"longname 008.txt", "C:\\LONGNA~9.TXT"},
      {"longname 009.txt", "C:\\LONGN~10.TXT"}, {"longname 098.txt", "C:\\LONGN~99.TXT"},
      {"longname 099.txt", "C:\\LONG~100.TXT"}, {"longname 119.txt", "C:\\LONG~120.TXT"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(emu::dos_path_of(host(c.host)), c.dos) << c.host;
    EXPECT_EQ(emu::host_path_of(c.dos), host(c.host)) << c.dos;
  }
  for (const auto& c : cases) {
    // Without the reset the loop above would already have shown these names, and the look-up would
    // not have to count up to them.
    fresh_machine();
    EXPECT_EQ(emu::host_path_of(c.dos), host(c.host)) << c.dos << ", looked up first";
  }
}

// Stems that share their first letters, extensions that alias alike, and
// 8.3 host names spelt like aliases: an alias looked up by name, before
// anything else is shown, leads to the entry that the directory's listing
// gives it, whatever was looked up before it in the same process.
TEST_F(EmuFiles, AliasesLookedUpByNameAreTheListedOnes) {
  // Several of these reduce to the same first letters once blanks and the leading dot are gone, so
  // their aliases compete for the same counters.
  const char* stems[] = {"abcdefgh", "abcdefgz", "abcdef",   "abcde",
                         "abc d",    "ab",       ".abcdefg", "a+b"};
  // The two spellings of .txt and the cut-down .text test whether names are grouped by the short
  // extension and not by the host's.
  const char* exts[] = {".txt", ".TXT", ".t", "", ".text"};
  // These are real files standing on counters the long names would otherwise take, with one, two
  // and three digits. The lower-case one looks like an alias but is not spelt as DOS would spell
  // it.
  std::vector<std::string> hosts = {"ABCDEF~2.TXT", "ABCDE~12.TXT", "ABCD~105.TXT",
                                    "AB~1",         "ABCDEF~1.T",   "abcdef~3.txt"};
  // Eight stems, five extensions and fifteen numbers make 600 names beside the six above. As 7 and
  // 15 share no factor, i * 7 % 15 gives 0, 7, 14, 6 and so on, meeting each number once, so the
  // files are made out of order and without duplicates.
  for (const char* stem : stems)
    for (const char* ext : exts)
      for (int i = 0; i < 15; ++i) hosts.push_back(stem + (" " + std::to_string(i * 7 % 15)) + ext);
  for (const std::string& n : hosts) write_file(host(n), "");
  std::vector<std::pair<std::string, std::string>> listed;  // DOS name, host name
  // This one machine is asked for every name, and its answers are what the later look-ups are held
  // to.
  for (const std::string& n : hosts) listed.emplace_back(emu::dos_path_of(host(n)), n);
  // The seed is fixed, so a failure can be met again with the same order.
  std::mt19937 order(12);
  std::shuffle(listed.begin(), listed.end(), order);
  // Each look-up here needs a machine of its own, so every seventh entry is taken: 87 of the 606.
  for (size_t i = 0; i < listed.size(); i += 7) {
    fresh_machine();
    EXPECT_EQ(emu::host_path_of(listed[i].first), host(listed[i].second)) << listed[i].first;
  }
  // Now one machine serves every look-up, so names shown by earlier ones are in place when later
  // ones are worked out.
  fresh_machine();
  for (const auto& l : listed)
    EXPECT_EQ(emu::host_path_of(l.first), host(l.second)) << l.first << ", after others";
}

// A short name once shown leads to its entry for the rest of the process,
// whatever appears beside it: names that sort before it, an 8.3 host name
// that is the alias itself, a case twin, the temporary file of a copy
// that replaces the entry.
TEST_F(EmuFiles, ShownShortNamesKeepTheirEntries) {
  write_file(host("longname b.txt"), "b");
  write_file(host("longname c.txt"), "c");
  write_file(host("readme.txt"), "r");
  // Asking for the names shows them, which ties ~1 to b and ~2 to c for as long as this machine
  // lasts.
  const std::string b = emu::dos_path_of(host("longname b.txt"));
  const std::string c = emu::dos_path_of(host("longname c.txt"));
  ASSERT_EQ(b, "C:\\LONGNA~1.TXT");
  ASSERT_EQ(c, "C:\\LONGNA~2.TXT");
  uint16_t h;
  ASSERT_EQ(open("C:\\README.TXT", 0, &h), dos_error::none);  // shown by the look-up itself
  dos_close(h);

  // Each newcomer could upset a shown name: "longname a.txt" sorts before b, LONGNA~2.TXT is the
  // alias of c, README.TXT is what readme.txt was opened as, and the last two are like the
  // temporary files of a copy.
  const char* beside[] = {"longname a.txt", "LONGNA~2.TXT", "README.TXT", "longname b.txt.new",
                          ".longname b.txt~"};
  for (const char* n : beside) write_file(host(n), n);
  EXPECT_EQ(emu::host_path_of(b), host("longname b.txt"));
  EXPECT_EQ(emu::host_path_of(c), host("longname c.txt"));
  EXPECT_EQ(emu::host_path_of("C:\\README.TXT"), host("readme.txt"));
  // The content tells the two candidates apart: the newcomer LONGNA~2.TXT holds its own name, the
  // older file holds "c".
  ASSERT_EQ(open(c.c_str(), 0, &h), dos_error::none);
  EXPECT_EQ(read_all(h), "c");
  dos_close(h);
  // The newcomers get names of their own, each leading to its file.
  std::vector<std::string> seen = {b, c, "C:\\README.TXT"};
  for (const char* n : beside) {
    std::string d = emu::dos_path_of(host(n));
    EXPECT_EQ(emu::host_path_of(d), host(n)) << n;
    // A name may be given once only, so each new one is checked against those held before and then
    // added to them.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), d), 0) << n << " got " << d;
    seen.push_back(d);
  }
  // A fresh machine names the directory afresh.
  emu::reset();
  emu::set_drive('C', dir);
  // With the shown names forgotten, the files really spelt this way get their own spelling back,
  // which the older files had held until now.
  EXPECT_EQ(emu::dos_path_of(host("LONGNA~2.TXT")), "C:\\LONGNA~2.TXT");
  EXPECT_EQ(emu::dos_path_of(host("README.TXT")), "C:\\README.TXT");
}

// A shown alias whose entry goes away leads nowhere rather than to a
// newcomer, until the emulated DOS makes a file by that very name.
TEST_F(EmuFiles, AShownAliasOutlivesItsEntry) {
  write_file(host("longname b.txt"), "b");
  ASSERT_EQ(emu::dos_path_of(host("longname b.txt")), "C:\\LONGNA~1.TXT");
  // The file goes behind the emulated DOS's back, so its alias stays tied to a name that is no
  // longer there.
  unlink(host("longname b.txt").c_str());
  write_file(host("longname a.txt"), "a");
  uint16_t h;
  EXPECT_EQ(open("C:\\LONGNA~1.TXT", 0, &h), dos_error::file_not_found);
  // The newcomer would be ~1 in a fresh listing. It gets ~2, since ~1 still belongs to the file
  // that went away.
  EXPECT_EQ(emu::host_path_of("C:\\LONGNA~2.TXT"), host("longname a.txt"));
  EXPECT_EQ(emu::dos_path_of(host("longname a.txt")), "C:\\LONGNA~2.TXT");
  // Creating by the alias makes a host file spelt exactly so, and from then on the name leads
  // there. The newcomer's content below shows that it was not truncated instead.
  ASSERT_EQ(dos_create("C:\\LONGNA~1.TXT", attributes_none, &h), dos_error::none);
  write(h, "new");
  dos_close(h);
  EXPECT_EQ(read_file(host("LONGNA~1.TXT")), "new");
  EXPECT_EQ(read_file(host("longname a.txt")), "a");
}

// A directory is listed once and kept while its times say it is as it
// was (once they are old enough to be trusted); a name once shown, and an
// 8.3 name spelt so on the host, are found without a listing.  The
// emulated DOS's own changes and the host's show at once.
TEST_F(EmuFiles, ListingsAreKeptUntilTheDirectoryChanges) {
  mkdir(host("Sub Dir").c_str(), 0700);
  write_file(host("Sub Dir/a.txt"), "a");
  // Opens one name and returns how many directory listings that took, as the difference of a
  // running counter. The handle is closed only after a successful open, as h holds nothing useful
  // otherwise.
  auto listings_for = [&](const char* name, dos_error want) {
    unsigned before = emu::directory_listings();
    uint16_t h;
    EXPECT_EQ(open((std::string("C:\\SUBDIR~1\\") + name).c_str(), 0, &h), want) << name;
    if (want == dos_error::none) dos_close(h);
    return emu::directory_listings() - before;
  };
  // One listing of the root finds SUBDIR~1 and one of "Sub Dir" finds a.txt, whose host spelling
  // differs from A.TXT.
  EXPECT_EQ(listings_for("A.TXT", dos_error::none), 2u);
  EXPECT_EQ(listings_for("A.TXT", dos_error::none), 0u) << "shown";
  // A directory changed a moment ago could change again without its times showing it, so its
  // listing is not kept. The pause lets the times grow old enough.
  usleep(150 * 1000);
  // The count is left unchecked here, as it depends on how soon the first listing came after the
  // directory was made.
  listings_for("B.TXT",
               dos_error::file_not_found);  // lists the directory again if it was listed too soon
  EXPECT_EQ(listings_for("B.TXT", dos_error::file_not_found), 0u) << "kept";

  uint16_t h;
  ASSERT_EQ(dos_create("C:\\SUBDIR~1\\NEW.TXT", attributes_none, &h), dos_error::none);
  dos_close(h);
  EXPECT_EQ(listings_for("NEW.TXT", dos_error::none), 0u) << "spelt so on the host";
  ASSERT_EQ(dos_delete("C:\\SUBDIR~1\\NEW.TXT"), dos_error::none);
  // Creating and deleting both changed the directory, yet one new listing at the next unknown name
  // covers the two.
  EXPECT_EQ(listings_for("NEW.TXT", dos_error::file_not_found), 1u);
  write_file(host("Sub Dir/b.txt"), "b");
  EXPECT_EQ(listings_for("B.TXT", dos_error::none), 1u);
  unlink(host("Sub Dir/a.txt").c_str());
  EXPECT_EQ(listings_for("A.TXT", dos_error::file_not_found), 1u);
  write_file(host("c.txt"), "c");
  // The move changes the root as well as "Sub Dir", but SUBDIR~1 has already been shown, so the
  // root is not listed again and the count is 1.
  ASSERT_EQ(rename(host("c.txt").c_str(), host("Sub Dir/c.txt").c_str()), 0);
  EXPECT_EQ(listings_for("C.TXT", dos_error::none), 1u);
}

// A reset forgets the names shown but keeps a listing that still holds;
// a directory made in the place of one listed, most often on the inode it
// had, is listed afresh.
TEST_F(EmuFiles, AListingKeptOverAResetServesOnlyItsOwnDirectory) {
  // Gives the content, or "(none)" when the open fails, so one comparison covers both which file
  // was reached and whether there was one.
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
  // The listing has to be old enough to be kept, or the count of 0 after the reset could not be
  // reached.
  usleep(150 * 1000);
  EXPECT_EQ(read_named("C:\\SUBDIR~1\\LONGNA~2.TXT"), "2");
  fresh_machine();
  unsigned before = emu::directory_listings();
  EXPECT_EQ(read_named("C:\\SUBDIR~1\\LONGNA~2.TXT"), "2");
  EXPECT_EQ(emu::directory_listings() - before, 0u) << "kept over the reset";

  // The two stats tell whether the host gave the new directory the inode of the old one, the case
  // in which the two are hardest to tell apart.
  struct stat was, now;
  ASSERT_EQ(stat(host("Sub Dir").c_str(), &was), 0);
  std::string cmd = "rm -rf '" + host("Sub Dir") + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
  mkdir(host("Sub Dir").c_str(), 0700);
  ASSERT_EQ(stat(host("Sub Dir").c_str(), &now), 0);
  // An inode number means something only within its device, so both have to match.
  bool same_inode = was.st_dev == now.st_dev && was.st_ino == now.st_ino;
  write_file(host("Sub Dir/long name zzz.txt"), "3");
  usleep(150 * 1000);
  fresh_machine();
  // The old directory had two such names and the new one has one. An answer from the old listing
  // would still know ~2.
  EXPECT_EQ(read_named("C:\\SUBDIR~1\\LONGNA~2.TXT"), "(none)");
  EXPECT_EQ(read_named("C:\\SUBDIR~1\\LONGNA~1.TXT"), "3");
  // The checks above have run by now. The skip just records that the case of a reused inode did
  // not come up.
  if (!same_inode) GTEST_SKIP() << "the new directory got an inode of its own here";
}

TEST_F(EmuFiles, LookUpIgnoresCaseAndBothSeparators) {
  mkdir(host("Work").c_str(), 0700);
  write_file(host("Work/Data.txt"), "hello");
  // The names go from a full path through one from the drive's root to one relative to the current
  // directory, which is the root here. The last goes down into SUB and up again.
  for (const char* name : {"C:\\WORK\\DATA.TXT", "c:/work/data.txt", "\\Work\\dAtA.TxT",
                           "work\\data.txt", "C:\\WORK\\.\\SUB\\..\\DATA.TXT"}) {
    uint16_t h;
    // SUB is made just before the one name that passes through it, so that the path leads through
    // a directory that exists.
    if (std::strstr(name, "SUB")) mkdir(host("Work/sub").c_str(), 0700);
    ASSERT_EQ(open(name, 0, &h), dos_error::none) << name;
    EXPECT_EQ(read_all(h), "hello") << name;
    EXPECT_EQ(dos_close(h), dos_error::none);
  }
  // Truncated like DOS: the name part keeps 8 characters, the extension 3.
  uint16_t h;
  write_file(host("LONGNAME.TXT"), "x");
  // "longnamexyz" is cut to LONGNAME and "txtq" to TXT, which is the file just made.
  EXPECT_EQ(open("longnamexyz.txtq", 0, &h), dos_error::none);
  dos_close(h);
}

TEST_F(EmuFiles, CreatedFilesGetTheirDosNameAndOwnerOnlyMode) {
  uint16_t h;
  ASSERT_EQ(dos_create("c:\\new.txt", attributes_none, &h), dos_error::none);
  write(h, "abc");
  ASSERT_EQ(dos_close(h), dos_error::none);
  // The name was given in lower case, but the host file is in upper case, as DOS would store it.
  EXPECT_EQ(read_file(host("NEW.TXT")), "abc");
  struct stat st;
  ASSERT_EQ(stat(host("NEW.TXT").c_str(), &st), 0);
  // The mask leaves out the file type, so just the permission bits are compared: read and write
  // for the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(EmuFiles, CurrentDriveAndDirectory) {
  mkdir(host("Some Dir").c_str(), 0700);
  mkdir(host("Some Dir/sub").c_str(), 0700);
  // The directory is given as a host path, while the DOS calls below report it in short names.
  emu::set_current_directory('C', host("Some Dir/sub"));
  EXPECT_EQ(dos_current_drive(), 2);
  char path[64];
  ASSERT_EQ(dos_current_directory(0, path), dos_error::none);
  EXPECT_STREQ(path, "SOMEDI~1\\SUB");
  ASSERT_EQ(dos_current_directory(3, path), dos_error::none);
  EXPECT_STREQ(path, "SOMEDI~1\\SUB");
  // Drives count from 1 in this call, so 5 is E: and 26 is Z:, while 0 stands for the current
  // drive.
  EXPECT_EQ(dos_current_directory(5, path), dos_error::invalid_drive);  // E: does not exist
  ASSERT_EQ(dos_current_directory(26, path), dos_error::none);          // Z:
  EXPECT_STREQ(path, "");
  // Relative names start there.
  write_file(host("Some Dir/sub/f.txt"), "in sub");
  uint16_t h;
  ASSERT_EQ(open("F.TXT", 0, &h), dos_error::none);
  EXPECT_EQ(read_all(h), "in sub");
  dos_close(h);
  ASSERT_EQ(open("..\\SUB\\F.TXT", 0, &h), dos_error::none);
  dos_close(h);
}

// ------------------------------------------------- open, create, errors

TEST_F(EmuFiles, FileFunctionErrors) {
  mkdir(host("dir").c_str(), 0700);
  write_file(host("f.txt"), "data");
  // Sparse: 4 GiB, one byte past the largest size a DOS file can have.
  write_file(host("huge.txt"), "");
  // The shift is done in off_t, since 1 << 32 would not fit an int.
  ASSERT_EQ(truncate(host("huge.txt").c_str(), off_t(1) << 32), 0);
  uint16_t h = 0, done = 0;
  // The calls run while the table is filled, from the first row to the last, and the loop below
  // just compares. The order matters: the last row's failed read is the error that
  // dos_extended_error gives afterwards. No open here succeeds, so handles 12 and 17 are still
  // free, and 20 is one past the last handle, 19.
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

  // Access 0 is for reading and 1 for writing, and either refuses the other direction with an
  // error rather than a count of zero.
  ASSERT_EQ(open("C:\\F.TXT", 0, &h), dos_error::none);
  EXPECT_EQ(dos_write(h, "x", 1, &done), dos_error::access_denied) << "write on a read handle";
  dos_close(h);
  ASSERT_EQ(open("C:\\F.TXT", 1, &h), dos_error::none);
  char b;
  EXPECT_EQ(dos_read(h, &b, 1, &done), dos_error::access_denied) << "read on a write handle";
  dos_close(h);
  EXPECT_EQ(read_file(host("f.txt")), "data");
}

TEST_F(EmuFiles, ReadOnlyHostFileRefusesWritingEvenForRoot) {
  write_file(host("ro.txt"), "keep");
  // The host lets root write to such a file all the same, so the refusals below must come from the
  // emulated DOS looking at the mode itself.
  chmod(host("ro.txt").c_str(), 0444);
  uint16_t h;
  EXPECT_EQ(open("RO.TXT", 1, &h), dos_error::access_denied);
  EXPECT_EQ(open("RO.TXT", 2, &h), dos_error::access_denied);
  EXPECT_EQ(dos_create("RO.TXT", attributes_none, &h), dos_error::access_denied);
  // On the host, deleting depends on the directory and not on the file's mode. DOS refuses it for
  // a read-only file.
  EXPECT_EQ(dos_delete("RO.TXT"), dos_error::access_denied);
  ASSERT_EQ(open("RO.TXT", 0, &h), dos_error::none);
  EXPECT_EQ(read_all(h), "keep");
  dos_close(h);
  EXPECT_EQ(read_file(host("ro.txt")), "keep");
}

TEST_F(EmuFiles, CreateTruncatesAndZeroByteWriteCutsAtThePosition) {
  write_file(host("big.txt"), std::string(1000, 'x'));
  uint16_t h, done;
  ASSERT_EQ(open("BIG.TXT", 1, &h), dos_error::none);
  // The write leaves the position at 2, and the write of zero bytes then makes that the end of the
  // file: 1000 bytes become 2.
  write(h, "AB");
  ASSERT_EQ(dos_write(h, "", 0, &done), dos_error::none);
  EXPECT_EQ(done, 0);
  ASSERT_EQ(dos_close(h), dos_error::none);
  EXPECT_EQ(read_file(host("big.txt")), "AB");

  write_file(host("big.txt"), std::string(1000, 'x'));
  // Nothing is written after the create, so the empty file is the work of the create alone.
  ASSERT_EQ(dos_create("BIG.TXT", attributes_none, &h), dos_error::none);
  ASSERT_EQ(dos_close(h), dos_error::none);
  EXPECT_EQ(read_file(host("big.txt")), "");
}

TEST_F(EmuFiles, TwentyHandlesPerProgram) {
  write_file(host("f.txt"), "x");
  std::vector<uint16_t> open_handles;
  uint16_t h;
  // Handles 0 to 4 are the standard ones, so a program can open fifteen more, numbered 5 to 19 in
  // order.
  for (int i = 5; i < 20; ++i) {
    ASSERT_EQ(open("F.TXT", 0, &h), dos_error::none) << i;
    EXPECT_EQ(h, i);
    open_handles.push_back(h);
  }
  EXPECT_EQ(open("F.TXT", 0, &h), dos_error::too_many_open_files);
  EXPECT_EQ(dos_create("G.TXT", attributes_none, &h), dos_error::too_many_open_files);
  // The missing file shows that the table is checked before anything is made on the host.
  EXPECT_FALSE(exists(host("G.TXT")));
  // A handle in the middle is freed, and the next open takes it, as DOS gives out the lowest free
  // number.
  ASSERT_EQ(dos_close(9), dos_error::none);
  ASSERT_EQ(open("F.TXT", 0, &h), dos_error::none);
  EXPECT_EQ(h, 9);
}

// ------------------------------------------------------------- devices

TEST_F(EmuFiles, DeviceNamesOpenDevicesInAnyDirectory) {
  mkdir(host("sub").c_str(), 0700);
  // This host file matches two of the names below, which must open the device and leave it alone.
  write_file(host("nul.txt"), "a file is shadowed by the device");
  struct {
    const char* name;
    uint16_t info;
  } cases[] = {
      {"NUL", 0x80C4}, {"c:\\sub\\nul.txt", 0x80C4}, {"C:\\NUL.TXT", 0x80C4},
      {"CON", 0x80D3}, {"sub/con", 0x80D3},          {"PRN", 0xA0C0},
      {"AUX", 0x80C0},
  };
  for (const auto& c : cases) {
    uint16_t h, info, done;
    ASSERT_EQ(open(c.name, 2, &h), dos_error::none) << c.name;
    ASSERT_EQ(dos_get_device_info(h, &info), dos_error::none);
    EXPECT_EQ(info, c.info) << c.name;
    EXPECT_TRUE(info & 0x80) << c.name;
    // A read from NUL succeeds with a count of 0, which is how DOS tells the end of a file, so it
    // is no error.
    if (info & 0x04) {
      char b;
      EXPECT_EQ(dos_read(h, &b, 1, &done), dos_error::none);
      EXPECT_EQ(done, 0) << "NUL is at its end at once";
    }
    dos_close(h);
  }
  uint16_t h;
  // A device name does not make up for a bad path: its directory is looked for first.
  EXPECT_EQ(open("C:\\NODIR\\NUL", 0, &h), dos_error::path_not_found);
  EXPECT_EQ(read_file(host("nul.txt")), "a file is shadowed by the device");
}

TEST_F(EmuFiles, DeviceInformationAndRawMode) {
  write_file(host("f.txt"), "x");
  uint16_t h, info, done;
  ASSERT_EQ(open("F.TXT", 1, &h), dos_error::none);
  ASSERT_EQ(dos_get_device_info(h, &info), dos_error::none);
  EXPECT_EQ(info & 0x80, 0) << "a file";
  // For a file the low six bits hold the drive, counted from 0, so C: is 2. For a device the same
  // bits have other meanings.
  EXPECT_EQ(info & 0x3F, 2) << "on drive C";
  EXPECT_EQ(dos_set_device_info(h, info), dos_error::invalid_function) << "raw mode is for devices";
  dos_close(h);

  ASSERT_EQ(open("CON", 2, &h), dos_error::none);
  ASSERT_EQ(dos_get_device_info(h, &info), dos_error::none);
  EXPECT_EQ(info & 0x83, 0x83) << "console input and output";
  // DOS takes just the low byte when setting, so the high byte that came with the word is cleared.
  // Bit 5 asks for raw mode.
  ASSERT_EQ(dos_set_device_info(h, (info | 0x20) & 0xFF), dos_error::none);
  ASSERT_EQ(dos_get_device_info(h, &info), dos_error::none);
  EXPECT_TRUE(info & 0x20);
  // Raw CON reads the keys one by one, without echo.
  emu::type_ahead("ab");
  char buf[2];
  ASSERT_EQ(dos_read(h, buf, 2, &done), dos_error::none);
  // The buffer has no closing zero, so the text is built from the count that was read.
  EXPECT_EQ(std::string(buf, done), "ab");
  ASSERT_EQ(dos_write(h, "HELLO", 5, &done), dos_error::none);
  EXPECT_EQ(done, 5);
  EXPECT_NE(emu::screen_text().find("HELLO"), std::string::npos);
  dos_close(h);
}

TEST_F(EmuFiles, StandardHandles) {
  uint16_t info;
  // The test has opened nothing, so these five come with the program.
  for (uint16_t h = 0; h < 5; ++h) EXPECT_EQ(dos_get_device_info(h, &info), dos_error::none) << h;
  // Both on the console device: a device, standard input and output.
  for (uint16_t h : {uint16_t(0), uint16_t(1)}) {
    ASSERT_EQ(dos_get_device_info(h, &info), dos_error::none);
    EXPECT_EQ(info & 0x83, 0x83) << h;
  }

  // Handles 0 and 1 keep their numbers and follow the stream behind them, as the information words
  // below show.
  emu::set_stdout(emu::stream_kind::file);
  emu::set_stdin(emu::stream_kind::null_device);
  ASSERT_EQ(dos_get_device_info(1, &info), dos_error::none);
  EXPECT_EQ(info & 0x80, 0);
  ASSERT_EQ(dos_get_device_info(0, &info), dos_error::none);
  // 0x84 is the device bit together with the NUL bit.
  EXPECT_EQ(info & 0x84, 0x84);
  uint16_t done;
  ASSERT_EQ(dos_write(1, "to file\r\n", 9, &done), dos_error::none);
  dos_direct_output('o');  // 06h writes to standard output too
  dos_direct_output('k');
  EXPECT_EQ(emu::stdout_bytes(), "to file\r\nok");
  char byte;
  ASSERT_EQ(dos_read(0, &byte, 1, &done), dos_error::none);
  EXPECT_EQ(done, 0);
}

// ----------------------------------------------------------------- find

using find_record = dos_find_record;

TEST_F(EmuFiles, FindWithAttributeZeroFindsOrdinaryFilesOnly) {
  write_file(host("a.txt"), "12345");
  write_file(host("ro.txt"), "r");
  // Read-only is no reason to leave a file out, unlike hidden or directory, so this one must be
  // found with attribute 0.
  chmod(host("ro.txt").c_str(), 0444);
  write_file(host(".hidden.txt"), "h");
  mkdir(host("dir.txt").c_str(), 0700);
  // A pipe is neither a file nor a directory to DOS, so it must not turn up although its name fits
  // the pattern.
  mkfifo(host("pipe.txt").c_str(), 0600);
  write_file(host("b.bat"), "");
  find_record rec;
  // The search writes what it finds into the record set here, so this has to come before
  // dos_find_first.
  dos_set_dta(&rec);
  std::vector<std::string> names;
  ASSERT_EQ(dos_find_first("C:\\*.TXT", attributes_none), dos_error::none);
  do {
    // The record is filled again by each dos_find_next, so the name is copied out at once.
    names.push_back(rec.name);
    EXPECT_NE(std::memchr(rec.name, 0, sizeof rec.name), nullptr) << "NUL-ended";
    if (names.back() == "A.TXT") {
      EXPECT_EQ(rec.size, 5u);
      // 0x20 is the archive bit. The read-only file below adds bit 0, which makes 0x21.
      EXPECT_EQ(rec.attribute, 0x20);
    }
    if (names.back() == "RO.TXT") {
      EXPECT_EQ(rec.attribute, 0x21);
    }
  } while (dos_find_next() == dos_error::none);
  EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "RO.TXT"}));
  // A search that has ended stays ended: asking again gives the same error.
  EXPECT_EQ(dos_find_next(), dos_error::no_more_files);
  EXPECT_EQ(dos_extended_error(), dos_error::no_more_files);
}

TEST_F(EmuFiles, FindPatternsAndFailures) {
  for (const char* n : {"KORVELT.tmp", "KORVELT.txt", "KORVELT.BAT", "KORVELTX.TXT", "NOEXT"})
    write_file(host(n), "");
  // A question mark at the end of a stem also matches no character, so "KORVELT?" finds both
  // KORVELT and KORVELTX. A star without a dot finds just names without an extension. A pattern
  // that fits nothing gives no_more_files, a plain name gives file_not_found, and wildcards are
  // not allowed in a directory.
  struct {
    const char* pattern;
    dos_error error;
    std::vector<std::string> names;
  } cases[] = {
      {"KORVELT.t*", dos_error::none, {"KORVELT.TMP", "KORVELT.TXT"}},
      {"c:\\korvelt.?A?", dos_error::none, {"KORVELT.BAT"}},
      {"KORVELT?.TXT", dos_error::none, {"KORVELT.TXT", "KORVELTX.TXT"}},
      {"*", dos_error::none, {"NOEXT"}},
      {"korvelt.bat", dos_error::none, {"KORVELT.BAT"}},
      {"*.ZZZ", dos_error::no_more_files, {}},
      {"MISSING.TXT", dos_error::file_not_found, {}},
      {"C:\\NODIR\\*.*", dos_error::path_not_found, {}},
      {"C:\\K*\\*.*", dos_error::path_not_found, {}},
      {"Z:\\*.*", dos_error::none, {"COMMAND.COM"}},
  };
  for (const auto& c : cases) {
    find_record rec;
    dos_set_dta(&rec);
    std::vector<std::string> names;
    dos_error e = dos_find_first(c.pattern, attributes_none);
    EXPECT_EQ(e, c.error) << c.pattern;
    if (e == dos_error::none) {
      do {
        names.push_back(rec.name);
      } while (dos_find_next() == dos_error::none);
    }
    // The order in which names are found is not part of this test, so they are sorted before being
    // compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names) << c.pattern;
  }
}

// The state of a search belongs to the record and not to the machine. Two searches take turns
// here, and each goes on where its own record stood.
TEST_F(EmuFiles, FindNextFollowsTheRecordItIsGiven) {
  for (const char* n : {"a1.txt", "a2.txt", "b1.dat", "b2.dat"}) write_file(host(n), "");
  find_record one, two;
  dos_set_dta(&one);
  ASSERT_EQ(dos_find_first("A*.TXT", attributes_none), dos_error::none);
  dos_set_dta(&two);
  ASSERT_EQ(dos_find_first("B*.DAT", attributes_none), dos_error::none);
  dos_set_dta(&one);
  ASSERT_EQ(dos_find_next(), dos_error::none);
  EXPECT_STREQ(one.name, "A2.TXT");
  dos_set_dta(&two);
  ASSERT_EQ(dos_find_next(), dos_error::none);
  EXPECT_STREQ(two.name, "B2.DAT");
  // Deleting the files found so far does not disturb the search.
  find_record rec;
  dos_set_dta(&rec);
  ASSERT_EQ(dos_find_first("*.*", attributes_none), dos_error::none);
  int n = 0;
  do {
    ++n;
    // Each file goes while its search is still running. If the search counted its place in the
    // changing directory, it would skip some, and the count of 4 below would fail.
    EXPECT_EQ(dos_delete(rec.name), dos_error::none) << rec.name;
  } while (dos_find_next() == dos_error::none);
  EXPECT_EQ(n, 4);
  // No dos_find_first has filled this record, so there is no search to go on with, and the call
  // must say so.
  find_record junk{};
  dos_set_dta(&junk);
  EXPECT_EQ(dos_find_next(), dos_error::no_more_files);
}

// ---------------------------------------------------------- parse (29h)

TEST_F(EmuFiles, ParseFileNameFillsAnFcb) {
  struct {
    const char* text;
    uint8_t result;
    const char* fcb;  // drive digit, 8 + 3 characters
    const char* rest;
  } cases[] = {
      {" C:\\TMP\\KORVELT.BAT", 0, "3           ", "\\TMP\\KORVELT.BAT"},
      {"readme.txt rest", 0, "0README  TXT", " rest"},
      {" ;a*.t? x", 1, "0A???????T? ", " x"},
      {"c:", 0, "3           ", ""},
      {"q:file", 0xFF,
       "\x11"
       "FILE       ",
       ""},
      {"/C x", 0, "0           ", "/C x"},
      {"LONGFILENAME.TEXT", 0, "0LONGFILETEX", ""},
  };
  for (const auto& c : cases) {
    uint8_t fcb[37];
    // The filler shows up in the comparison if the call leaves one of the first twelve bytes
    // unset.
    std::memset(fcb, 0x55, sizeof fcb);
    const char* p = c.text;
    // Option 1 skips leading separators such as the blank and semicolon of the third row. The
    // result is 1 when there are wildcards and 0xFF for a drive that does not exist. The pointer
    // moves to the first character not used.
    EXPECT_EQ(dos_parse_filename(&p, 0x01, fcb), c.result) << c.text;
    std::string got(reinterpret_cast<char*>(fcb), 12);
    // Drive numbers below 10 become digits so that the table can be read: 3 turns into '3', while
    // 17 stays the byte it is.
    got[0] = char(got[0] + (got[0] < 10 ? '0' : 0));
    std::string want = c.fcb;
    EXPECT_EQ(got, want) << c.text;
    EXPECT_STREQ(p, c.rest) << c.text;
  }
}

// --------------------------------------------------- buffering, no space

TEST_F(EmuFiles, HandlesOnOneFileStayCoherentThroughTheBuffer) {
  // The 3 MiB of one letter lie well beyond what is written, so untouched bytes can be told from
  // new ones.
  write_file(host("f.bin"), std::string(3 << 20, 'o'));
  uint16_t r, w, done;
  ASSERT_EQ(open("F.BIN", 0, &r), dos_error::none);
  ASSERT_EQ(open("F.BIN", 2, &w), dos_error::none);
  std::string pattern;
  // The alphabet is not whole at 4000 letters, and 4000 is no power of two, so data put in the
  // wrong block would not match by chance.
  for (int i = 0; i < 4000; ++i) pattern += char('a' + i % 26);
  // 700 KiB written through one handle crosses the buffer's blocks.
  uint32_t total = 0;
  while (total < 700 * 1024) total += write(w, pattern);
  // The reading handle sees the written bytes before anything is closed.
  std::string got;
  char buf[4000];
  while (got.size() < total) {
    ASSERT_EQ(dos_read(r, buf, sizeof buf, &done), dos_error::none);
    // A read of nothing would leave the loop running for ever, so it ends the test.
    ASSERT_GT(done, 0);
    got.append(buf, done);
  }
  got.resize(total);
  std::string want;
  while (want.size() < total) want += pattern;
  want.resize(total);
  // Compared as a truth value, so that a failure does not print some 700,000 letters.
  EXPECT_TRUE(got == want);
  // Past the written part the old bytes follow.
  ASSERT_EQ(dos_read(r, buf, 1, &done), dos_error::none);
  EXPECT_EQ(buf[0], 'o');
  ASSERT_EQ(dos_close(w), dos_error::none);
  ASSERT_EQ(dos_close(r), dos_error::none);
  std::string on_disk = read_file(host("f.bin"));
  // Writing over the start of the file must neither cut it nor make it longer.
  EXPECT_EQ(on_disk.size(), size_t(3 << 20));
  EXPECT_TRUE(on_disk.compare(0, total, want) == 0);
}

// Writes one file until the disk is full and gives 0, or a number telling which step went wrong.
// The test gets that number as its status, so no expectations are used in here. The current drive
// is not set, hence the full path.
int fill_tiny_disk(const std::string& dir) {
  emu::reset();
  emu::set_drive('C', dir);
  uint16_t h, done;
  if (dos_create("C:\\FULL.BIN", attributes_none, &h) != dos_error::none) return 1;
  static char block[512];
  uint32_t written = 0;
  for (;;) {
    // A full disk is no error to DOS: the call succeeds with a smaller count, and an error here is
    // a failure.
    if (dos_write(h, block, sizeof block, &done) != dos_error::none) return 2;
    written += done;
    // The partial count has been added already, so the total includes what the last write managed.
    if (done < sizeof block) break;
    if (written > (1 << 20)) return 3;  // never full
  }
  if (dos_close(h) != dos_error::none) return 4;
  struct stat st;
  if (stat((dir + "/FULL.BIN").c_str(), &st)) return 5;
  // What DOS reported written is on disk, nothing more, nothing less.
  if (uint32_t(st.st_size) != written) return 6;
  // The size has to be plausible too: nothing written, or more than 64 KiB, would mean that this
  // was not the tiny disk.
  if (written == 0 || written > 64 * 1024) return 7;
  return 0;
}

TEST_F(EmuFiles, FullDiskIsAShortWriteOfTheCallThatMeetsIt) {
  int status = on_tiny_disk(dir, fill_tiny_disk);
  // A negative status means that the disk could not be made, and this says nothing about the
  // emulated DOS.
  if (status < 0) GTEST_SKIP() << "no tmpfs can be mounted here";
  EXPECT_EQ(status, 0);
}

// A host that refuses the buffered bytes only when they are written out
// (here a file size limit): some DOS call, the close at the latest, says so.
int write_past_a_size_limit(const std::string& dir) {
  // By default this signal ends a process that writes past the limit. Ignored, it lets the write
  // fail with an error that the emulated DOS can pass on.
  signal(SIGXFSZ, SIG_IGN);
  // Below one buffer of the emulated DOS, so the refusal comes at write-out.
  struct rlimit limit = {30 * 1000, 30 * 1000};
  if (setrlimit(RLIMIT_FSIZE, &limit)) return 99;
  emu::reset();
  emu::set_drive('C', dir);
  uint16_t h, done;
  if (dos_create("C:\\LIMIT.BIN", attributes_none, &h) != dos_error::none) return 1;
  static char block[4096];
  uint32_t accepted = 0;
  bool refused = false;  // a later write told of the loss
  // Seven blocks make 28,672 bytes and fit below the limit of 30,000. The eighth would reach
  // 32,768, so ten are enough to pass it.
  for (int i = 0; i < 10; ++i) {
    if (dos_write(h, block, sizeof block, &done) != dos_error::none) {
      refused = true;
      break;
    }
    accepted += done;
    if (done < sizeof block) break;
  }
  dos_error closed = dos_close(h);
  struct stat st;
  if (stat((dir + "/LIMIT.BIN").c_str(), &st)) return 2;
  // Accepting more than ends up on disk is allowed, provided that a later write or the close
  // reports it. Just a loss that nobody reports is a failure.
  if (accepted > uint32_t(st.st_size) && closed == dos_error::none && !refused)
    return 3;  // lost unreported
  return 0;
}

TEST_F(EmuFiles, AHostRefusalAtWriteOutIsReportedByTheClose) {
  pid_t pid = fork();
  // _exit leaves at once, so the child does not go on to run the rest of the tests or the
  // fixture's clean-up.
  if (pid == 0) _exit(write_past_a_size_limit(dir));
  int status;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status to look at, so that is ruled out first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ------------------------------------------------------------- safety

TEST_F(EmuFiles, CreatingNeverFollowsASymbolicLink) {
  // The link leads to a file that does not exist, so following it would create target.txt, which
  // the last check would see.
  ASSERT_EQ(symlink(host("target.txt").c_str(), host("LINK.TXT").c_str()), 0);
  uint16_t h;
  EXPECT_EQ(dos_create("LINK.TXT", attributes_none, &h), dos_error::access_denied);
  EXPECT_FALSE(exists(host("target.txt")));
}

TEST_F(EmuFiles, WritingRefusesOtherUsersLinksAndStickyDirectoryFiles) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  // The number just has to differ from root's. The host needs no account for it.
  const uid_t other = 54321;
  write_file(host("mine.txt"), "mine");
  ASSERT_EQ(symlink(host("mine.txt").c_str(), host("THEIRS.TXT").c_str()), 0);
  // lchown changes the link itself. chown would follow it and give mine.txt away.
  ASSERT_EQ(lchown(host("THEIRS.TXT").c_str(), other, other), 0);
  ASSERT_EQ(symlink(host("mine.txt").c_str(), host("OURS.TXT").c_str()), 0);
  mkdir(host("tmp").c_str(), 0777);
  // The mode given to mkdir is cut by the process's umask, so it is set again here, together with
  // the sticky bit.
  chmod(host("tmp").c_str(), 01777);
  write_file(host("tmp/foreign.txt"), "foreign");
  ASSERT_EQ(chown(host("tmp/foreign.txt").c_str(), other, other), 0);
  write_file(host("tmp/own.txt"), "own");
  uint16_t h;
  EXPECT_EQ(open("THEIRS.TXT", 1, &h), dos_error::access_denied);
  EXPECT_EQ(dos_create("THEIRS.TXT", attributes_none, &h), dos_error::access_denied);
  // The test runs as root, whom the host's file modes would not stop, so this refusal is the
  // emulated DOS's own rule.
  EXPECT_EQ(open("TMP\\FOREIGN.TXT", 2, &h), dos_error::access_denied);
  EXPECT_EQ(dos_create("TMP\\FOREIGN.TXT", attributes_none, &h), dos_error::access_denied);
  EXPECT_EQ(read_file(host("tmp/foreign.txt")), "foreign");
  EXPECT_EQ(read_file(host("mine.txt")), "mine");
  ASSERT_EQ(open("TMP\\FOREIGN.TXT", 0, &h), dos_error::none) << "reading stays allowed";
  dos_close(h);
  // The directory is the same sticky one, so the owner of the file is what makes the difference.
  ASSERT_EQ(open("TMP\\OWN.TXT", 1, &h), dos_error::none);
  dos_close(h);
  ASSERT_EQ(open("OURS.TXT", 1, &h), dos_error::none) << "one's own link is followed";
  dos_close(h);
}

TEST_F(EmuFiles, DirectoryLockMakesASecondProcessWait) {
  // The pipe tells the parent that the child has the lock. Without it the parent might ask first
  // and never have to wait.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    close(ready[0]);
    if (!front::lock_directory(dir)) _exit(1);
    // The two colons are needed, as the fixture has a write of its own that would be found first.
    if (::write(ready[1], "L", 1) != 1) _exit(1);
    usleep(200 * 1000);
    // The marker is made while the lock is still held, as the child lets go of it by ending. A
    // parent that has the lock must therefore find the marker.
    write_file(dir + ".released", "");
    _exit(0);
  }
  // With its own writing end closed, the parent's read gives 0 if the child dies early, instead of
  // waiting for ever.
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  ASSERT_TRUE(front::lock_directory(dir));
  // The lock came only once the holder had let go of it.
  std::string marker = dir + ".released";
  EXPECT_TRUE(exists(marker));
  // The marker lies beside the directory and not in it, so TearDown would leave it behind.
  unlink(marker.c_str());
  int status;
  waitpid(holder, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // No file is made in the directory for the lock.
  find_record rec;
  dos_set_dta(&rec);
  // With hidden, system and directory entries asked for as well, a lock file would be found even
  // if it were a dot file.
  EXPECT_EQ(dos_find_first("C:\\*.*", file_attributes(attribute_hidden | attribute_system |
                                                      attribute_directory)),
            dos_error::no_more_files);
}

}  // namespace

namespace {

TEST_F(EmuFiles, InjectedErrorsAndTheCallLog) {
  write_file(host("f.txt"), "x");
  emu::fault sharing;
  // 0x3D is the open call. It is to fail with code 5, access denied, while the extended error
  // tells the finer reason, 0x20, a sharing violation.
  sharing.function = 0x3D;
  sharing.error = 5;
  sharing.extended = 0x20;
  emu::inject(sharing);
  emu::set_logging(true);
  uint16_t h;
  EXPECT_EQ(open("F.TXT", 0, &h), dos_error::access_denied);
  EXPECT_EQ(dos_extended_error(), dos_error::sharing_violation);
  ASSERT_EQ(open("F.TXT", 0, &h), dos_error::none) << "the fault was for one call";
  // The second open is the newest call in the log at this point, so it is looked at before
  // dos_close adds another.
  const emu::call& c = emu::calls()[emu::calls().size() - 1];
  EXPECT_EQ(c.ah, 0x3D);
  EXPECT_EQ(c.al, 0);
  EXPECT_EQ(c.name, "F.TXT");
  EXPECT_EQ(c.error, 0);
  EXPECT_EQ(c.result, h);
  bool failed_logged = false;
  // The failed open is no longer the last entry, so the whole log is searched for it.
  for (const emu::call& k : emu::calls()) failed_logged |= k.ah == 0x3D && k.error == 5;
  EXPECT_TRUE(failed_logged);
  dos_close(h);
}

}  // namespace
