// 4Eh and 4Fh on the emulated DOS: what a pattern and an attribute find.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/emu/bench.h"
#include "platform/pc.h"
#include "tests/common/files.h"
#include "tests/unit/emu_dos.h"

using test_files::write_file;

namespace {

using find_record = dos_find_record;

// Creates host files, searches for them with find first and find next, and checks the names,
// attributes and errors that come back. Results arrive in the record last given to dos_set_dta,
// and that record also carries the search from one call to the next. A test therefore sets the DTA
// before each first or next call that is to use another record.
class Find : public EmuDos {};

TEST_F(Find, AttributeZeroFindsOrdinaryFilesOnly) {
  write_file(host("a.txt"), "12345");
  write_file(host("ro.txt"), "r");
  chmod(host("ro.txt").c_str(), 0444);
  write_file(host(".hidden.txt"), "h");
  mkdir(host("dir.txt").c_str(), 0700);
  mkfifo(host("pipe.txt").c_str(), 0600);
  write_file(host("b.bat"), "");
  find_record rec;
  dos_set_dta(&rec);
  std::vector<std::string> names;
  ASSERT_EQ(dos_find_first("C:\\*.TXT", attributes_none), dos_error::none);
  do {
    names.push_back(rec.name);
    EXPECT_NE(std::memchr(rec.name, 0, sizeof rec.name), nullptr) << "NUL-ended";
    if (names.back() == "A.TXT") {
      EXPECT_EQ(rec.size, 5u);
      EXPECT_EQ(rec.attribute, 0x20);
    }
    if (names.back() == "RO.TXT") {
      // The host's mode 0444 shows as the read-only bit 0x01 on top of the archive bit 0x20.
      EXPECT_EQ(rec.attribute, 0x21);
    }
  } while (dos_find_next() == dos_error::none);
  EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "RO.TXT"}));
  // Asking again after the end gives the same error, not a new search.
  EXPECT_EQ(dos_find_next(), dos_error::no_more_files);
  EXPECT_EQ(dos_extended_error(), dos_error::no_more_files);
}

TEST_F(Find, PatternsMatchAsDosMatchesAndEachFailureHasItsError) {
  for (const char* n : {"KORVELT.tmp", "KORVELT.txt", "KORVELT.BAT", "KORVELTX.TXT", "NOEXT"})
    write_file(host(n), "");
  // A question mark at the end of a name also matches nothing, so KORVELT?.TXT finds KORVELT.TXT.
  // A lone star has no extension and finds only NOEXT. When nothing matches, a pattern with
  // wildcards gives no_more_files but a plain name gives file_not_found. Wildcards in the
  // directory part are a path not found.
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
    // The table lists names in sorted order, so the order of the search does not matter here.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names) << c.pattern;
  }
}

TEST_F(Find, NextFollowsTheRecordItIsGiven) {
  for (const char* n : {"a1.txt", "a2.txt", "b1.dat", "b2.dat"}) write_file(host(n), "");
  find_record one, two;
  dos_set_dta(&one);
  ASSERT_EQ(dos_find_first("A*.TXT", attributes_none), dos_error::none);
  dos_set_dta(&two);
  ASSERT_EQ(dos_find_first("B*.DAT", attributes_none), dos_error::none);
  // Going back to the first record must resume the A search, though the B search was started after
  // it.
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
    // The name has no path; it is deleted relative to the current directory, which is the one
    // searched.
    EXPECT_EQ(dos_delete(rec.name), dos_error::none) << rec.name;
  } while (dos_find_next() == dos_error::none);
  EXPECT_EQ(n, 4);
  // A zeroed record that no find first has filled holds no search to go on with.
  find_record junk{};
  dos_set_dta(&junk);
  EXPECT_EQ(dos_find_next(), dos_error::no_more_files);
}

}  // namespace
