// The built korvelt after a run that did not finish, and the guard under
// every spelling of a name: a run killed while it writes the file in
// place is undone by the next run on it, never made worse, and the file
// the DOS program converts is the file the guard judged.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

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

class Recovery : public process::Tree {
 protected:
  Recovery() : Tree("/tmp/KRXXXXXX") {}

  process::ended run(const std::vector<std::string>& arguments) {
    fs::path out = root / "stdout", err = root / "stderr";
    process::ended f = process::run({work, arguments, {"TEMP=" + temp.string()}, out, err});
    fs::remove(out);
    fs::remove(err);
    return f;
  }
  std::string path(const std::string& name) { return (work / name).string(); }
  // The record an in-place run keeps in TEMP, if there is one.
  bool has_record() {
    for (const std::string& name : names_in(temp))
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".REC") == 0) return true;
    return false;
  }
};

std::string converted_of(const std::string& text) {
  std::string c;
  for (char ch : text)
    if (ch != '\n') c += ch;
  return c;
}

// SIGKILL while the copy back writes a file with two links in place, then
// the same command again, as a user would: the second run puts back what
// the first tore and converts it; the original is never lost, and the
// converted file is the original's conversion, not a torn file's.
TEST_F(Recovery, ARunKilledWhileItWritesInPlaceIsUndoneByTheNextRun) {
  std::string original;
  for (int i = 0; i < 1500000; ++i)
    original += "a line of the file that is killed " + std::to_string(i) + "\r\n";
  const std::string converted = converted_of(original);
  unsigned torn = 0;
  for (long delay_us : {0L, 2000L, 8000L, 20000L}) {
    SCOPED_TRACE("killed " + std::to_string(delay_us) + " us after the record");
    for (const std::string& name : names_in(temp)) fs::remove(temp / name);
    write_file(work / "BIG.TXT", original);
    fs::remove(work / "LINK.TXT");
    fs::create_hard_link(work / "BIG.TXT", work / "LINK.TXT");
    fs::path out = root / "stdout";
    pid_t pid = process::start({work, {"-q", "BIG.TXT"}, {"TEMP=" + temp.string()}, out, out});
    // The record is on disk just before the first byte is overwritten.
    for (int tick = 0; tick < 2000000 && !has_record(); ++tick) usleep(5);
    ASSERT_TRUE(has_record()) << read_file(out);
    if (delay_us) usleep(useconds_t(delay_us));
    kill(pid, SIGKILL);
    EXPECT_EQ(process::status_of(pid), 128 + SIGKILL);
    std::string left = read_file(work / "BIG.TXT");
    EXPECT_EQ(read_file(work / "LINK.TXT"), left);
    bool whole = left == original || left == converted;
    if (!whole) ++torn;
    process::ended again = run({"-q", "BIG.TXT"});
    EXPECT_EQ(again.status, 0) << again.err;
    if (!whole) {
      EXPECT_NE(again.err.find(": an earlier run was cut off while it wrote the file in place; "
                               "its original is back, from "),
                std::string::npos)
          << again.err;
    }
    EXPECT_TRUE(read_file(work / "BIG.TXT") == converted);
    EXPECT_TRUE(read_file(work / "LINK.TXT") == converted);
    EXPECT_EQ(names_in(temp), std::vector<std::string>{});
  }
  std::printf("killed in place: %u of 4 runs left the file torn, each put back\n", torn);
}

// A file changed by hand after a run was killed in place is not written
// over with the old original: the run refuses, and says what is left.
TEST_F(Recovery, AFileChangedSinceAnUnfinishedRunIsNotPutBackOver) {
  std::string original;
  for (int i = 0; i < 1500000; ++i) original += "the line " + std::to_string(i) + " of it\r\n";
  write_file(work / "BIG.TXT", original);
  fs::create_hard_link(work / "BIG.TXT", work / "LINK.TXT");
  fs::path out = root / "stdout";
  pid_t pid = process::start({work, {"-q", "BIG.TXT"}, {"TEMP=" + temp.string()}, out, out});
  for (int tick = 0; tick < 2000000 && !has_record(); ++tick) usleep(5);
  ASSERT_TRUE(has_record());
  kill(pid, SIGKILL);
  process::status_of(pid);
  const std::string edited = "written by hand since\r\n";
  write_file(work / "BIG.TXT", edited);
  process::ended again = run({"-q", "BIG.TXT"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("not converted: an earlier run was cut off while it wrote the file in "
                           "place, and its original is not put back from "),
            std::string::npos)
      << again.err;
  EXPECT_EQ(read_file(work / "BIG.TXT"), edited);
  EXPECT_TRUE(has_record()) << "what is left stays";
}

// The guard judges the file the DOS name reaches, however the name is
// spelled: another case, blanks after it, a name cut to 8.3.  A file that
// reports no size is read to its end.
TEST_F(Recovery, TheGuardJudgesTheFileTheDosNameReaches) {
  const std::string program("MZ\x90\0\x03\0\0\0\x04\0\0\0\xff", 13);
  const std::string unix_text = "one\ntwo\n";
  struct {
    std::string file, bytes;
    std::vector<std::string> arguments;
    std::string named, reason;
  } cases[] = {
      {"prog.exe", program, {"PROG.EXE"}, "PROG.EXE", "a NUL byte"},
      {"unix.txt", unix_text, {"UNIX.TXT"}, "UNIX.TXT", "a line feed with no carriage return"},
      {"u.txt", unix_text, {"u.txt "}, "u.txt ", "a line feed with no carriage return"},
      {"u.txt", unix_text, {"u.txtx"}, "u.txtx", "a line feed with no carriage return"},
      {"",
       "",
       {"-n", "/proc/self/status", "OUT.TXT"},
       "/proc/self/status",
       "a line feed with no carriage return"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    if (!c.file.empty()) write_file(work / c.file, c.bytes);
    process::ended f = run(c.arguments);
    EXPECT_EQ(f.status, 1);
    std::string shown = c.named[0] == '/' ? c.named : path(c.named);
    EXPECT_EQ(f.err.rfind("korvelt: " + shown + ": not converted: not DOS text: " + c.reason, 0),
              0u)
        << f.err;
    if (!c.file.empty()) {
      EXPECT_EQ(read_file(work / c.file), c.bytes);
    }
    EXPECT_FALSE(fs::exists(work / "OUT.TXT"));
    for (const std::string& name : names_in(work)) fs::remove(work / name);
  }
  EXPECT_EQ(names_in(temp), std::vector<std::string>{});
}

}  // namespace
