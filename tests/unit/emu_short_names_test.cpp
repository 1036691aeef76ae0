// Short names on the emulated DOS: a host entry's 8.3 name or its NAME~N.EXT
// alias, the same in every look-up and for the rest of the process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/emu/bench.h"
#include "platform/pc.h"
#include "tests/common/files.h"
#include "tests/unit/emu_dos.h"

using test_files::read_file;
using test_files::write_file;

namespace {

class ShortNames : public EmuDos {};

TEST_F(ShortNames, HostNamesGetShortNamesAndStableAliases) {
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
    EXPECT_EQ(emu::host_path_of(c.dos), host(c.host)) << c.dos;
    // Asked again, the alias is the same.
    EXPECT_EQ(emu::dos_path_of(host(c.host)), c.dos) << c.host;
  }
  EXPECT_EQ(emu::dos_path_of("/nowhere/at/all"), "") << "no drive holds it";
}

// A directory of colliding long names, and the short names it has always
// had: aliases that cross into two-digit counters, 8.3 host names that look
// like aliases, a five-letter stem shared by two six-letter ones, case twins.
TEST_F(ShortNames, CollidingLongNamesKeepTheirAliases) {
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
  for (const auto& c : cases) write_file(host(c.host), c.host);
  for (const auto& c : cases) {
    EXPECT_EQ(emu::dos_path_of(host(c.host)), std::string("C:\\") + c.dos) << c.host;
    EXPECT_EQ(emu::host_path_of(std::string("C:\\") + c.dos), host(c.host)) << c.dos;
  }
  // Looked up by alias first, with nothing shown before, each alone and
  // then all in one machine, last first (each one shown stands in the way
  // of the next).
  for (const auto& c : cases) {
    fresh_machine();
    EXPECT_EQ(emu::host_path_of(std::string("C:\\") + c.dos), host(c.host)) << c.dos;
  }
  fresh_machine();
  for (size_t i = std::size(cases); i-- > 0;)
    EXPECT_EQ(emu::host_path_of(std::string("C:\\") + cases[i].dos), host(cases[i].host))
        << cases[i].dos;
  // Past the last number, and spellings no alias has.
  uint16_t h;
  for (const char* none : {"C:\\REPOR~21.TXT", "C:\\REPORT~4.MD", "C:\\REPO~100.TXT",
                           "C:\\REPORT~0.TXT", "C:\\REPOR~01.TXT", "C:\\REPORT~.TXT"})
    EXPECT_EQ(open(none, 0, &h), dos_error::file_not_found) << none;
}

// Counters past 9 and 99 give up a letter of the stem each.
TEST_F(ShortNames, CountersPast9And99GiveUpALetterOfTheStemEach) {
  for (int i = 0; i < 120; ++i) {
    char n[32];
    snprintf(n, sizeof n, "longname %03d.txt", i);
    write_file(host(n), "");
  }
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
    fresh_machine();
    EXPECT_EQ(emu::host_path_of(c.dos), host(c.host)) << c.dos << ", looked up first";
  }
}

// Stems that share their first letters, extensions that alias alike, and
// 8.3 host names spelt like aliases: an alias looked up by name, before
// anything else is shown, leads to the entry that the directory's listing
// gives it, whatever was looked up before it in the same process.
TEST_F(ShortNames, AliasesLookedUpByNameAreTheListedOnes) {
  const char* stems[] = {"abcdefgh", "abcdefgz", "abcdef",   "abcde",
                         "abc d",    "ab",       ".abcdefg", "a+b"};
  const char* exts[] = {".txt", ".TXT", ".t", "", ".text"};
  std::vector<std::string> hosts = {"ABCDEF~2.TXT", "ABCDE~12.TXT", "ABCD~105.TXT",
                                    "AB~1",         "ABCDEF~1.T",   "abcdef~3.txt"};
  for (const char* stem : stems)
    for (const char* ext : exts)
      for (int i = 0; i < 15; ++i) hosts.push_back(stem + (" " + std::to_string(i * 7 % 15)) + ext);
  for (const std::string& n : hosts) write_file(host(n), "");
  std::vector<std::pair<std::string, std::string>> listed;  // DOS name, host name
  for (const std::string& n : hosts) listed.emplace_back(emu::dos_path_of(host(n)), n);
  std::mt19937 order(12);
  std::shuffle(listed.begin(), listed.end(), order);
  for (size_t i = 0; i < listed.size(); i += 7) {
    fresh_machine();
    EXPECT_EQ(emu::host_path_of(listed[i].first), host(listed[i].second)) << listed[i].first;
  }
  fresh_machine();
  for (const auto& l : listed)
    EXPECT_EQ(emu::host_path_of(l.first), host(l.second)) << l.first << ", after others";
}

// A short name once shown leads to its entry for the rest of the process,
// whatever appears beside it: names that sort before it, an 8.3 host name
// that is the alias itself, a case twin, the temporary file of a copy
// that replaces the entry.
TEST_F(ShortNames, ShownShortNamesKeepTheirEntries) {
  write_file(host("longname b.txt"), "b");
  write_file(host("longname c.txt"), "c");
  write_file(host("readme.txt"), "r");
  const std::string b = emu::dos_path_of(host("longname b.txt"));
  const std::string c = emu::dos_path_of(host("longname c.txt"));
  ASSERT_EQ(b, "C:\\LONGNA~1.TXT");
  ASSERT_EQ(c, "C:\\LONGNA~2.TXT");
  uint16_t h;
  ASSERT_EQ(open("C:\\README.TXT", 0, &h), dos_error::none);  // shown by the look-up itself
  dos_close(h);

  const char* beside[] = {"longname a.txt", "LONGNA~2.TXT", "README.TXT", "longname b.txt.new",
                          ".longname b.txt~"};
  for (const char* n : beside) write_file(host(n), n);
  EXPECT_EQ(emu::host_path_of(b), host("longname b.txt"));
  EXPECT_EQ(emu::host_path_of(c), host("longname c.txt"));
  EXPECT_EQ(emu::host_path_of("C:\\README.TXT"), host("readme.txt"));
  ASSERT_EQ(open(c.c_str(), 0, &h), dos_error::none);
  EXPECT_EQ(read_all(h), "c");
  dos_close(h);
  // The newcomers get names of their own, each leading to its file.
  std::vector<std::string> seen = {b, c, "C:\\README.TXT"};
  for (const char* n : beside) {
    std::string d = emu::dos_path_of(host(n));
    EXPECT_EQ(emu::host_path_of(d), host(n)) << n;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), d), 0) << n << " got " << d;
    seen.push_back(d);
  }
  // A fresh machine names the directory afresh.
  emu::reset();
  emu::set_drive('C', dir);
  EXPECT_EQ(emu::dos_path_of(host("LONGNA~2.TXT")), "C:\\LONGNA~2.TXT");
  EXPECT_EQ(emu::dos_path_of(host("README.TXT")), "C:\\README.TXT");
}

// A shown alias whose entry goes away leads nowhere rather than to a
// newcomer, until the emulated DOS makes a file by that very name.
TEST_F(ShortNames, AShownAliasOutlivesItsEntry) {
  write_file(host("longname b.txt"), "b");
  ASSERT_EQ(emu::dos_path_of(host("longname b.txt")), "C:\\LONGNA~1.TXT");
  unlink(host("longname b.txt").c_str());
  write_file(host("longname a.txt"), "a");
  uint16_t h;
  EXPECT_EQ(open("C:\\LONGNA~1.TXT", 0, &h), dos_error::file_not_found);
  EXPECT_EQ(emu::host_path_of("C:\\LONGNA~2.TXT"), host("longname a.txt"));
  EXPECT_EQ(emu::dos_path_of(host("longname a.txt")), "C:\\LONGNA~2.TXT");
  ASSERT_EQ(dos_create("C:\\LONGNA~1.TXT", attributes_none, &h), dos_error::none);
  write(h, "new");
  dos_close(h);
  EXPECT_EQ(read_file(host("LONGNA~1.TXT")), "new");
  EXPECT_EQ(read_file(host("longname a.txt")), "a");
}

}  // namespace
