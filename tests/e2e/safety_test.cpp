// The built korvelt under the things a Linux machine does to a program:
// signals at any moment of a run, other runs on the same file or work
// directory at the same time, and work directories that other users can
// write in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/files.h"
#include "tests/common/oops_screen.h"
#include "tests/common/other_users.h"
#include "tests/common/process.h"

namespace fs = std::filesystem;

using test_files::names_in;
using test_files::read_file;
using test_files::write_file;

namespace {

// Starts korvelt in dir with one argument and TEMP; output to console.
// With a user (not null), it runs as that user.  A link among the names
// is followed (-L).
pid_t start(const fs::path& dir, const std::string& argument, const std::string& temp,
            const fs::path& console, const other_users::user* user = nullptr) {
  return process::start({dir,
                         {"-L", argument},
                         {"PATH=/usr/bin:/bin", "TEMP=" + temp},
                         console,
                         console,
                         true,
                         user});
}

using process::status_of;

// Whether the run has ended, leaving it to be waited for.
bool ended(pid_t pid) {
  siginfo_t info = {};
  return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
}

double seconds_now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void sleep_for(double seconds) {
  struct timespec t = {time_t(seconds), long((seconds - double(time_t(seconds))) * 1e9)};
  nanosleep(&t, nullptr);
}

// Lines with DOS line ends, and the same converted.
struct text_pair {
  std::string dos, converted;
};

text_pair lines(const std::string& tag, int count) {
  text_pair t;
  for (int i = 0; i < count; ++i) {
    std::string line = tag + " line " + std::to_string(i) + " of the file";
    t.dos += line + "\r\n";
    t.converted += line + "\r";
  }
  return t;
}

class Safety : public process::Tree {
 protected:
  Safety() : Tree("/tmp/KSXXXXXX") {}

  int run(const std::string& argument, const std::string& temp_value, std::string* console) {
    fs::path out = root / "console.txt";
    int code = status_of(start(work, argument, temp_value, out));
    if (console) *console = read_file(out);
    return code;
  }
};

// Kills a run at moments spread over it, and over the copy back in
// particular (once the replace script is written); every run leaves the
// target whole, and a run afterwards converts it.
TEST_F(Safety, ASignalAtAnyMomentLeavesTheTargetWholeAndARerunConverts) {
  const text_pair big = lines("signal", 300000);  // about 10 MB
  fs::path target = work / "BIG.TXT";
  fs::path linked = root / "LINK.TXT";  // a second link: the copy back writes in place
  const int signals[] = {SIGTERM, SIGHUP, SIGINT, SIGKILL};

  // How long a run takes once its first script is written, and once its
  // replace script is.
  auto script_has = [&](const char* word) {
    return read_file(temp / "KORVELT.BAT").find(word) != std::string::npos;
  };
  auto wait_for_script = [&](pid_t p, const char* word) {
    while (!script_has(word) && !ended(p)) sleep_for(0.0001);
    return seconds_now();
  };
  write_file(target, big.dos);
  pid_t pid = start(work, "big.txt", temp.string(), root / "console.txt");
  double first = wait_for_script(pid, "copy"), replacing = wait_for_script(pid, "KORVELT.tmp");
  ASSERT_EQ(status_of(pid), 0);
  double end = seconds_now(), whole = end - first, tail = end - replacing;
  ASSERT_EQ(read_file(target), big.converted);

  int trials = 0, killed = 0, kept = 0;
  for (bool in_place : {false, true}) {
    for (int i = 0; i < 24; ++i) {
      int sig = signals[i % 4];
      if (in_place && sig == SIGKILL) continue;  // cannot be held off
      fs::remove_all(temp);
      fs::create_directories(temp);
      fs::remove(linked);
      write_file(target, big.dos);
      if (in_place) fs::create_hard_link(target, linked);
      bool in_copy_back = i % 2 == 1;
      // Over most of each span, so that a loaded machine still sees kills.
      double delay = in_copy_back ? tail * (i / 2) / 14.0 : whole * (i / 2 + 0.5) / 14.0;
      pid = start(work, "big.txt", temp.string(), root / "console.txt");
      wait_for_script(pid, in_copy_back ? "KORVELT.tmp" : "copy");
      sleep_for(delay);
      kill(pid, sig);
      bool by_signal;
      int code = status_of(pid, &by_signal);
      ++trials;
      std::string what = "signal " + std::to_string(sig) + (in_place ? " in place" : "") +
                         " after " + std::to_string(delay) + "s" +
                         (in_copy_back ? " of the copy back" : "");
      if (code != 0) {
        ++killed;
        EXPECT_EQ(code, 128 + sig) << what;
        // Our own end, not the signal's: the terminal was given back.
        EXPECT_EQ(by_signal, sig == SIGKILL) << what;
      }
      std::string now = read_file(target);
      if (code != 0 && now == big.dos) ++kept;
      EXPECT_TRUE(now == big.dos || now == big.converted) << what << ": torn";
      if (in_place) {
        EXPECT_EQ(read_file(linked), now) << what;
      }
      std::vector<std::string> beside = names_in(work);
      if (sig != SIGKILL) {
        EXPECT_EQ(beside, std::vector<std::string>{"BIG.TXT"}) << what;
      }
      // A kill may leave a named new file where the host has no unnamed ones.
      for (const std::string& name : beside)
        if (name.rfind(".korvelt-", 0) == 0) fs::remove(work / name);

      std::string console;
      EXPECT_EQ(run("big.txt", temp.string(), &console), 0) << what << console;
      EXPECT_EQ(read_file(target), big.converted) << what;
      EXPECT_TRUE(names_in(temp).empty()) << what;
    }
  }
  std::printf(
      "signals: %d runs, %d ended by the signal, %d of them before the target changed; "
      "a run takes %.3fs after its first script, %.3fs after the replace script\n",
      trials, killed, kept, whole, tail);
  // The kills met runs, not only finished ones.
  EXPECT_GE(killed, trials / 4);
}

// The copy back puts a new file in the target's place, which must be the
// old one in all but its bytes; where it cannot be, the bytes go in place.
TEST_F(Safety, TheReplacedTargetKeepsItsModeOwnerAttributesAndLinks) {
  const text_pair t = lines("kept", 50);
  fs::path target = work / "KEPT.TXT";
  write_file(target, t.dos);
  chmod(target.c_str(), 0640);
  ASSERT_EQ(setxattr(target.c_str(), "user.note", "mine", 4, 0), 0);
  // An access list that gives user 65534 read access, as setfacl writes it.
  const uint8_t acl[] = {2,    0, 0, 0,                           // version
                         1,    0, 6, 0, 0xFF, 0xFF, 0xFF, 0xFF,   // owner rw
                         2,    0, 4, 0, 0xFE, 0xFF, 0,    0,      // user 65534 r
                         4,    0, 4, 0, 0xFF, 0xFF, 0xFF, 0xFF,   // group r
                         0x10, 0, 4, 0, 0xFF, 0xFF, 0xFF, 0xFF,   // mask r
                         0x20, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};  // others none
  bool with_acl = setxattr(target.c_str(), "system.posix_acl_access", acl, sizeof acl, 0) == 0;
  const other_users::user& other = other_users::first;
  bool give_away = other_users::as_root();
  if (give_away) {
    ASSERT_TRUE(other_users::give(target, other));
  }
  struct stat before, after;
  ASSERT_EQ(stat(target.c_str(), &before), 0);
  std::string console;
  ASSERT_EQ(run("kept.txt", temp.string(), &console), 0) << console;
  ASSERT_EQ(stat(target.c_str(), &after), 0);
  EXPECT_EQ(read_file(target), t.converted);
  EXPECT_NE(after.st_ino, before.st_ino) << "replaced by a rename";
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  char value[16] = {};
  EXPECT_EQ(getxattr(target.c_str(), "user.note", value, sizeof value), 4);
  EXPECT_EQ(std::string(value), "mine");
  if (with_acl) {
    uint8_t got[64];
    ssize_t n = getxattr(target.c_str(), "system.posix_acl_access", got, sizeof got);
    EXPECT_EQ(std::vector<uint8_t>(got, got + std::max<ssize_t>(n, 0)),
              std::vector<uint8_t>(acl, acl + sizeof acl));
  }
  EXPECT_EQ(names_in(work), std::vector<std::string>{"KEPT.TXT"});

  // A directory's default access list is not given to the new file: the
  // target had none of its own.
  fs::remove(target);
  write_file(target, t.dos);
  if (with_acl && setxattr(work.c_str(), "system.posix_acl_default", acl, sizeof acl, 0) == 0) {
    EXPECT_EQ(run("kept.txt", temp.string(), &console), 0) << console;
    EXPECT_EQ(read_file(target), t.converted);
    EXPECT_LT(getxattr(target.c_str(), "system.posix_acl_access", nullptr, 0), 0);
    removexattr(work.c_str(), "system.posix_acl_default");
  }

  // A link stays a link, and the file it names is converted.
  write_file(root / "REAL.TXT", t.dos);
  fs::create_symlink(root / "REAL.TXT", work / "VIA.TXT");
  EXPECT_EQ(run("via.txt", temp.string(), &console), 0) << console;
  EXPECT_TRUE(fs::is_symlink(work / "VIA.TXT"));
  EXPECT_EQ(read_file(root / "REAL.TXT"), t.converted);

  // Run as another user: where the new file could not be made, or its
  // owner not given back, the bytes go in place.
  if (give_away) {
    fs::path theirs = root / "THEIRS", shared_dir = root / "SHARED", their_temp = root / "TT";
    fs::create_directories(theirs);  // root's: they cannot make a file in it
    fs::create_directories(shared_dir);
    fs::create_directories(their_temp);
    chmod(root.c_str(), 0755);
    chmod(shared_dir.c_str(), 0777);
    chmod(their_temp.c_str(), 0700);
    ASSERT_TRUE(other_users::give(their_temp, other));
    write_file(theirs / "MINE.TXT", t.dos);
    ASSERT_TRUE(other_users::give(theirs / "MINE.TXT", other));
    write_file(shared_dir / "ROOTS.TXT", t.dos);  // root's, which they may write
    chmod((shared_dir / "ROOTS.TXT").c_str(), 0666);
    for (const fs::path& file : {theirs / "MINE.TXT", shared_dir / "ROOTS.TXT"}) {
      ASSERT_EQ(stat(file.c_str(), &before), 0);
      pid_t pid = start(file.parent_path(), file.filename().string(), their_temp.string(),
                        root / "console.txt", &other);
      EXPECT_EQ(status_of(pid), 0) << file << read_file(root / "console.txt");
      ASSERT_EQ(stat(file.c_str(), &after), 0);
      EXPECT_EQ(read_file(file), t.converted) << file;
      EXPECT_EQ(after.st_ino, before.st_ino) << file;
      EXPECT_EQ(after.st_uid, before.st_uid) << file;
    }
  }

  // Two names of one file: a rename would part them, so it is written in
  // place and both names see the converted bytes.
  write_file(work / "ONE.TXT", t.dos);
  fs::create_hard_link(work / "ONE.TXT", root / "TWO.TXT");
  ASSERT_EQ(stat((work / "ONE.TXT").c_str(), &before), 0);
  EXPECT_EQ(run("one.txt", temp.string(), &console), 0) << console;
  ASSERT_EQ(stat((work / "ONE.TXT").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(read_file(root / "TWO.TXT"), t.converted);
}

// Runs on one file through two names (a link), each with its own TEMP,
// and runs on several files sharing a TEMP given in DOS form: every file
// ends converted, and nothing else changes.
TEST_F(Safety, ParallelRunsOnOneFileAndThroughADosFormTempDoNotInterleave) {
  const text_pair shared = lines("shared", 20000);
  write_file(work / "SHARED.TXT", shared.dos);
  fs::create_symlink(work / "SHARED.TXT", work / "ALIAS.TXT");
  fs::create_directories(root / "T2");
  std::vector<pid_t> pids;
  for (int i = 0; i < 6; ++i)
    pids.push_back(start(work, i % 2 ? "alias.txt" : "shared.txt",
                         (i % 2 ? root / "T2" : temp).string(),
                         root / ("c" + std::to_string(i) + ".txt")));
  for (pid_t p : pids) EXPECT_EQ(status_of(p), 0);
  EXPECT_EQ(read_file(work / "SHARED.TXT"), shared.converted);
  EXPECT_TRUE(fs::is_symlink(work / "ALIAS.TXT"));
  EXPECT_TRUE(names_in(temp).empty());
  EXPECT_TRUE(names_in(root / "T2").empty());

  // Sixteen files, one work directory named as DOS names it, in another
  // case than the host's.
  fs::remove(work / "ALIAS.TXT");
  std::string dos_temp = "c:" + temp.string();
  std::replace(dos_temp.begin(), dos_temp.end(), '/', '\\');
  std::transform(dos_temp.begin(), dos_temp.end(), dos_temp.begin(), ::tolower);
  std::vector<text_pair> files;
  pids.clear();
  for (int i = 0; i < 16; ++i) {
    files.push_back(lines("file " + std::to_string(i), 1500));
    write_file(work / ("F" + std::to_string(i) + ".TXT"), files.back().dos);
  }
  for (int i = 0; i < 16; ++i)
    pids.push_back(start(work, "f" + std::to_string(i) + ".txt", dos_temp,
                         root / ("c" + std::to_string(i) + ".txt")));
  for (pid_t p : pids) EXPECT_EQ(status_of(p), 0);
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(read_file(work / ("F" + std::to_string(i) + ".TXT")), files[size_t(i)].converted)
        << "file " << i;
  EXPECT_EQ(read_file(work / "SHARED.TXT"), shared.converted);
  EXPECT_EQ(names_in(work).size(), 17u);
  EXPECT_TRUE(names_in(temp).empty());
}

// A run waits for another's lock, on the work directory however TEMP
// spells it (the lock file of the user's in it), or on the target through
// any of its names, and says so after a second, naming who holds it; it
// changes nothing before it has the lock.
TEST_F(Safety, ARunWaitsForTheLocksAndSaysSoAfterASecond) {
  write_file(work / "A.TXT", "a\r\n");
  fs::create_symlink(work / "A.TXT", work / "B.TXT");
  fs::create_directories(root / "T2");
  std::string dos_temp = "C:" + temp.string();
  std::replace(dos_temp.begin(), dos_temp.end(), '/', '\\');
  const fs::path lock_file = temp / (".korvelt-" + std::to_string(geteuid()) + ".lock");
  struct passwd* me = getpwuid(geteuid());
  const std::string holder =
      "held by " + std::to_string(getpid()) + " (" +
      (me ? "user " + std::string(me->pw_name) : "uid " + std::to_string(geteuid())) + ")";
  const struct {
    fs::path held;
    const char* argument;
    std::string temp_value;
    std::string named;  // in the note: the directory, or the target as reached
  } cases[] = {
      {lock_file, "a.txt", dos_temp, "the work directory " + temp.string()},
      {work / "A.TXT", "b.txt", (root / "T2").string(), (work / "A.TXT").string()},
  };
  for (const auto& c : cases) {
    write_file(work / "A.TXT", "a\r\n");
    int fd = open(c.held.c_str(), O_RDONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    pid_t pid = start(work, c.argument, c.temp_value, root / "console.txt");
    const std::string note = "korvelt: waiting for " + c.named + ", " + holder + "\n";
    auto said = [&] { return read_file(root / "console.txt").find(note) != std::string::npos; };
    EXPECT_TRUE(process::until([&] { return said() || ended(pid); })) << c.held;
    EXPECT_FALSE(ended(pid)) << c.held << ": it waited for the lock";
    EXPECT_EQ(read_file(work / "A.TXT"), "a\r\n") << c.held;
    flock(fd, LOCK_UN);
    close(fd);
    EXPECT_EQ(status_of(pid), 0);
    std::string console = read_file(root / "console.txt");
    EXPECT_NE(console.find(note), std::string::npos) << console;
    EXPECT_EQ(read_file(work / "A.TXT"), "a\r");
  }
  EXPECT_TRUE(names_in(temp).empty()) << "the lock file goes with the run";
}

// Started with standard output and error closed, korvelt must not let
// its own files take their numbers: the note that it waits would land in
// the file it waits for (one its owner may write but not read).
TEST_F(Safety, ClosedStandardHandlesNeverLeadIntoAFile) {
  if (!other_users::as_root()) GTEST_SKIP() << other_users::needs_root;
  const other_users::user& other = other_users::first;
  chmod(root.c_str(), 0755);
  for (const fs::path& dir : {work, temp}) ASSERT_TRUE(other_users::give(dir, other));
  chmod(temp.c_str(), 0700);
  write_file(work / "A.TXT", "a\r\n");
  ASSERT_TRUE(other_users::give(work / "A.TXT", other));
  chmod((work / "A.TXT").c_str(), 0200);
  int fd = open((work / "A.TXT").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  process::launch l{
      work, {"a.txt"}, {"PATH=/usr/bin:/bin", "TEMP=" + temp.string()}, root / "console.txt", {},
      true, &other};
  l.closed_output = true;
  pid_t pid = process::start(l);
  // It says that it waits before it blocks on the lock.
  EXPECT_TRUE(process::until([pid] { return process::waits_for_a_lock(pid) || ended(pid); }));
  EXPECT_FALSE(ended(pid)) << "it waited for the lock";
  flock(fd, LOCK_UN);
  close(fd);
  EXPECT_EQ(status_of(pid), 1) << "a file it cannot read is not converted";
  EXPECT_EQ(read_file(work / "A.TXT"), "a\r\n");
}

// A work directory that someone else could change under the run is
// refused before any script, and so is a work file another user owns.
TEST_F(Safety, AWorkDirectoryOthersCanWriteInIsRefused) {
  const text_pair small = lines("owned", 3);
  const other_users::user& other = other_users::first;
  struct {
    const char* what;
    mode_t mode;
    bool other_owner;
    bool refused;
  } cases[] = {
      {"writable by others", 0777, false, true},
      {"writable by the group", 0770, false, true},
      {"sticky and writable by all", 01777, false, false},
      {"ours alone", 0700, false, false},
      {"another user's", 0755, true, true},
  };
  for (const auto& c : cases) {
    if (c.other_owner && !other_users::as_root()) continue;  // only root can give it away
    fs::path dir = root / "W";
    fs::remove_all(dir);
    fs::create_directories(dir);
    chmod(dir.c_str(), c.mode);
    if (c.other_owner) {
      ASSERT_TRUE(other_users::give(dir, other));
    }
    write_file(work / "OWNED.TXT", small.dos);
    std::string console;
    int code = run("owned.txt", dir.string(), &console);
    if (c.refused) {
      EXPECT_EQ(code, 1) << c.what;
      // Said on standard error as the cause: which directory, and why.
      std::string said = ": not converted: TEMP (" + dir.string() + ") is unsafe: " + dir.string() +
                         (c.other_owner ? " is owned by another user" : " is writable by");
      EXPECT_NE(console.find(said), std::string::npos) << c.what << console;
      EXPECT_NE(console.find(oops_screen::unix_start), std::string::npos) << c.what << console;
      EXPECT_EQ(read_file(work / "OWNED.TXT"), small.dos) << c.what;
      EXPECT_TRUE(names_in(dir).empty()) << c.what;
    } else {
      EXPECT_EQ(code, 0) << c.what << console;
      EXPECT_EQ(read_file(work / "OWNED.TXT"), small.converted) << c.what;
    }
  }

  // A directory on the way that others may write into makes it unsafe,
  // however TEMP spells the path: a host path or DOS's form.
  fs::path open_parent = root / "OPEN", inner = open_parent / "W";
  fs::create_directories(inner);
  chmod(open_parent.c_str(), 0777);
  chmod(inner.c_str(), 0700);
  std::string dos = "C:" + inner.string();
  for (char& ch : dos) ch = ch == '/' ? '\\' : char(toupper(static_cast<unsigned char>(ch)));
  for (const std::string& spelling : {inner.string(), dos}) {
    write_file(work / "OWNED.TXT", small.dos);
    std::string console;
    EXPECT_EQ(run("owned.txt", spelling, &console), 1) << spelling;
    EXPECT_NE(console.find(": " + open_parent.string() + " is writable by"), std::string::npos)
        << spelling << console;
    EXPECT_EQ(read_file(work / "OWNED.TXT"), small.dos) << spelling;
    EXPECT_TRUE(names_in(inner).empty()) << spelling;
  }

  // A work file another user left in our own work directory is neither
  // written through (root would run their script otherwise) nor deleted.
  if (!other_users::as_root()) return;
  for (const char* name : {"KORVELT.BAT", "KORVELT.TXT", "KORVELT.tmp"}) {
    fs::remove_all(temp);
    fs::create_directories(temp);
    write_file(temp / name, "@echo theirs\r\n");
    ASSERT_TRUE(other_users::give(temp / name, other));
    write_file(work / "OWNED.TXT", small.dos);
    std::string console;
    EXPECT_EQ(run("owned.txt", temp.string(), &console), 1) << name;
    EXPECT_EQ(read_file(temp / name), "@echo theirs\r\n") << name;
    EXPECT_EQ(read_file(work / "OWNED.TXT"), small.dos) << name;
    EXPECT_NE(console.find(oops_screen::unix_start), std::string::npos) << name << console;
  }
}

// A new file that a killed run left beside a target is named by the
// target's device and inode, and the next run on that file removes it,
// found by that name alone (nothing in the directory is listed for it).
// Another file of that form stays: a run on another file may be writing
// it, or someone else's.
TEST_F(Safety, ANewFileAKilledRunLeftBesideTheTargetIsRemovedByTheNextRun) {
  const text_pair t = lines("left", 20);
  write_file(work / "A.TXT", t.dos);
  write_file(work / "B.TXT", t.dos);
  auto sibling_of = [this](const char* name) {
    struct stat st;
    EXPECT_EQ(stat((work / name).c_str(), &st), 0);
    char text[64];
    snprintf(text, sizeof text, ".korvelt-%lx-%lu.new", static_cast<unsigned long>(st.st_dev),
             static_cast<unsigned long>(st.st_ino));
    return std::string(text);
  };
  const std::string left = sibling_of("A.TXT"), other = sibling_of("B.TXT");
  const std::string by_pid = ".korvelt-" + std::to_string(getpid()) + "-1.new";
  write_file(work / left, std::string(4096, 'x'));
  write_file(work / other, "still being written");
  write_file(work / by_pid, "still being written");
  std::string console;
  EXPECT_EQ(run("a.txt", temp.string(), &console), 0) << console;
  EXPECT_EQ(read_file(work / "A.TXT"), t.converted);
  std::vector<std::string> kept = {by_pid, other, "A.TXT", "B.TXT"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names_in(work), kept);
}

// On a file system that cannot reserve blocks (ext2), the copy back in
// place goes ahead only over a file with no holes: writing over a hole
// takes new blocks, and a disk that fills half way would tear the file.
// The disk is nearly full: the free space passes an estimate from the
// file's size and its blocks, but not what filling its hole takes (the
// blocks past the converted end are the file's, yet no help).
TEST_F(Safety, InPlaceOverHolesWhereNothingCanBeReservedIsRefusedBeforeWriting) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount an ext2 image";
  fs::path image = root / "ext2.img", mnt = root / "MNT";
  fs::create_directories(mnt);
  {
    int fd = open(image.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 32 << 20), 0);
    close(fd);
  }
  std::string mkfs = "mkfs.ext2 -q -F -m 0 -b 1024 " + image.string() + " >/dev/null 2>&1";
  std::string mount = "mount -o loop " + image.string() + " " + mnt.string() + " 2>/dev/null";
  if (std::system(mkfs.c_str()) != 0 || std::system(mount.c_str()) != 0)
    GTEST_SKIP() << "cannot make and mount an ext2 image here (mkfs.ext2, loop devices)";
  struct unmount {
    std::string at;
    ~unmount() { std::system(("umount " + at + " 2>/dev/null").c_str()); }
  } unmounted{mnt.string()};
  const text_pair head = lines("sparse", 2000);
  std::string pairs;
  for (int i = 0; i < (2 << 20); ++i) pairs += "\r\n";  // 4 MiB that convert to 2
  const size_t hole = 8 << 20;
  struct shape {
    const char* what;
    bool holes;
  } shapes[] = {{"with holes", true}, {"without holes", false}};
  for (const shape& c : shapes) {
    fs::path target = mnt / "S.TXT", linked = mnt / "LINK.TXT", filler = mnt / "FILLER";
    for (const fs::path& p : {target, linked, filler}) fs::remove(p);
    // Text, a hole (or zeros written out), then line ends alone.
    int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, head.dos.data(), head.dos.size()), ssize_t(head.dos.size()));
    std::string zeros(hole, '\0');
    if (c.holes)
      lseek(fd, off_t(hole), SEEK_CUR);
    else
      ASSERT_EQ(write(fd, zeros.data(), zeros.size()), ssize_t(zeros.size()));
    ASSERT_EQ(write(fd, pairs.data(), pairs.size()), ssize_t(pairs.size()));
    fsync(fd);
    close(fd);
    fs::create_hard_link(target, linked);  // two links: the copy back writes in place
    std::string before = read_file(target), converted;
    for (char ch : before)
      if (ch != '\n') converted += ch;
    if (c.holes) {
      // Free space a little over the converted size less the file's blocks.
      struct stat st;
      ASSERT_EQ(stat(target.c_str(), &st), 0);
      int64_t estimate = int64_t(converted.size()) - int64_t(st.st_blocks) * 512;
      int64_t wanted = estimate + (3 << 19);
      int out = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ASSERT_GE(out, 0);
      std::string block(4096, 'f');
      for (;;) {
        struct statvfs vfs;
        fsync(out);
        ASSERT_EQ(statvfs(mnt.c_str(), &vfs), 0);
        int64_t free_now = int64_t(vfs.f_bavail) * int64_t(vfs.f_frsize);
        if (free_now - int64_t(block.size()) * 2 < wanted) break;
        size_t n = free_now - wanted > (1 << 20) ? 64 : 1;
        for (size_t k = 0; k < n; ++k) ASSERT_EQ(write(out, block.data(), block.size()), 4096);
      }
      close(out);
    }
    // Forced: the zeros are no text, and the file is reached by another
    // case of its name.
    pid_t pid = process::start({mnt,
                                {"-f", "s.txt"},
                                {"PATH=/usr/bin:/bin", "TEMP=" + temp.string()},
                                root / "console.txt",
                                root / "console.txt"});
    int code = status_of(pid);
    std::string console = read_file(root / "console.txt");
    std::string now = read_file(target);
    if (c.holes) {
      EXPECT_NE(code, 0) << c.what << console;
      EXPECT_TRUE(now == before) << c.what
                                 << (now == converted ? ": converted" : ": torn, part converted");
      EXPECT_NE(console.find("not converted: it has holes, and its file system cannot reserve"),
                std::string::npos)
          << console;
    } else {
      EXPECT_EQ(code, 0) << c.what << console;
      EXPECT_TRUE(now == converted) << c.what;
    }
    EXPECT_TRUE(read_file(linked) == now) << c.what;
  }
}

}  // namespace
