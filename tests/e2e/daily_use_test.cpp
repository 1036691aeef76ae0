// The built korvelt as people use it daily: a cause for every file it did
// not convert, files that are not DOS text left alone, names every Linux
// user has, the options of a Linux tool, and no work files after Ctrl-C.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/common/files.h"
#include "tests/common/oops_screen.h"
#include "tests/common/process.h"

namespace fs = std::filesystem;

using test_files::names_in;
using test_files::read_file;
using test_files::write_file;

namespace {

// The run's own files in its work directory, its lock file apart (which
// comes before them and goes after them).
std::vector<std::string> work_files_in(const fs::path& dir) {
  std::vector<std::string> names = names_in(dir);
  const std::string lock = ".korvelt-" + std::to_string(geteuid()) + ".lock";
  names.erase(std::remove(names.begin(), names.end(), lock), names.end());
  return names;
}

const char* const dos_text = "one\r\ntwo\r\n";
const char* const mac_text = "one\rtwo\r";

class DailyUse : public process::Tree {
 protected:
  DailyUse() : Tree("/tmp/KDXXXXXX") {}

  process::ended run(const std::vector<std::string>& arguments,
                     const std::vector<std::string>& environment) {
    fs::path out = root / "stdout", err = root / "stderr";
    process::ended f = process::run({work, arguments, environment, out, err});
    fs::remove(out);
    fs::remove(err);
    return f;
  }
  process::ended run(const std::vector<std::string>& arguments) {
    return run(arguments, {"TEMP=" + temp.string()});
  }
  std::string path(const std::string& name) { return (work / name).string(); }
};

TEST_F(DailyUse, EveryFailureSaysItsOwnCause) {
  const fs::path not_dir = root / "plain";
  const fs::path open_temp = root / "open";
  // A work file's name taken by a directory: the cause names TEMP as the
  // user knows it, not the way the run reached it.
  const fs::path taken = root / "taken";
  struct {
    std::string file;
    std::string temp;
    std::string cause;
  } cases[] = {
      {"A.TXT", (root / "x" / "does-not").string(),
       "TEMP (" + (root / "x" / "does-not").string() + ") does not exist"},
      {"A.TXT", not_dir.string(), "TEMP (" + not_dir.string() + ") is not a directory"},
      {"A.TXT", open_temp.string(),
       "TEMP (" + open_temp.string() + ") is unsafe: " + open_temp.string() +
           " is writable by its group or others, and not sticky"},
      {"A.TXT", taken.string(),
       "could not open the step script in TEMP (" + taken.string() + "): it is a directory"},
      {"RO.TXT", temp.string(), "the file is read-only"},
      {"NOPE.TXT", temp.string(), "no such file"},
      {"SUB", temp.string(), "it is a directory"},
      {"/dev/null", temp.string(), "it is a device"},
      {"GONE.TXT", temp.string(), "it is a link to a file that does not exist"},
      {"LOOP.TXT", temp.string(), "it is a link that leads round in a loop"},
      // The run's own work file, where TEMP names the file's directory.
      {"KORVELT.TXT", work.string(),
       "it is the backup of korvelt's own runs in TEMP (" + work.string() + ")"},
  };
  for (const auto& c : cases) {
    write_file(work / "A.TXT", dos_text);
    write_file(work / "RO.TXT", dos_text);
    write_file(work / "KORVELT.TXT", dos_text);
    fs::permissions(work / "RO.TXT", fs::perms::owner_read | fs::perms::group_read);
    fs::create_directories(work / "SUB");
    if (!fs::is_symlink(work / "GONE.TXT")) fs::create_symlink("NOWHERE.TXT", work / "GONE.TXT");
    if (!fs::is_symlink(work / "LOOP.TXT")) fs::create_symlink("LOOP.TXT", work / "LOOP.TXT");
    write_file(not_dir, "x");
    fs::create_directories(open_temp);
    fs::permissions(open_temp, fs::perms::all);
    fs::create_directories(taken / "KORVELT.BAT");
    // Links followed: where they lead nowhere, the run never starts.
    process::ended f = run({"-L", c.file}, {"TEMP=" + c.temp});
    EXPECT_EQ(f.status, 1) << c.cause;
    std::string shown = c.file[0] == '/' ? c.file : path(c.file);
    EXPECT_EQ(f.err, "korvelt: " + shown + ": not converted: " + c.cause + "\n");
    // The DOS program's own screen is as it always was.
    if (c.cause.rfind("it is a link", 0) == 0)
      EXPECT_EQ(f.out, "") << c.cause;
    else
      EXPECT_NE(f.out.find(oops_screen::unix_start), std::string::npos) << c.cause << "\n" << f.out;
    EXPECT_EQ(read_file(work / "A.TXT"), dos_text);
    EXPECT_EQ(read_file(work / "RO.TXT"), dos_text);
    EXPECT_EQ(read_file(work / "KORVELT.TXT"), dos_text);
    fs::remove(work / "RO.TXT");
  }
}

// What the program's own checks refused, and what the interpreter or DOS
// could not do, told as it happened: the failure the program raised and
// the call that failed, never guessed from what the run left behind.
// A DOS name as the notes show it: each backslash doubled.
std::string shown_dos(const std::string& name) {
  std::string out;
  for (char ch : name) out += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
  return out;
}

TEST_F(DailyUse, TheNameTheDriveAndTheInterpreterSayTheirOwnCause) {
  const std::string long_name = std::string(120, 'n') + ".txt";
  std::string dos_temp = "C:" + temp.string();
  for (char& ch : dos_temp) ch = ch == '/' ? '\\' : char(toupper(static_cast<unsigned char>(ch)));
  struct {
    std::string file;
    std::string comspec;  // "" leaves COMSPEC unset
    std::string shown;    // the file as the note names it
    std::string cause;
  } cases[] = {
      {"nodir/x.txt", "", path("nodir/x.txt"),
       "its directory (" + path("nodir") + ") does not exist"},
      {"b:x", "", "b:x", "DOS has no drive B:"},
      {"two words.txt", "", path("two words.txt"),
       "its DOS name holds a blank, a control byte or a redirection (TWO WORDS.TXT), which the "
       "scripts' lines cannot hold"},
      {long_name, "", path(long_name),
       "its DOS name (" + std::string(120, 'N') +
           ".TXT) and TEMP make the scripts' lines "
           "longer than the 127 "
           "bytes DOS reads of one"},
      {"A.TXT", (root / "none" / "COMMAND.COM").string(), path("A.TXT"),
       "COMSPEC (" + (root / "none" / "COMMAND.COM").string() + ") does not exist"},
      {"A.TXT", "/bin/sh", path("A.TXT"), "COMSPEC (/bin/sh) is not a program DOS can run"},
      // A work file named in DOS form: named as typed, not joined to the
      // working directory.
      {dos_temp + "\\KORVELT.TXT", "", shown_dos(dos_temp + "\\KORVELT.TXT"),
       "it is the backup of korvelt's own runs in TEMP (" + temp.string() + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    write_file(work / "A.TXT", dos_text);
    write_file(temp / "KORVELT.TXT", dos_text);
    std::vector<std::string> environment = {"TEMP=" + temp.string()};
    if (!c.comspec.empty()) environment.push_back("COMSPEC=" + c.comspec);
    process::ended f = run({c.file}, environment);
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.err, "korvelt: " + c.shown + ": not converted: " + c.cause + "\n");
    EXPECT_NE(f.out.find(oops_screen::unix_start), std::string::npos) << f.out;
    EXPECT_EQ(read_file(work / "A.TXT"), dos_text);
    for (const std::string& name : names_in(temp)) fs::remove(temp / name);
  }
}

// A full disk, on a small file system of the test's own: that needs root
// (a mount), so elsewhere the emulated PC's tests of the same causes serve.
TEST_F(DailyUse, NoRoomSaysForWhatAndWhere) {
  const fs::path small = root / "small";
  fs::create_directories(small);
  if (geteuid() != 0 || mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0)
    GTEST_SKIP() << "no small file system can be mounted here";
  auto lines = [](int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += std::string(60, 'y') + "\r\n";
    return text;
  };
  struct {
    int lines;
    bool in_small;  // the file on the small file system, TEMP elsewhere
    std::string cause;
  } cases[] = {
      {3000, false, "no room for the backup in " + small.string()},
      {650, false, "no room for the converted file in " + small.string()},
      // No room for a new file beside it: written in place, as DOS
      // writes it (the converted file is never longer).
      {650, true, ""},
  };
  for (const auto& c : cases) {
    for (const std::string& left : names_in(small)) fs::remove_all(small / left);
    fs::path dir = c.in_small ? small / "d" : work;
    fs::create_directories(dir);
    write_file(dir / "F.TXT", lines(c.lines));
    fs::path out = root / "stdout", err = root / "stderr";
    process::ended f =
        process::run({dir, {"F.TXT"}, {"TEMP=" + (c.in_small ? temp : small).string()}, out, err});
    if (c.cause.empty()) {
      EXPECT_EQ(f.status, 0) << f.err;
      std::string converted = lines(c.lines);
      converted.erase(std::remove(converted.begin(), converted.end(), '\n'), converted.end());
      EXPECT_EQ(read_file(dir / "F.TXT"), converted);
      continue;
    }
    EXPECT_EQ(f.status, 1) << c.cause;
    EXPECT_EQ(f.err, "korvelt: " + (dir / "F.TXT").string() + ": not converted: " + c.cause + "\n");
    EXPECT_EQ(read_file(dir / "F.TXT"), lines(c.lines));
  }
  umount(small.c_str());
}

TEST_F(DailyUse, WhatIsNotDosTextIsLeftAloneUnlessForced) {
  const std::string nul("a\r\nb\0c\r\n", 8);
  const std::string utf32("\xff\xfe\0\0a\0\0\0", 8);
  struct {
    std::string bytes;
    uint64_t offset;
    std::string reason;  // "" when it is DOS text
    std::string forced;  // what -f makes of it ("-" not told here)
  } cases[] = {
      {nul, 4, "a NUL byte", std::string("a\rb\0c\r", 6)},
      {"\xff\xfeo\0n\0\r\0\n\0", 0, "a UTF-16 byte-order mark", "-"},
      {"\xfe\xff\0o\0\r\0\n", 0, "a UTF-16 byte-order mark", "-"},
      {utf32, 0, "a UTF-32 byte-order mark", "-"},
      {"one\ntwo\n", 3, "a line feed with no carriage return before it", "onetwo"},
      {"one\r\ntwo\n", 8, "a line feed with no carriage return before it", "one\rtwo"},
      {"\n", 0, "a line feed with no carriage return before it", ""},
      {"MZ\x90\r\n\x1a\r\nrest", 5, "a byte 26", "MZ\x90\r"},
      {"one\r\ntwo\r\n\x1a", 0, "", "one\rtwo\r"},
      // Padding to a record: byte 26 from the first one to the end.
      {"one\r\n\x1a\x1a\x1a", 0, "", "one\r"},
      {"one\r\n\x1a\x1a\x1ax", 5, "a byte 26", "one\r"},
      {"\x1a\x1a\x1a\r\n", 0, "a byte 26", ""},
      {std::string(131070, 'x') + "\r\n" + std::string(700, '\x1a'), 0, "",
       std::string(131070, 'x') + "\r"},
      {std::string(131070, 'x') + "\r\n" + std::string(700, '\x1a') + '\0', 131072, "a byte 26",
       std::string(131070, 'x') + "\r"},
      {"", 0, "", ""},
      {std::string(70000, 'x') + "\r\n\n", 70002, "a line feed with no carriage return before it",
       std::string(70000, 'x') + "\r"},
      // Across the blocks the check reads: a CR LF split between two is DOS text.
      {std::string(131071, 'x') + "\r\n", 0, "", std::string(131071, 'x') + "\r"},
      {std::string(131072, 'x') + "\n", 131072, "a line feed with no carriage return before it",
       std::string(131072, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason + " at " + std::to_string(c.offset));
    write_file(work / "F.BIN", c.bytes);
    process::ended f = run({"F.BIN"});
    if (c.reason.empty()) {
      EXPECT_EQ(f.status, 0);
      EXPECT_EQ(read_file(work / "F.BIN"), c.forced);
      continue;
    }
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.out, "") << "no run";
    EXPECT_EQ(read_file(work / "F.BIN"), c.bytes);
    const std::string start = "korvelt: " + path("F.BIN") + ": not converted: not DOS text: ";
    EXPECT_EQ(f.err.rfind(start + c.reason, 0), 0u) << f.err;
    EXPECT_NE(f.err.find(" at offset " + std::to_string(c.offset) + ";"), std::string::npos)
        << f.err;
    EXPECT_EQ(run({"-f", "F.BIN"}).status, 0);
    if (c.forced != "-") {
      EXPECT_EQ(read_file(work / "F.BIN"), c.forced);
    }
  }
  EXPECT_EQ(names_in(temp), std::vector<std::string>{});
}

TEST_F(DailyUse, EveryLinuxNameConverts) {
  const std::pair<const char*, const char*> names[] = {
      {".hidden", "HIDDEN~1"},  {".editorconfig", "EDITOR~1"},
      {"nul.txt", "NUL~1.TXT"}, {"aux.c", "AUX~1.C"},
      {"CON", "CON~1"},
  };
  for (const auto& n : names) {
    write_file(work / n.first, dos_text);
    process::ended f = run({n.first});
    EXPECT_EQ(f.status, 0) << n.first << f.err;
    EXPECT_EQ(read_file(work / n.first), mac_text) << n.first;
    EXPECT_NE(f.out.find(std::string("STANDBY: processing ") + n.second + "\n"), std::string::npos)
        << f.out;
  }
  EXPECT_EQ(names_in(temp), std::vector<std::string>{});
}

TEST_F(DailyUse, EmptyAndOddArgumentsFromAScriptAreRefusedOrTakenAsFiles) {
  write_file(work / "A.TXT", dos_text);
  // An empty $f: refused, not the usage screen with status 0.
  process::ended f = run({""});
  EXPECT_EQ(f.status, 2);
  EXPECT_EQ(f.out, "");
  EXPECT_EQ(f.err, "korvelt: an empty argument names no file\n");
  EXPECT_EQ(run({"A.TXT", ""}).status, 2);
  EXPECT_EQ(read_file(work / "A.TXT"), dos_text);
  // After --, "x/?" is a file, and one that is missing says so.
  fs::create_directories(work / "x");
  write_file(work / "x" / "?", dos_text);
  f = run({"--", "x/?"});
  EXPECT_EQ(f.status, 0) << f.out << f.err;
  EXPECT_EQ(read_file(work / "x" / "?"), mac_text);
  f = run({"--", "y/?"});
  EXPECT_EQ(f.status, 1);
  EXPECT_EQ(f.err, "korvelt: " + path("y/?") + ": not converted: no such file\n");
  // Before --, it names the file too; an argument that names none asks for help.
  write_file(work / "x" / "?", dos_text);
  EXPECT_EQ(run({"x/?"}).status, 0);
  EXPECT_EQ(read_file(work / "x" / "?"), mac_text);
  f = run({"y/?"});
  EXPECT_EQ(f.status, 0);
  EXPECT_NE(f.out.find("KORVELT:"), std::string::npos);
}

TEST_F(DailyUse, QuietSaysNothingButTheCause) {
  write_file(work / "A.TXT", dos_text);
  write_file(work / "U.TXT", "unix\n");
  process::ended f = run({"-q", "A.TXT", "U.TXT", "NOPE.TXT"});
  EXPECT_EQ(f.status, 1);
  EXPECT_EQ(f.out, "");
  EXPECT_EQ(read_file(work / "A.TXT"), mac_text);
  EXPECT_EQ(f.err.find("korvelt: A.TXT: converted"), std::string::npos) << f.err;
  EXPECT_NE(f.err.find(path("U.TXT") + ": not converted: not DOS text"), std::string::npos);
  EXPECT_NE(f.err.find(path("NOPE.TXT") + ": not converted: no such file\n"), std::string::npos);
  write_file(work / "A.TXT", dos_text);
  f = run({"--quiet", "A.TXT"});
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.out + f.err, "");
}

TEST_F(DailyUse, NewFileConvertsACopyAndRefusesTheSameFile) {
  write_file(work / "IN.TXT", dos_text);
  process::ended f = run({"-n", "IN.TXT", "out file.txt"});
  EXPECT_EQ(f.status, 0) << f.err;
  EXPECT_EQ(read_file(work / "IN.TXT"), dos_text);
  EXPECT_EQ(read_file(work / "out file.txt"), mac_text);
  // An OUTFILE that is there already is written over, keeping its mode,
  // and the copy of its old bytes goes.
  write_file(work / "OLD.TXT", "old");
  ASSERT_EQ(chmod((work / "OLD.TXT").c_str(), 0640), 0);
  EXPECT_EQ(run({"-qn", "IN.TXT", "OLD.TXT"}).status, 0);
  EXPECT_EQ(read_file(work / "OLD.TXT"), mac_text);
  struct stat old;
  ASSERT_EQ(stat((work / "OLD.TXT").c_str(), &old), 0);
  EXPECT_EQ(old.st_mode & 07777, 0640u);
  EXPECT_EQ(names_in(work), (std::vector<std::string>{"IN.TXT", "OLD.TXT", "out file.txt"}));
  // INFILE by another name: a hard link, a symbolic link, another spelling.
  fs::create_hard_link(work / "IN.TXT", work / "HARD.TXT");
  fs::create_symlink("IN.TXT", work / "SOFT.TXT");
  for (const char* other : {"HARD.TXT", "SOFT.TXT", "./IN.TXT", "../WORK/IN.TXT"}) {
    f = run({"--newfile", "IN.TXT", other});
    EXPECT_EQ(f.status, 2) << other;
    EXPECT_NE(f.err.find("OUTFILE is INFILE"), std::string::npos) << f.err;
    EXPECT_EQ(f.out, "");
    EXPECT_EQ(read_file(work / "IN.TXT"), dos_text) << other;
  }
  // A read-only INFILE (DOS converts no read-only file): OUTFILE is made
  // writable for the conversion, and has INFILE's mode after it.
  write_file(work / "RO.TXT", dos_text);
  fs::permissions(work / "RO.TXT", fs::perms::owner_read | fs::perms::group_read);
  f = run({"-n", "RO.TXT", "RO.MAC"});
  EXPECT_EQ(f.status, 0) << f.err;
  EXPECT_EQ(read_file(work / "RO.MAC"), mac_text);
  EXPECT_EQ(fs::status(work / "RO.MAC").permissions(),
            fs::perms::owner_read | fs::perms::group_read);
  EXPECT_EQ(read_file(work / "RO.TXT"), dos_text);
  // Not DOS text: no OUTFILE is made.
  write_file(work / "U.TXT", "unix\n");
  EXPECT_EQ(run({"-n", "U.TXT", "U2.TXT"}).status, 1);
  EXPECT_FALSE(fs::exists(work / "U2.TXT"));
  EXPECT_EQ(names_in(temp), std::vector<std::string>{});
}

// A run that does not convert leaves an OUTFILE that was there as it was:
// its bytes, its mode, the very file.  A link at OUTFILE's name is not
// followed: it is refused before anything is written, and stays a link.
TEST_F(DailyUse, NewFileNotConvertedKeepsTheOutfileThatWasThere) {
  write_file(root / "plain", "x");
  struct {
    const char* what;
    const char* outfile;
    std::string temp;
    std::string cause;
    bool follow;  // -L
  } cases[] = {
      {"no TEMP", "OUT.TXT", (root / "nope").string(),
       "TEMP (" + (root / "nope").string() + ") does not exist", false},
      {"TEMP a file", "OUT.TXT", (root / "plain").string(),
       "TEMP (" + (root / "plain").string() + ") is not a directory", false},
      {"TEMP a file, through a link with -L", "LINK.TXT", (root / "plain").string(),
       "TEMP (" + (root / "plain").string() + ") is not a directory", true},
      {"a link without -L", "LINK.TXT", temp.string(),
       "it is a symbolic link (-L converts the file it leads to)", false},
  };
  fs::create_symlink("OUT.TXT", work / "LINK.TXT");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(work / "IN.TXT", dos_text);
    write_file(work / "OUT.TXT", "the old content\n");
    ASSERT_EQ(chmod((work / "OUT.TXT").c_str(), 0604), 0);
    struct stat before, after;
    ASSERT_EQ(stat((work / "OUT.TXT").c_str(), &before), 0);
    std::vector<std::string> arguments = {"-n", "IN.TXT", c.outfile};
    if (c.follow) arguments.insert(arguments.begin(), "-L");
    process::ended f = run(arguments, {"TEMP=" + c.temp});
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.err, "korvelt: " + path(c.outfile) + ": not converted: " + c.cause + "\n");
    EXPECT_EQ(read_file(work / "OUT.TXT"), "the old content\n");
    ASSERT_EQ(stat((work / "OUT.TXT").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mode & 07777, 0604u);
    EXPECT_TRUE(fs::is_symlink(work / "LINK.TXT"));
    EXPECT_EQ(read_file(work / "IN.TXT"), dos_text);
    EXPECT_EQ(names_in(work), (std::vector<std::string>{"IN.TXT", "LINK.TXT", "OUT.TXT"}));
  }
  // With -L, a link of the user's is followed: the file it leads to is
  // replaced, and the link stays a link.
  EXPECT_EQ(run({"-qLn", "IN.TXT", "LINK.TXT"}).status, 0);
  EXPECT_TRUE(fs::is_symlink(work / "LINK.TXT"));
  EXPECT_EQ(read_file(work / "OUT.TXT"), mac_text);
  EXPECT_EQ(names_in(work), (std::vector<std::string>{"IN.TXT", "LINK.TXT", "OUT.TXT"}));
}

TEST_F(DailyUse, NewFileWritesIntoNoPipeOrDevice) {
  write_file(work / "IN.TXT", dos_text);
  const fs::path pipe = work / "PIPE";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // With a reader, a named pipe would take INFILE's bytes as a device
  // would; without one, opening it would wait for ever.
  int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  process::ended f = run({"-n", "IN.TXT", "PIPE"});
  char got[16];
  EXPECT_EQ(read(reader, got, sizeof got), 0) << "nothing written into the pipe";
  close(reader);
  EXPECT_EQ(f.status, 1);
  EXPECT_EQ(f.err, "korvelt: " + path("PIPE") + ": not converted: OUTFILE is not a regular file\n");
  EXPECT_EQ(run({"-n", "IN.TXT", "PIPE"}).status, 1);
  EXPECT_EQ(read_file(work / "IN.TXT"), dos_text);
  EXPECT_EQ(names_in(temp), std::vector<std::string>{});
}

// -n's note names the file that stopped it: INFILE for what INFILE is,
// OUTFILE for where OUTFILE cannot go.
TEST_F(DailyUse, NewFileNotesNameTheFileAtFault) {
  write_file(work / "IN.TXT", dos_text);
  write_file(work / "UNIX.TXT", "unix\n");
  const struct {
    std::vector<std::string> arguments;
    std::string named, cause;
  } cases[] = {
      {{"-n", "NONE.TXT", "OUT.TXT"}, "NONE.TXT", "No such file or directory"},
      {{"-n", "UNIX.TXT", "OUT.TXT"}, "UNIX.TXT", "not DOS text: "},
      {{"-n", "IN.TXT", "NODIR/OUT.TXT"}, "NODIR/OUT.TXT", "OUTFILE cannot be written: "},
  };
  for (const auto& c : cases) {
    process::ended f = run(c.arguments);
    EXPECT_EQ(f.status, 1) << c.named;
    EXPECT_EQ(f.err.rfind("korvelt: " + path(c.named) + ": not converted: " + c.cause, 0), 0u)
        << f.err;
  }
  EXPECT_EQ(read_file(work / "IN.TXT"), dos_text);
}

TEST_F(DailyUse, KeepDateKeepsTheModificationTime) {
  write_file(work / "A.TXT", dos_text);
  write_file(work / "B.TXT", dos_text);
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 500}};
  ASSERT_EQ(utimensat(AT_FDCWD, (work / "A.TXT").c_str(), old, 0), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, (work / "B.TXT").c_str(), old, 0), 0);
  EXPECT_EQ(run({"-qk", "A.TXT"}).status, 0);
  EXPECT_EQ(run({"B.TXT"}).status, 0);
  struct stat a, b;
  ASSERT_EQ(stat((work / "A.TXT").c_str(), &a), 0);
  ASSERT_EQ(stat((work / "B.TXT").c_str(), &b), 0);
  EXPECT_EQ(read_file(work / "A.TXT"), mac_text);
  EXPECT_EQ(a.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(a.st_mtim.tv_nsec, 500);
  EXPECT_NE(b.st_mtim.tv_sec, 1000000000) << "without -k the date is the conversion's";
  // With -n, OUTFILE gets INFILE's date.
  EXPECT_EQ(run({"-k", "-n", "B.TXT", "C.TXT"}).status, 0);
  struct stat c;
  ASSERT_EQ(stat((work / "C.TXT").c_str(), &c), 0);
  EXPECT_EQ(c.st_mtim.tv_sec, b.st_mtim.tv_sec);
}

TEST_F(DailyUse, HelpIsALinuxSynopsis) {
  for (const char* option : {"--help", "-h"}) {
    process::ended f = run({option, "A.TXT"});
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.out.find('\r'), std::string::npos) << "Unix line ends";
    EXPECT_EQ(f.out.rfind("Usage: korvelt ", 0), 0u) << f.out;
    for (const char* word : {"-q, --quiet", "-n, --newfile INFILE OUTFILE", "-k, --keep-date",
                             "-f, --force", "-h, --help", "--version", "Exit status:", "  0 ",
                             "  1 ", "  2 ", "128+N", "man korvelt"})
      EXPECT_NE(f.out.find(word), std::string::npos) << word;
    EXPECT_EQ(f.err, "");
  }
  EXPECT_EQ(names_in(temp), std::vector<std::string>{});
}

// Ctrl-C (or a kill) in the middle of a run: the target is whole, the
// run's work files are gone, and standard error says which the file is.
TEST_F(DailyUse, AnInterruptedRunLeavesNothingBehind) {
  std::string big;
  for (int i = 0; i < 400000; ++i) big += "a line of some length for the run\r\n";
  std::string converted = big;
  converted.erase(std::remove(converted.begin(), converted.end(), '\n'), converted.end());
  int interrupted = 0;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    for (bool late : {false, true}) {
      SCOPED_TRACE(std::to_string(signal_number) + (late ? " late" : " early"));
      write_file(work / "BIG.TXT", big);
      fs::path out = root / "stdout", err = root / "stderr";
      pid_t pid = process::start({work, {"BIG.TXT"}, {"TEMP=" + temp.string()}, out, err});
      // Once the backup is being made, the run is well under way; once the
      // file has its converted size, the copy back is done.
      for (int tick = 0; tick < 5000 && work_files_in(temp).empty(); ++tick) usleep(1000);
      if (late) {
        // Stopped at once, so that the signal finds the run still going.
        for (int tick = 0; tick < 200000 && fs::file_size(work / "BIG.TXT") != converted.size();
             ++tick)
          usleep(10);
        kill(pid, SIGSTOP);
      }
      kill(pid, signal_number);
      if (late) kill(pid, SIGCONT);
      int status = process::status_within_a_minute(pid);
      std::string said = read_file(err);
      std::string now = read_file(work / "BIG.TXT");
      EXPECT_TRUE(now == big || now == converted) << "the file is torn";
      EXPECT_EQ(names_in(temp), std::vector<std::string>{});
      EXPECT_EQ(names_in(work), std::vector<std::string>{"BIG.TXT"});
      if (status == 0) continue;  // the run was over before the signal came
      ++interrupted;
      EXPECT_EQ(status, 128 + signal_number);
      const std::string note = "korvelt: " + path("BIG.TXT") + ": interrupted; the file is ";
      EXPECT_EQ(said, note + (now == big ? "as it was\n" : "converted\n"));
    }
  EXPECT_GT(interrupted, 0) << "no signal came while a run was under way";
}

// With TEMP unset, a TMPDIR that cannot serve is named as the user set it.
TEST_F(DailyUse, ARefusedTmpdirIsNamedAsSet) {
  const fs::path open_dir = root / "open";
  fs::create_directories(open_dir / "T");
  fs::permissions(open_dir, fs::perms::all);
  const std::string missing = (root / "missing").string(), under = (open_dir / "T").string();
  struct {
    std::string tmpdir;
    std::string cause;
  } cases[] = {
      {missing, "TMPDIR (" + missing + ") does not exist"},
      {under, "TMPDIR (" + under + ") is unsafe: " + open_dir.string() +
                  " is writable by its group or others, and not sticky"},
  };
  for (const auto& c : cases) {
    write_file(work / "A.TXT", dos_text);
    process::ended f = run({"-q", "A.TXT"}, {"TMPDIR=" + c.tmpdir});
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.err, "korvelt: " + path("A.TXT") + ": not converted: " + c.cause + "\n");
    EXPECT_EQ(read_file(work / "A.TXT"), dos_text);
  }
}

// A signal while korvelt reads a large file through, before its run: the
// note comes all the same.
TEST_F(DailyUse, ASignalBeforeTheRunSaysTheFileIsAsItWas) {
  std::string big;
  for (int i = 0; i < 1500000; ++i) big += "a line of some length for the run\r\n";
  write_file(work / "BIG.TXT", big);
  int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, (work / "BIG.TXT").c_str(), IN_ACCESS), 0);
  fs::path out = root / "stdout", err = root / "stderr";
  pid_t pid = process::start({work, {"-q", "BIG.TXT"}, {"TEMP=" + temp.string()}, out, err});
  // Its first read is the check that it is DOS text.
  char event[sizeof(struct inotify_event) + 256];
  ASSERT_GT(read(watch, event, sizeof event), 0);
  kill(pid, SIGSTOP);
  close(watch);
  kill(pid, SIGTERM);
  kill(pid, SIGCONT);
  EXPECT_EQ(process::status_within_a_minute(pid), 128 + SIGTERM);
  EXPECT_EQ(read_file(work / "BIG.TXT"), big);
  EXPECT_EQ(read_file(err),
            "korvelt: " + path("BIG.TXT") + ": interrupted; the file is as it was\n");
  EXPECT_EQ(names_in(temp), std::vector<std::string>{});
}

// A signal after the run's last step, while korvelt lets go of the file
// (closing a large file's old copy takes a while): the note still comes.
TEST_F(DailyUse, ASignalAsTheRunEndsStillSaysTheFileIsConverted) {
  std::string big;
  for (int i = 0; i < 1500000; ++i) big += "a line of some length for the run\r\n";
  std::string converted = big;
  converted.erase(std::remove(converted.begin(), converted.end(), '\n'), converted.end());
  int interrupted = 0;
  // The signal comes a little later each time, so that some come after
  // the program's last step and before korvelt has let go.
  for (int delay = 0; delay < 16000; delay += 2000) {
    write_file(work / "BIG.TXT", big);
    fs::path out = root / "stdout", err = root / "stderr";
    pid_t pid = process::start({work, {"-q", "BIG.TXT"}, {"TEMP=" + temp.string()}, out, err});
    // The work directory fills, and empties again as the run ends.
    bool filled = false;
    for (int tick = 0; tick < 600000; ++tick) {
      bool empty = work_files_in(temp).empty();
      if (filled && empty) break;
      filled = filled || !empty;
      usleep(50);
    }
    usleep(useconds_t(delay));
    kill(pid, SIGTERM);
    int status = process::status_within_a_minute(pid);
    EXPECT_EQ(read_file(work / "BIG.TXT"), converted);
    if (status == 0) continue;
    ++interrupted;
    EXPECT_EQ(status, 128 + SIGTERM);
    EXPECT_EQ(read_file(err),
              "korvelt: " + path("BIG.TXT") + ": interrupted; the file is converted\n");
  }
  EXPECT_GT(interrupted, 0) << "every run was over before the signal came";
}

// Another program writes the file while it is converted: the run keeps
// its bytes and says why it did not convert, whatever call failed after.
TEST_F(DailyUse, AFileChangedDuringTheRunIsLeftAsTheOtherMadeIt) {
  std::string big;
  for (int i = 0; i < 400000; ++i) big += "a line of some length for the run\r\n";
  for (bool by_rename : {false, true}) {
    SCOPED_TRACE(by_rename ? "saved anew" : "appended to");
    write_file(work / "BIG.TXT", big);
    fs::path out = root / "stdout", err = root / "stderr";
    pid_t pid = process::start({work, {"-q", "BIG.TXT"}, {"TEMP=" + temp.string()}, out, err});
    for (int tick = 0; tick < 200000 && !fs::exists(temp / "KORVELT.TMP"); ++tick) usleep(10);
    kill(pid, SIGSTOP);
    std::string edited = big + "one more\r\n";
    if (by_rename) {
      write_file(work / "NEW.TXT", "edited\r\n");
      fs::rename(work / "NEW.TXT", work / "BIG.TXT");
      edited = "edited\r\n";
    } else {
      FILE* f = fopen((work / "BIG.TXT").c_str(), "ab");
      ASSERT_NE(f, nullptr);
      fputs("one more\r\n", f);
      fclose(f);
    }
    kill(pid, SIGCONT);
    EXPECT_EQ(process::status_within_a_minute(pid), 1);
    EXPECT_EQ(read_file(work / "BIG.TXT"), edited);
    EXPECT_EQ(read_file(err), "korvelt: " + path("BIG.TXT") +
                                  ": not converted: it changed while it was converted (another "
                                  "program wrote to it); it is left as that program made it\n");
    for (const std::string& name : names_in(temp)) fs::remove(temp / name);
  }
}

// With -n, the OUTFILE an interrupted run made goes with its work files;
// one that was there keeps its old bytes.
TEST_F(DailyUse, AnInterruptedNewFileLeavesTheOutfileAsItWas) {
  std::string big;
  for (int i = 0; i < 400000; ++i) big += "a line of some length for the run\r\n";
  std::string converted = big;
  converted.erase(std::remove(converted.begin(), converted.end(), '\n'), converted.end());
  const std::string old = "the old content\n";
  int interrupted = 0;
  for (bool was_there : {false, true})
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      SCOPED_TRACE(std::to_string(signal_number) + (was_there ? " over a file" : " new"));
      write_file(work / "IN.TXT", big);
      fs::remove(work / "OUT.TXT");
      if (was_there) write_file(work / "OUT.TXT", old);
      fs::path out = root / "stdout", err = root / "stderr";
      pid_t pid =
          process::start({work, {"-n", "IN.TXT", "OUT.TXT"}, {"TEMP=" + temp.string()}, out, err});
      for (int tick = 0; tick < 5000 && work_files_in(temp).empty(); ++tick) usleep(1000);
      kill(pid, signal_number);
      int status = process::status_within_a_minute(pid);
      EXPECT_EQ(read_file(work / "IN.TXT"), big);
      EXPECT_EQ(names_in(temp), std::vector<std::string>{});
      if (status == 0) continue;
      ++interrupted;
      EXPECT_EQ(status, 128 + signal_number);
      const std::string said = read_file(err);
      if (said == "korvelt: " + path("OUT.TXT") + ": interrupted; the file is converted\n") {
        EXPECT_EQ(read_file(work / "OUT.TXT"), converted);
      } else {
        EXPECT_EQ(said, "korvelt: " + path("OUT.TXT") +
                            (was_there ? ": interrupted; the file is as it was\n"
                                       : ": interrupted; not written\n"));
        if (was_there)
          EXPECT_EQ(read_file(work / "OUT.TXT"), old);
        else
          EXPECT_FALSE(fs::exists(work / "OUT.TXT"));
      }
      EXPECT_EQ(names_in(work), was_there ? (std::vector<std::string>{"IN.TXT", "OUT.TXT"})
                                : said.find("converted") != std::string::npos
                                    ? (std::vector<std::string>{"IN.TXT", "OUT.TXT"})
                                    : std::vector<std::string>{"IN.TXT"});
    }
  EXPECT_GT(interrupted, 0) << "no signal came while a run was under way";
}

// A run killed outright leaves OUTFILE as it was, and its new file
// beside it (.OUT.TXT.korvelt-PID-N.new), which the next -n run to OUTFILE
// removes once that process is gone; one of a process still there stays.
TEST_F(DailyUse, AKilledNewFileLeavesOutfileAsItWasAndTheNextRunClearsItsNewFile) {
  std::string big;
  for (int i = 0; i < 400000; ++i) big += "a line of some length for the run\r\n";
  write_file(work / "IN.TXT", big);
  write_file(work / "OUT.TXT", "the old content\n");
  fs::path out = root / "stdout", err = root / "stderr";
  pid_t pid =
      process::start({work, {"-n", "IN.TXT", "OUT.TXT"}, {"TEMP=" + temp.string()}, out, err});
  for (int tick = 0; tick < 5000 && work_files_in(temp).empty(); ++tick) usleep(1000);
  kill(pid, SIGKILL);
  ASSERT_EQ(process::status_within_a_minute(pid), 128 + SIGKILL);
  EXPECT_EQ(read_file(work / "OUT.TXT"), "the old content\n");
  const std::string stem = ".OUT.TXT.korvelt-" + std::to_string(pid) + "-";
  std::vector<std::string> left = names_in(work);
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(left[0].compare(0, stem.size(), stem), 0) << left[0];
  const std::string alive = ".OUT.TXT.korvelt-" + std::to_string(getpid()) + "-1.new";
  write_file(work / alive, "still being written");
  fs::remove_all(temp);
  fs::create_directories(temp);
  fs::permissions(temp, fs::perms::owner_all);
  write_file(work / "IN.TXT", dos_text);
  EXPECT_EQ(run({"-qn", "IN.TXT", "OUT.TXT"}).status, 0);
  EXPECT_EQ(read_file(work / "OUT.TXT"), mac_text);
  EXPECT_EQ(names_in(work), (std::vector<std::string>{alive, "IN.TXT", "OUT.TXT"}));
}

// Without TEMP the files of one call are converted side by side, each
// in a process of its own; what the user reads is what one run after the
// other gives: each file's screen, cause and the summary, in the order of
// the files, whether standard output and error are one file or two.  A
// file named twice (by another case too) is converted once, then judged
// as it is then; an -n pair whose INFILE is an earlier OUTFILE reads it
// converted.
TEST_F(DailyUse, FilesSideBySideSayWhatOneAtATimeSays) {
  const std::vector<std::string> files = {
      "A.TXT", "B.TXT", "UNIX.TXT", "ABSENT.TXT", "a long name.txt", "-n",    "B.TXT",
      "N.TXT", "a.txt", "C.TXT",    "-n",         "N.TXT",           "M.TXT", "BIN.TXT"};
  auto lay_out = [this] {
    for (const std::string& name : names_in(work)) fs::remove(work / name);
    for (const char* name : {"A.TXT", "B.TXT", "a long name.txt", "C.TXT"})
      write_file(work / name, dos_text);
    write_file(work / "UNIX.TXT", "one\ntwo\n");
    write_file(work / "BIN.TXT", std::string("MZ\0\1", 4));
  };
  // The work directories' names differ from process to process: RUN1,
  // RUN2 and so on.
  auto same_names = [](std::string text) {
    for (size_t at = text.find("\\RUN"); at != std::string::npos; at = text.find("\\RUN", at + 1)) {
      size_t digits = text.find_first_not_of("0123456789", at + 4);
      if (digits != std::string::npos) text.replace(at + 4, digits - at - 4, "_");
    }
    return text;
  };
  const std::vector<std::string> environment = {"TMPDIR=" + temp.string()};
  for (bool one_stream : {false, true}) {
    SCOPED_TRACE(one_stream ? "one stream" : "two streams");
    fs::path out = root / "stdout", err = one_stream ? out : root / "stderr";
    std::vector<std::string> said;
    std::vector<std::map<std::string, std::string>> left;
    for (const char* at_once : {"1", "4"}) {
      lay_out();
      std::vector<std::string> arguments = {"-j", at_once};
      arguments.insert(arguments.end(), files.begin(), files.end());
      process::ended e = process::run({work, arguments, environment, out, err});
      EXPECT_EQ(e.status, 1) << e.err;
      said.push_back(same_names(e.out) + "\n--\n" + (one_stream ? "" : same_names(e.err)));
      std::map<std::string, std::string> bytes;
      for (const std::string& name : names_in(work)) bytes[name] = read_file(work / name);
      left.push_back(bytes);
    }
    EXPECT_EQ(said[1], said[0]);
    EXPECT_EQ(left[1], left[0]);
    EXPECT_EQ(left[1]["M.TXT"], mac_text) << "INFILE read once converted";
    EXPECT_NE(said[1].find("korvelt: BIN.TXT: not converted\n"), std::string::npos) << said[1];
    EXPECT_NE(said[1].find("Original file C.TXT has been modified."), std::string::npos) << said[1];
  }
}

}  // namespace
