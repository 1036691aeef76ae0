// The built korvelt program, run as a user would run it: in a directory of
// its own, with standard output redirected to a file so that the console
// text can be read back, and TEMP set for each test.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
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

struct finished {
  int exit_code;
  std::string console;
};

// Starts korvelt in dir with the arguments and exactly this environment.
pid_t start(const fs::path& dir, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment, const fs::path& console_file) {
  return process::start({dir, arguments, environment, console_file});
}

finished wait_for(pid_t pid, const fs::path& console_file) {
  return {process::status_of(pid), read_file(console_file)};
}

// The DOS form of a host directory whose every name is already 8.3.
std::string dos_form(const fs::path& p) {
  std::string s = "C:" + p.string();
  std::replace(s.begin(), s.end(), '/', '\\');
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

const char* const oops = oops_screen::unix_start;

// An 8.3 name of its own, so that the DOS form of every path is known.
class Korvelt : public process::Tree {
 protected:
  Korvelt() : Tree("/tmp/KVXXXXXX") {}

  finished run(const std::vector<std::string>& arguments, std::optional<std::string> temp_value) {
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin"};
    if (temp_value) environment.push_back("TEMP=" + *temp_value);
    for (const std::string& e : extra_environment) environment.push_back(e);
    fs::path console = root / "console.txt";
    return wait_for(start(work, arguments, environment, console), console);
  }
  finished run(const std::vector<std::string>& arguments) { return run(arguments, temp.string()); }

  std::vector<std::string> extra_environment;
};

TEST_F(Korvelt, ConvertsACrLfFileInPlace) {
  write_file(work / "NOTES.TXT", "Dear reader,\r\nthis is line two.\r\n\r\nEnd\r\n");
  finished f = run({"notes.txt"});
  EXPECT_EQ(f.exit_code, 0);
  EXPECT_EQ(read_file(work / "NOTES.TXT"), "Dear reader,\rthis is line two.\r\rEnd\r");
  EXPECT_TRUE(names_in(temp).empty());
  const std::string prefix = dos_form(temp) + "\\";
  EXPECT_NE(f.console.find("Backup file " + prefix + "KORVELT.TXT has been created.\n"),
            std::string::npos)
      << f.console;
  EXPECT_NE(f.console.find("STANDBY: processing NOTES.TXT\n"), std::string::npos);
  EXPECT_NE(f.console.find("Original file NOTES.TXT has been modified.\n"), std::string::npos);
  EXPECT_NE(f.console.find("Backup file has been deleted. UNDELETE if needed.\n"),
            std::string::npos);
  EXPECT_EQ(f.console.find("OOPS"), std::string::npos);
}

// Runs korvelt on BIG.TXT and makes the work copy read-only as soon as the
// tool makes the replace script (the second script file), before the
// script copies the work copy back; true when that came before the
// script's DEL.
bool run_making_the_copy_read_only(const fs::path& work, const fs::path& temp,
                                   const fs::path& console, const fs::path& errors, int* status) {
  int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, temp.c_str(), IN_CREATE) < 0) return false;
  pid_t pid = process::start(
      {work, {"big.txt"}, {"PATH=/usr/bin:/bin", "TEMP=" + temp.string()}, console, errors});
  bool caught = false;
  int scripts = 0;
  alignas(inotify_event) char events[4096];
  pollfd waiting = {watch, POLLIN, 0};
  while (!caught && scripts < 2 && poll(&waiting, 1, 20000) > 0) {
    ssize_t n = read(watch, events, sizeof events);
    if (n <= 0) break;
    for (char* at = events; at < events + n;) {
      const inotify_event* e = reinterpret_cast<const inotify_event*>(at);
      if (e->len && std::string(e->name) == "KORVELT.BAT" && ++scripts == 2)
        caught = chmod((temp / "KORVELT.TMP").c_str(), 0400) == 0;
      at += sizeof(inotify_event) + e->len;
    }
  }
  close(watch);
  *status = process::status_of(pid);
  return caught;
}

// A work copy that neither the replace script's DEL nor the tool can
// remove: the file is converted all the same, the run counts as converted,
// and standard error names the copy.
TEST_F(Korvelt, AWorkCopyThatCannotBeRemovedIsNamedAndTheRunCountsAsConverted) {
  std::string line = "a line of text, long enough to take the copy a moment\r\n";
  std::string before, after;
  for (int i = 0; i < 400000; ++i) before += line;
  for (char c : before)
    if (c != '\n') after += c;
  fs::path console = root / "console.txt", errors = root / "errors.txt";
  bool caught = false;
  int status = -1;
  // The DEL may come first on a busy machine: the run is then tried again.
  for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
    write_file(work / "BIG.TXT", before);
    for (const std::string& left : names_in(temp)) fs::remove(temp / left);
    caught = run_making_the_copy_read_only(work, temp, console, errors, &status);
  }
  ASSERT_TRUE(caught) << "the work copy was gone each time before it could be made read-only";
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(read_file(work / "BIG.TXT") == after);
  EXPECT_EQ(names_in(temp), std::vector<std::string>{"KORVELT.TMP"});
  EXPECT_EQ(read_file(errors), "korvelt: " + (work / "big.txt").string() + ": converted, but " +
                                   (temp / "KORVELT.TMP").string() +
                                   " could not be removed: the file is read-only\n");
  EXPECT_EQ(read_file(console).find("OOPS"), std::string::npos);
}

// Forced: without -f such a file is no DOS text, and left as it is.
TEST_F(Korvelt, AByte26InTheMiddleEndsTheFile) {
  write_file(work / "HALF.TXT", std::string("kept\r\n\x1a"
                                            "dropped\r\n"));
  finished f = run({"-f", "HALF.TXT"});
  EXPECT_EQ(f.exit_code, 0);
  EXPECT_EQ(read_file(work / "HALF.TXT"), "kept\r");
  EXPECT_TRUE(names_in(temp).empty());
}

// The private work directory that a run without TEMP uses in the user's
// cache directory, with a stale backup planted in it: each process works
// in a directory of its own below it (RUN1 while no other runs), which goes
// when the run is done, and what was there is left alone.
fs::path private_work_directory_with_stale_backup(const fs::path& cache) {
  fs::create_directories(cache);
  fs::path dir = cache / "korvelt";
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  write_file(dir / "KORVELT.TXT", "stale\r\n");
  return dir;
}

// Whether the run's screen says its backup was made in the first
// process's own directory below the one DOS names dos_dir.
bool backup_made_below(const std::string& console, const std::string& dos_dir) {
  return console.find("Backup file " + dos_dir + "\\RUN1\\KORVELT.TXT has been created.") !=
         std::string::npos;
}

void expect_work_files_went_to(const finished& f, const fs::path& dir) {
  EXPECT_TRUE(backup_made_below(f.console, dos_form(dir))) << f.console;
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"KORVELT.TXT"})
      << "the run's own directory is still in " << dir;
  EXPECT_EQ(read_file(dir / "KORVELT.TXT"), "stale\r\n");
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(Korvelt, WithoutTempAPrivateWorkDirectoryInTheCacheIsUsed) {
  write_file(work / "A.TXT", "a\r\nb\r\n");
  fs::path cache = root / "CACHE";
  fs::path dir = private_work_directory_with_stale_backup(cache);
  extra_environment = {"XDG_CACHE_HOME=" + cache.string()};
  finished f = run({"a.txt"}, std::nullopt);
  EXPECT_EQ(f.exit_code, 0);
  EXPECT_EQ(read_file(work / "A.TXT"), "a\rb\r");
  EXPECT_NE(f.console.find("has been modified."), std::string::npos) << f.console;
  EXPECT_EQ(names_in(work), std::vector<std::string>{"A.TXT"});
  expect_work_files_went_to(f, dir);
  // Without XDG_CACHE_HOME, the one in the home's .cache, made there.
  fs::path home = root / "HOME";
  fs::create_directories(home);
  write_file(work / "A.TXT", "a\r\nb\r\n");
  extra_environment = {"HOME=" + home.string()};
  f = run({"a.txt"}, std::nullopt);
  EXPECT_EQ(f.exit_code, 0) << f.console;
  EXPECT_EQ(read_file(work / "A.TXT"), "a\rb\r");
  EXPECT_TRUE(backup_made_below(f.console, dos_form(home) + "\\CACHE~1\\KORVELT")) << f.console;
}

// With TEMP unset, TMPDIR holds a private directory of the user's.  One
// that someone else made there first (open to all) is neither used nor in
// the way: the run makes a fresh one, and removes it once empty.
TEST_F(Korvelt, WithoutTempAPrivateDirectoryInTmpdirIsUsedAndCannotBeTaken) {
  fs::path tmpdir = root / "TMPD";
  fs::path taken = tmpdir / ("korvelt-" + std::to_string(geteuid()));
  fs::create_directories(tmpdir);
  extra_environment = {"TMPDIR=" + tmpdir.string()};
  write_file(work / "A.TXT", "a\r\nb\r\n");
  finished f = run({"a.txt"}, std::nullopt);
  EXPECT_EQ(f.exit_code, 0) << f.console;
  EXPECT_EQ(read_file(work / "A.TXT"), "a\rb\r");
  EXPECT_TRUE(backup_made_below(f.console, dos_form(tmpdir) + "\\KORVEL~1")) << f.console;
  EXPECT_TRUE(names_in(taken).empty());

  fs::remove_all(taken);
  fs::create_directories(taken);
  chmod(taken.c_str(), 0777);
  write_file(taken / "KORVELT.BAT", "@echo planted\r\n");
  write_file(work / "A.TXT", "a\r\nb\r\n");
  f = run({"a.txt"}, std::nullopt);
  EXPECT_EQ(f.exit_code, 0) << f.console;
  EXPECT_EQ(read_file(work / "A.TXT"), "a\rb\r");
  EXPECT_EQ(f.console.find("planted"), std::string::npos) << f.console;
  EXPECT_EQ(names_in(taken), std::vector<std::string>{"KORVELT.BAT"});
  EXPECT_EQ(names_in(tmpdir), std::vector<std::string>{taken.filename().string()})
      << "the fresh directory is gone";
}

TEST_F(Korvelt, ALowerCaseTempEntryIsNotTheWorkDirectory) {
  write_file(work / "A.TXT", "a\r\nb\r\n");
  fs::path lower = root / "LOWER";
  fs::create_directories(lower);
  fs::path cache = root / "CACHE";
  fs::path dir = private_work_directory_with_stale_backup(cache);
  extra_environment = {"temp=" + lower.string(), "XDG_CACHE_HOME=" + cache.string()};
  finished f = run({"a.txt"}, std::nullopt);
  EXPECT_EQ(f.exit_code, 0);
  EXPECT_EQ(read_file(work / "A.TXT"), "a\rb\r");
  EXPECT_EQ(f.console.find(dos_form(lower)), std::string::npos) << f.console;
  EXPECT_TRUE(names_in(lower).empty());
  expect_work_files_went_to(f, dir);
}

TEST_F(Korvelt, TempNamingAMissingDirectoryFailsBeforeAnyScriptRuns) {
  write_file(work / "A.TXT", "a\r\n");
  finished f = run({"a.txt"}, (root / "NOSUCH").string());
  EXPECT_EQ(f.exit_code, 1);
  EXPECT_EQ(f.console, oops_screen::bytes("A.TXT", dos_form(root / "NOSUCH") + "\\", "\n"));
  EXPECT_EQ(read_file(work / "A.TXT"), "a\r\n");
  EXPECT_FALSE(fs::exists(root / "NOSUCH"));
}

// Every file of the working and the work directory, with its bytes; a
// directory shows as "<dir>".
std::map<std::string, std::string> contents(const fs::path& root_dir) {
  std::map<std::string, std::string> all;
  for (const char* dir : {"WORK", "TEMP"})
    for (const auto& e : fs::directory_iterator(root_dir / dir)) {
      std::string key = std::string(dir) + "/" + e.path().filename().string();
      all[key] = e.is_directory() ? "<dir>" : read_file(e.path());
    }
  return all;
}

// Names and work directories that once made a run touch another file than
// the one named, or claim a change it had not made: each run converts the
// file the tool opens, or changes nothing, shows the failure screen at
// once and exits 1.
TEST_F(Korvelt, HostileNamesConvertTheFileNamedOrChangeNothing) {
  const std::string crlf = "one\r\ntwo\r\n", cr = "one\rtwo\r";
  const std::string temp_dos = dos_form(temp) + "\\";
  struct hostile {
    const char* what;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> before, after;
    bool read_only;     // WORK/RO.TXT loses its write bits
    std::string shown;  // the target in the failure screen; "" for a conversion
  } cases[] = {
      {"a line feed in the name",
       {"a.txt\ndel victim.txt"},
       {{"WORK/A.TXT", crlf}, {"WORK/VICTIM.TXT", "keep"}},
       {{"WORK/A.TXT", crlf}, {"WORK/VICTIM.TXT", "keep"}},
       false,
       // Redirected, the console writes a line feed as CR LF.
       "A.TXT\r\nDEL VICTIM.TXT"},
      {"nine letters without a dot",
       {"abcdefghijk"},
       {{"WORK/ABCDEFGH.IJK", crlf}, {"WORK/ABCDEFGH", "third"}},
       {{"WORK/ABCDEFGH.IJK", cr}, {"WORK/ABCDEFGH", "third"}},
       false,
       ""},
      {"nine letters before a dot",
       {"abcdefghi.txt"},
       {{"WORK/ABCDEFGHI.TXT", crlf}, {"WORK/ABCDEFGH.TXT", "eight"}},
       {{"WORK/ABCDEFGHI.TXT", crlf}, {"WORK/ABCDEFGH.TXT", "eight"}},
       false,
       "ABCDEFGHI.TXT"},
      {"a bystander KORVELT.T* in TEMP",
       {"a.txt"},
       {{"WORK/A.TXT", crlf}, {"TEMP/KORVELT.TEX", "a user's \\TeX"}},
       {{"WORK/A.TXT", cr}, {"TEMP/KORVELT.TEX", "a user's \\TeX"}},
       false,
       ""},
      {"the backup itself as target",
       {temp_dos + "KORVELT.TXT"},
       {{"TEMP/KORVELT.TXT", crlf}},
       {{"TEMP/KORVELT.TXT", crlf}},
       false,
       temp_dos + "KORVELT.TXT"},
      {"the converted file as target",
       {temp_dos + "korvelt.tmp"},
       {{"TEMP/KORVELT.TMP", crlf}},
       {{"TEMP/KORVELT.TMP", crlf}},
       false,
       temp_dos + "KORVELT.TMP"},
      // Through a link the target is a work file by a name the tool
      // cannot tell from another file's.
      {"the backup through a linked directory",
       {"ln/korvelt.txt"},
       {{"WORK/LN", "<link>../TEMP"}, {"TEMP/KORVELT.TXT", crlf}},
       {{"WORK/LN", "<dir>"}, {"TEMP/KORVELT.TXT", crlf}},
       false,
       "LN/KORVELT.TXT"},
      {"the script through a linked directory",
       {"ln/korvelt.bat"},
       {{"WORK/LN", "<link>../TEMP"}, {"TEMP/KORVELT.BAT", crlf}},
       {{"WORK/LN", "<dir>"}, {"TEMP/KORVELT.BAT", crlf}},
       false,
       "LN/KORVELT.BAT"},
      // Followed, it is the work file by its own name.
      {"a link to the converted file",
       {"-L", "a.txt"},
       {{"WORK/A.TXT", "<link>../TEMP/KORVELT.TMP"}, {"TEMP/KORVELT.TMP", crlf}},
       {{"WORK/A.TXT", crlf}, {"TEMP/KORVELT.TMP", crlf}},
       false,
       temp_dos + "KORVELT.TMP"},
      {"a missing target", {"absent.txt"}, {}, {}, false, "ABSENT.TXT"},
      {"a read-only target",
       {"ro.txt"},
       {{"WORK/RO.TXT", crlf}},
       {{"WORK/RO.TXT", crlf}},
       true,
       "RO.TXT"},
      {"a device", {"nul.txt"}, {}, {}, false, "NUL.TXT"},
      // A file of the kernel's that its owner may write: its size is 0.
      // In DOS form, so that the run's own process is named.
      {"a kernel file", {"C:\\PROC\\SELF\\COMM"}, {}, {}, false, "C:\\PROC\\SELF\\COMM"},
      {"a directory", {"sub"}, {{"WORK/SUB", "<dir>"}}, {{"WORK/SUB", "<dir>"}}, false, "SUB"},
      {"several words in one argument",
       {"two words.txt"},
       {{"WORK/TWO", crlf}, {"WORK/WORDS.TXT", crlf}},
       {{"WORK/TWO", crlf}, {"WORK/WORDS.TXT", crlf}},
       false,
       "TWO WORDS.TXT"},
  };
  for (const hostile& c : cases) {
    for (const auto& dir : {work, temp}) {
      test_files::remove_tree(dir);
      fs::create_directories(dir);
    }
    for (const auto& [name, bytes] : c.before) {
      if (bytes == "<dir>")
        fs::create_directories(root / name);
      else if (bytes.rfind("<link>", 0) == 0)
        fs::create_symlink(bytes.substr(6), root / name);
      else
        write_file(root / name, bytes);
    }
    if (c.read_only) fs::permissions(work / "RO.TXT", fs::perms::owner_read);
    finished f = run(c.arguments);
    EXPECT_EQ(contents(root), c.after) << c.what;
    if (c.shown.empty()) {
      EXPECT_EQ(f.exit_code, 0) << c.what;
      EXPECT_EQ(f.console.find("OOPS"), std::string::npos) << c.what << ": " << f.console;
    } else {
      EXPECT_EQ(f.exit_code, 1) << c.what;
      // A run that made its backup has shown the backup script's lines.
      bool backed_up = c.after.count("TEMP/KORVELT.TXT") && !c.before.count("TEMP/KORVELT.TXT");
      // A line feed in the name reaches a Unix file as LF alone.
      std::string unix_shown = c.shown;
      for (size_t at; (at = unix_shown.find("\r\n")) != std::string::npos;) unix_shown.erase(at, 1);
      std::string backup_lines = "Backup file " + temp_dos +
                                 "KORVELT.TXT has been created.\nSTANDBY: processing " +
                                 unix_shown + "\n";
      EXPECT_EQ(f.console,
                (backed_up ? backup_lines : "") + oops_screen::bytes(unix_shown, temp_dos, "\n"))
          << c.what;
    }
  }
}

TEST_F(Korvelt, ATempTooDeepForDosIsShownOnADriveOfItsOwn) {
  // On C: its work files would take lines of 126 characters and more.
  fs::path deep = temp;
  std::string dos = dos_form(temp);
  while (dos.size() < 126 - 1 - 11) {
    deep /= "DDDDDDDD";
    dos += "\\DDDDDDDD";
  }
  fs::create_directories(deep);
  write_file(work / "A.TXT", "a\r\n");
  finished f = run({"a.txt"}, deep.string());
  EXPECT_EQ(f.exit_code, 0);
  EXPECT_NE(f.console.find("Backup file T:\\DDDDDDDD\\KORVELT.TXT has been created.\n"),
            std::string::npos)
      << f.console;
  EXPECT_EQ(f.console.find("OOPS"), std::string::npos);
  EXPECT_TRUE(names_in(deep).empty());
  EXPECT_EQ(read_file(work / "A.TXT"), "a\r");
}

// TEMP in DOS form is DOS's to read, with "/" as "\": each spelling leads
// to the same work directory, and a failed run's cause is the file's.
TEST_F(Korvelt, ATempInDosFormConvertsWhateverItsSeparators) {
  const std::string back = dos_form(temp);
  std::string slashes = back;
  std::replace(slashes.begin(), slashes.end(), '\\', '/');
  std::string mixed = back;
  for (size_t i = 0; i < mixed.size(); ++i)
    if (mixed[i] == '\\' && i % 2 == 0) mixed[i] = '/';
  for (const std::string& value : {back, slashes, slashes + "/", mixed, "c" + slashes.substr(1)}) {
    SCOPED_TRACE(value);
    write_file(work / "A.TXT", "a\r\nb\r\n");
    finished f = run({"a.txt"}, value);
    EXPECT_EQ(f.exit_code, 0) << f.console;
    EXPECT_EQ(read_file(work / "A.TXT"), "a\rb\r");
    EXPECT_NE(f.console.find("Backup file " + value + "\\KORVELT.TXT has been created.\n"),
              std::string::npos)
        << f.console;
    EXPECT_TRUE(names_in(temp).empty());

    fs::path errors = root / "errors.txt";
    process::ended e = process::run({work,
                                     {"absent.txt"},
                                     {"PATH=/usr/bin:/bin", "TEMP=" + value},
                                     root / "console.txt",
                                     errors});
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.err,
              "korvelt: " + (work / "absent.txt").string() + ": not converted: no such file\n");
  }
}

TEST_F(Korvelt, RedirectionBytesInTheNameAreRefusedAndPercentSurvives) {
  write_file(work / "A.TXT", "a\r\n");
  finished f = run({"a.txt<b"});
  EXPECT_EQ(f.exit_code, 1);
  EXPECT_EQ(f.console.rfind(oops, 0), 0u) << f.console;
  EXPECT_TRUE(names_in(temp).empty());
  EXPECT_EQ(read_file(work / "A.TXT"), "a\r\n");

  write_file(work / "50%OFF.TXT", "half\r\nprice\r\n");
  f = run({"50%off.txt"});
  EXPECT_EQ(f.exit_code, 0);
  EXPECT_EQ(read_file(work / "50%OFF.TXT"), "half\rprice\r");
  EXPECT_NE(f.console.find("Original file 50%OFF.TXT has been modified.\n"), std::string::npos)
      << f.console;
  EXPECT_TRUE(names_in(temp).empty());
}

TEST_F(Korvelt, EightRunsSharingOneTempAllConvert) {
  std::vector<pid_t> pids;
  std::vector<fs::path> consoles;
  for (int i = 0; i < 8; ++i) {
    std::string body;
    for (int line = 0; line < 2000; ++line) body += "file " + std::to_string(i) + " line\r\n";
    write_file(work / ("F" + std::to_string(i) + ".TXT"), body);
  }
  for (int i = 0; i < 8; ++i) {
    consoles.push_back(root / ("console" + std::to_string(i) + ".txt"));
    pids.push_back(start(work, {"f" + std::to_string(i) + ".txt"},
                         {"PATH=/usr/bin:/bin", "TEMP=" + temp.string()}, consoles.back()));
  }
  for (size_t i = 0; i < 8; ++i) {
    finished f = wait_for(pids[i], consoles[i]);
    EXPECT_EQ(f.exit_code, 0);
    EXPECT_EQ(f.console.find("OOPS"), std::string::npos) << f.console;
    std::string expected;
    for (int line = 0; line < 2000; ++line) expected += "file " + std::to_string(i) + " line\r";
    EXPECT_EQ(read_file(work / ("F" + std::to_string(i) + ".TXT")), expected) << "file " << i;
  }
  EXPECT_TRUE(names_in(temp).empty());
}

}  // namespace
