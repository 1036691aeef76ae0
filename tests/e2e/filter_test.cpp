// korvelt as a filter: standard input (or -n's INFILE) converted by the
// DOS program on a private copy in the work directory, the result on
// standard output (or in -n's OUTFILE), the guard as for any file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/files.h"
#include "tests/common/process.h"

namespace fs = std::filesystem;

using test_files::names_in;
using test_files::read_file;
using test_files::write_file;

namespace {

const char* const dos_text = "one\r\ntwo\r\n";
const char* const mac_text = "one\rtwo\r";

class Filter : public process::Tree {
 protected:
  Filter() : Tree("/tmp/KPXXXXXX") {}

  // korvelt with standard input from the file IN (none: /dev/null).
  process::ended run(const std::vector<std::string>& arguments, const std::string* input,
                     const std::vector<std::string>& environment) {
    fs::path out = root / "stdout", err = root / "stderr", in = root / "stdin";
    process::launch l(work, arguments, environment, out, err);
    if (input) {
      write_file(in, *input);
      l.input = in;
    }
    process::ended f = process::run(l);
    fs::remove(out);
    fs::remove(err);
    fs::remove(in);
    return f;
  }
  std::string path(const std::string& name) { return (work / name).string(); }
};

TEST_F(Filter, EachFormConvertsThroughTheDosProgramOrRefusesAsTheGuardSays) {
  const std::string unix_text = "one\ntwo\n";
  const std::string unix_refused =
      "korvelt: -: not converted: not DOS text: a line feed with no carriage return before it "
      "(Unix or mixed line ends: lines would be joined) at offset 3; -f converts it all the "
      "same\n";
  const std::string big = [] {
    std::string s;
    for (int i = 0; i < 30000; ++i) s += "a line of a larger input\r\n";
    return s;
  }();
  std::string big_mac = big;
  for (size_t at; (at = big_mac.find('\n')) != std::string::npos;) big_mac.erase(at, 1);
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    std::string input;
    int status;
    std::string out;      // exact; "*" for the DOS program's messages
    std::string err;      // exact
    std::string outfile;  // OUT.TXT afterwards ("" for none)
  } cases[] = {
      {"no file", {}, dos_text, 0, mac_text, "", ""},
      {"-", {"-"}, dos_text, 0, mac_text, "", ""},
      {"quiet", {"-q"}, dos_text, 0, mac_text, "", ""},
      {"empty", {}, "", 0, "", "", ""},
      {"padded", {"-"}, "one\r\n\x1a\x1a\x1a", 0, "one\r", "", ""},
      {"large", {}, big, 0, big_mac, "", ""},
      {"Unix text", {}, unix_text, 1, "", unix_refused, ""},
      {"Unix text forced", {"-f", "-"}, unix_text, 0, "onetwo", "", ""},
      {"-n - OUTFILE", {"-n", "-", "OUT.TXT"}, dos_text, 0, "*", "", mac_text},
      {"-n - OUTFILE of Unix text", {"-n", "-", "OUT.TXT"}, unix_text, 1, "", unix_refused, ""},
      {"-n INFILE -", {"-n", "IN.TXT", "-"}, "", 0, mac_text, "", ""},
      {"-n INFILE - of Unix text",
       {"-n", "UNIX.TXT", "-"},
       "",
       1,
       "",
       "korvelt: " + path("UNIX.TXT") +
           ": not converted: not DOS text: a line feed with no carriage return before it (Unix "
           "or mixed line ends: lines would be joined) at offset 3; -f converts it all the "
           "same\n",
       ""},
      {"-n INFILE - missing",
       {"-n", "NONE.TXT", "-"},
       "",
       1,
       "",
       "korvelt: " + path("NONE.TXT") + ": not converted: No such file or directory\n",
       ""},
      {"a file and the filter",
       {"IN.TXT", "-"},
       dos_text,
       0,
       mac_text,
       "korvelt: IN.TXT: converted\nkorvelt: -: converted\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(work / "IN.TXT", dos_text);
    write_file(work / "UNIX.TXT", unix_text);
    fs::remove(work / "OUT.TXT");
    process::ended f = run(c.arguments, &c.input, {"TEMP=" + temp.string()});
    EXPECT_EQ(f.status, c.status);
    // -n's messages name the new file that takes OUTFILE's place.
    if (c.out == "*")
      EXPECT_NE(f.out.find("Original file OUTTXT~1.NEW has been modified.\n"), std::string::npos)
          << f.out;
    else
      EXPECT_EQ(f.out, c.out);
    EXPECT_EQ(f.err, c.err);
    if (c.outfile.empty())
      EXPECT_FALSE(fs::exists(work / "OUT.TXT"));
    else
      EXPECT_EQ(read_file(work / "OUT.TXT"), c.outfile);
    // The private copy and the work files are gone; INFILE stays, unless
    // it was a file to convert in place.
    EXPECT_EQ(names_in(temp), std::vector<std::string>{});
    EXPECT_EQ(read_file(work / "IN.TXT"),
              c.arguments.size() == 2 && c.arguments[0] == "IN.TXT" ? mac_text : dos_text);
    EXPECT_EQ(read_file(work / "UNIX.TXT"), unix_text);
  }
}

// With TEMP unset, the copy goes where korvelt's own work directory is,
// and nothing is left there; a work directory others can change is
// refused for the filter as for any run, before anything is written.
TEST_F(Filter, ThePrivateCopyGoesIntoAWorkDirectoryThatIsSafe) {
  fs::path cache = root / "cache";
  fs::create_directories(cache);
  const std::string input = dos_text;
  process::ended f = run({}, &input, {"XDG_CACHE_HOME=" + cache.string()});
  EXPECT_EQ(f.status, 0) << f.err;
  EXPECT_EQ(f.out, mac_text);
  EXPECT_EQ(names_in(cache), std::vector<std::string>{"korvelt"});
  EXPECT_EQ(names_in(cache / "korvelt"), std::vector<std::string>{});

  fs::path open_to_all = root / "open";
  fs::create_directories(open_to_all);
  fs::permissions(open_to_all, fs::perms::all);
  f = run({"-"}, &input, {"TEMP=" + open_to_all.string()});
  EXPECT_EQ(f.status, 1);
  EXPECT_EQ(f.out, "");
  EXPECT_EQ(
      f.err.rfind(
          "korvelt: -: not converted: work directory " + open_to_all.string() + " refused: ", 0),
      0u)
      << f.err;
  EXPECT_EQ(names_in(open_to_all), std::vector<std::string>{});
}

// -i: one line a file with what the guard sees and what korvelt would do,
// the file left as it was; standard input as "-".
TEST_F(Filter, InfoSaysWhatEachFileHoldsAndChangesNothing) {
  const std::string none = "; no byte 26; no NUL byte; no byte-order mark";
  const std::string converts = ": DOS text, korvelt converts it";
  const struct {
    const char* name;
    std::string bytes;
    std::string line;  // after "NAME: "
  } files[] = {
      {"DOS.TXT", dos_text, "2 CR LF, 0 LF alone, 0 CR alone" + none + converts},
      {"MAC.TXT", mac_text, "0 CR LF, 0 LF alone, 2 CR alone" + none + converts},
      {"UNIX.TXT", "a\nb\r\n",
       "1 CR LF, 1 LF alone, 0 CR alone" + none +
           ": not DOS text, left as it is: a line feed with no carriage return before it (Unix "
           "or mixed line ends: lines would be joined) at offset 1; -f converts it all the same"},
      {"PAD.TXT", "a\r\n\x1a\x1a\x1a",
       "1 CR LF, 0 LF alone, 0 CR alone; byte 26 at offset 3 (then 2 bytes, all byte 26); no NUL "
       "byte; no byte-order mark" +
           converts},
      {"CUT.TXT", "a\x1a\r\n",
       "1 CR LF, 0 LF alone, 0 CR alone; byte 26 at offset 1 (then 2 bytes, not all byte 26); no "
       "NUL byte; no byte-order mark: not DOS text, left as it is: a byte 26 (end-of-text mark) "
       "with other bytes after it (everything after it would be cut off) at offset 1; -f "
       "converts it all the same"},
      {"NUL.BIN", std::string("a\0\0\r\n", 5),
       "1 CR LF, 0 LF alone, 0 CR alone; no byte 26; 2 NUL bytes; no byte-order mark: not DOS "
       "text, left as it is: a NUL byte (a binary file) at offset 1; -f converts it all the same"},
      {"UTF8.TXT", "\xef\xbb\xbfhi\r\n",
       "1 CR LF, 0 LF alone, 0 CR alone; no byte 26; no NUL byte; a UTF-8 byte-order mark" +
           converts},
      {"UTF16.TXT", std::string("\xff\xfeh\0\r\0\n\0", 8),
       "0 CR LF, 1 LF alone, 1 CR alone; no byte 26; 3 NUL bytes; a UTF-16 byte-order mark: not "
       "DOS text, left as it is: a UTF-16 byte-order mark (UTF-16 text, not DOS text) at offset "
       "0; -f converts it all the same"},
      {"RO.TXT", dos_text,
       "2 CR LF, 0 LF alone, 0 CR alone" + none +
           ": DOS text, but not converted: it is read-only (DOS converts no read-only file)"},
  };
  std::vector<std::string> arguments = {"-i"};
  std::string expected;
  for (const auto& f : files) {
    write_file(work / f.name, f.bytes);
    arguments.push_back(f.name);
    expected += std::string(f.name) + ": " + f.line + "\n";
  }
  fs::permissions(work / "RO.TXT", fs::perms::owner_read | fs::perms::group_read);
  const fs::file_time_type before = fs::last_write_time(work / "DOS.TXT");
  arguments.push_back("-");
  const std::string input = "in\r\n";
  process::ended f = run(arguments, &input, {"TEMP=" + temp.string()});
  EXPECT_EQ(f.status, 0) << f.err;
  EXPECT_EQ(f.err, "");
  EXPECT_EQ(f.out, expected + "-: 1 CR LF, 0 LF alone, 0 CR alone" + none + converts + "\n");
  for (const auto& file : files) EXPECT_EQ(read_file(work / file.name), file.bytes) << file.name;
  EXPECT_EQ(fs::last_write_time(work / "DOS.TXT"), before);
  EXPECT_EQ(names_in(temp), std::vector<std::string>{});

  // A file that cannot be read is said on standard error, and the others
  // still get their lines.
  f = run({"--info", "NONE.TXT", "DOS.TXT"}, nullptr, {"TEMP=" + temp.string()});
  EXPECT_EQ(f.status, 1);
  EXPECT_EQ(f.out, "DOS.TXT: " + files[0].line + "\n");
  EXPECT_EQ(f.err, "korvelt: NONE.TXT: cannot be read: No such file or directory\n");
}

}  // namespace
