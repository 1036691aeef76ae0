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

// Without TEMP each process has a work directory of its own, but the
// record of an in-place write stays where every run looks: a run under -j
// killed while it writes in place is undone by a later plain run.
TEST_F(Recovery, ARecordMadeSideBySideIsFoundByALaterPlainRun) {
  std::string original;
  for (int i = 0; i < 1500000; ++i)
    original += "a line written side by side " + std::to_string(i) + "\r\n";
  const std::string converted = converted_of(original);
  write_file(work / "BIG.TXT", original);
  fs::create_hard_link(work / "BIG.TXT", work / "LINK.TXT");
  write_file(work / "SMALL.TXT", "small\r\n");
  const std::vector<std::string> no_temp = {"TMPDIR=" + temp.string()};
  const fs::path records = temp / ("korvelt-" + std::to_string(geteuid()));
  // Once the record is on disk: the process that writes in place, which
  // names the original it keeps.
  auto writer = [&records]() -> pid_t {
    if (!fs::is_directory(records)) return 0;
    pid_t by = 0;
    bool recorded = false;
    for (const std::string& name : names_in(records)) {
      auto ends = [&name](const char* tail) {
        return name.size() > 4 && name.compare(name.size() - 4, 4, tail) == 0;
      };
      size_t dash = name.rfind('-');
      if (ends(".ORG") && dash != std::string::npos) by = pid_t(std::stol(name.substr(dash + 1)));
      recorded = recorded || ends(".REC");
    }
    return recorded ? by : 0;
  };
  fs::path out = root / "stdout", err = root / "stderr";
  pid_t pid = process::start({work, {"-q", "-j", "2", "BIG.TXT", "SMALL.TXT"}, no_temp, out, err});
  pid_t child = 0;
  for (int tick = 0; tick < 2000000 && !(child = writer()); ++tick) usleep(5);
  ASSERT_NE(child, 0) << read_file(err);
  ASSERT_NE(child, pid) << "the run is a process of its own";
  kill(child, SIGKILL);
  EXPECT_EQ(process::status_of(pid), 1);
  EXPECT_NE(read_file(err).find("BIG.TXT: not converted: its run was ended by signal 9"),
            std::string::npos)
      << read_file(err);
  EXPECT_EQ(read_file(work / "SMALL.TXT"), "small\r");

  process::ended again = process::run({work, {"-q", "BIG.TXT"}, no_temp, out, err});
  EXPECT_EQ(again.status, 0) << again.err;
  const std::string left = read_file(work / "BIG.TXT");
  EXPECT_TRUE(left == converted) << "the file is converted, from its original";
  EXPECT_TRUE(read_file(work / "LINK.TXT") == converted);
  // What is left is the killed process's own work directory.
  for (const std::string& name : names_in(records)) EXPECT_EQ(name.rfind("RUN", 0), 0u) << name;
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

// A large file is judged beside its run where every work file the run
// may leave will be its own (TEMP unset, or a TEMP that holds none): a
// file the guard refuses shows and leaves exactly what it does where the
// guard comes first (a TEMP with a work file of an earlier run in it,
// which stays as it was), wherever the fault lies, with keys from a
// terminal or none; a file it passes is converted.
TEST_F(Recovery, ALargeFileJudgedBesideItsRunIsRefusedAsBeforeIt) {
  std::string lines;
  while (lines.size() < (size_t(3) << 20)) lines += "a line of a large file\r\n";
  const struct {
    const char* fault;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"a line feed at its end", lines + "unix\n", "a line feed with no carriage return"},
      {"a NUL in its middle",
       lines.substr(0, lines.size() / 2) + std::string(1, '\0') + lines.substr(lines.size() / 2),
       "a NUL byte"},
      {"text after a byte 26 at its start", "\x1a" + lines, "a byte 26"},
      {"nothing wrong", lines, ""},
  };
  const fs::path own = root / "OWN", first = root / "FIRST";
  for (const fs::path& d : {own, first}) {
    fs::create_directories(d);
    fs::permissions(d, fs::perms::owner_all, fs::perm_options::replace);
  }
  const std::string left = "left by an earlier run\r\n";
  write_file(first / "KORVELT.TMP", left);
  const std::vector<std::string> ways[] = {
      {"TEMP=" + first.string()}, {"TEMP=" + temp.string()}, {"TMPDIR=" + own.string()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    for (bool terminal : {false, true}) {
      SCOPED_TRACE(terminal ? "keys from a terminal" : "no keys");
      std::vector<process::ended> said;
      for (const std::vector<std::string>& environment : ways) {
        SCOPED_TRACE(environment[0]);
        write_file(work / "BIG.TXT", c.bytes);
        fs::path out = root / "stdout", err = root / "stderr";
        process::launch l(work, {"BIG.TXT"}, environment, out, err);
        l.terminal_input = terminal;
        said.push_back(process::run(l));
        EXPECT_EQ(said.back().status, *c.reason ? 1 : 0) << said.back().err;
        EXPECT_NE(said.back().err.find(c.reason), std::string::npos) << said.back().err;
        EXPECT_EQ(read_file(work / "BIG.TXT"), *c.reason ? c.bytes : converted_of(c.bytes));
        if (*c.reason) {
          EXPECT_EQ(said.back().out, said[0].out);
          EXPECT_EQ(said.back().err, said[0].err);
        }
      }
      if (*c.reason) {
        EXPECT_EQ(names_in(first), std::vector<std::string>{"KORVELT.TMP"});
        EXPECT_EQ(read_file(first / "KORVELT.TMP"), left);
      }
      write_file(first / "KORVELT.TMP", left);
      EXPECT_EQ(names_in(temp), std::vector<std::string>{});
      EXPECT_EQ(names_in(own / ("korvelt-" + std::to_string(geteuid()))),
                std::vector<std::string>{});
    }
  }
}

}  // namespace
