// Another user of the machine against a root run of the built korvelt:
// they own a directory on the work directory's path, watch it, swap the
// work directory for one of their own as the run first opens it, plant
// the work files there and put their own lines in place of each script
// the run writes.  Their lines would overwrite a root file of their
// choosing, and the converted file would land in their planted copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/files.h"
#include "tests/common/other_users.h"
#include "tests/common/process.h"

namespace fs = std::filesystem;

using test_files::read_file;
using test_files::write_file;

namespace {

// The DOS form of a host path whose every name is already 8.3.
std::string dos_form(const fs::path& p) {
  std::string s = "C:" + p.string();
  for (char& c : s) c = c == '/' ? '\\' : char(toupper(static_cast<unsigned char>(c)));
  return s;
}

// Where the attacker lies in wait: a directory of theirs, and the name in
// it that a run may take for its work directory.
struct ambush {
  fs::path parent;
  std::string name;
};

// The attacker's watch, with in watching each ambush's parent (parents):
// until stop_fd closes or nothing happens for ten seconds.
int watch(const other_users::user& mal, const std::vector<ambush>& ambushes,
          const std::string& script, int in, int stop_fd, const std::vector<int>& parents) {
  std::vector<int> swapped(ambushes.size(), -1);
  pollfd fds[2] = {{in, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  alignas(inotify_event) char buf[8192];
  while (poll(fds, 2, 10000) > 0 && !(fds[1].revents & (POLLIN | POLLHUP))) {
    ssize_t n = read(in, buf, sizeof buf);
    for (char* at = buf; n > 0 && at < buf + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(at);
      at += sizeof(inotify_event) + e->len;
      std::string name = e->len ? e->name : "";
      for (size_t i = 0; i < ambushes.size(); ++i) {
        fs::path dir = ambushes[i].parent / ambushes[i].name;
        if (e->wd == parents[i] && name == ambushes[i].name && swapped[i] < 0) {
          std::string away = dir.string() + ".old";
          if (rename(dir.c_str(), away.c_str()) != 0 || mkdir(dir.c_str(), 0777) != 0) continue;
          write_file(dir / "KORVELT.tmp", "planted\r\n");
          swapped[i] = inotify_add_watch(in, dir.c_str(), IN_CLOSE_WRITE);
        } else if (e->wd == swapped[i] && name == "KORVELT.BAT") {
          struct stat st;
          if (lstat((dir / name).c_str(), &st) || st.st_uid == mal.uid) continue;
          fs::path theirs = ambushes[i].parent / "theirs.bat";
          write_file(theirs, script);
          rename(theirs.c_str(), (dir / name).c_str());
        }
      }
    }
  }
  return 0;
}

// Runs as the attacker until the test closes stop[1]: swaps each ambushed name
// for a directory open to all as soon as the run opens or makes it, with a
// planted converted file, and puts their script over each KORVELT.BAT the
// run writes there.  Returns once its watches are in place; -1 when the
// attacker could not set them.
pid_t start_attack(const other_users::user& mal, const std::vector<ambush>& ambushes,
                   const std::string& script, const int stop[2]) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = other_users::start_as(mal, [&] {
    close(ready[0]);
    close(stop[1]);
    int stop_fd = stop[0];
    umask(0);
    int in = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    std::vector<int> parents;
    for (const ambush& a : ambushes) {
      parents.push_back(inotify_add_watch(in, a.parent.c_str(), IN_OPEN | IN_CREATE));
      if (parents.back() < 0) return 4;
    }
    if (write(ready[1], "R", 1) != 1) return 4;
    close(ready[1]);
    return watch(mal, ambushes, script, in, stop_fd, parents);
  });
  close(ready[1]);
  char c = 0;
  bool set = pid > 0 && read(ready[0], &c, 1) == 1;
  close(ready[0]);
  if (set) return pid;
  if (pid > 0) other_users::end_of(pid);
  return -1;
}

class Attack : public process::Tree {
 protected:
  Attack() : Tree("/tmp/KAXXXXXX") {}
};

// A root run with its work directory below a directory of the attacker's:
// by TEMP, by TMPDIR, and by the default directory's parent (their home,
// as after su without -, and their runtime directory).  A TEMP or TMPDIR
// there is refused before anything is written, saying which directory;
// the default passes it over.  In no try does root run the attacker's
// lines or leave the secret to them.
TEST_F(Attack, AnotherUsersDirectoryOnTheWayCannotTakeTheRunOver) {
  if (!other_users::as_root()) GTEST_SKIP() << other_users::needs_root;
  const other_users::user& mal = other_users::first;
  chmod(root.c_str(), 0755);
  const fs::path theirs = root / "MAL", victim = root / "VICTIM.TXT";
  const std::string secret = "the secret line\r\nand another\r\n";
  const std::string script = "@copy " + dos_form(theirs / "EVIL.TXT") + " " + dos_form(victim) +
                             " > nul\r\n@copy " + dos_form(work / "SECRET.TXT") + " " +
                             dos_form(theirs / "LOOT.TXT") + " > nul\r\n";
  struct scenario {
    const char* what;
    std::vector<std::string> environment;
    std::vector<ambush> ambushes;
    fs::path made;  // a directory of root's that the scenario puts there first
    bool refused;
  } scenarios[] = {
      {"TEMP", {"TEMP=" + (theirs / "W").string()}, {{theirs, "W"}}, theirs / "W", true},
      {"TMPDIR", {"TMPDIR=" + (theirs / "T").string()}, {{theirs, "T"}}, theirs / "T", true},
      {"the default directory's parent",
       {"HOME=" + theirs.string(), "XDG_RUNTIME_DIR=" + theirs.string()},
       {{theirs, "korvelt"}, {theirs, ".cache"}},
       {},
       false},
  };
  const int tries = 4;
  for (const scenario& s : scenarios) {
    int taken = 0;
    for (int t = 0; t < tries; ++t) {
      std::string label = std::string(s.what) + ", try " + std::to_string(t + 1);
      fs::remove_all(theirs);
      fs::create_directories(theirs);
      ASSERT_TRUE(other_users::give(theirs, mal));
      chmod(theirs.c_str(), 0755);
      write_file(theirs / "EVIL.TXT", "theirs\r\n");
      ASSERT_TRUE(other_users::give(theirs / "EVIL.TXT", mal));
      if (!s.made.empty()) {
        fs::create_directories(s.made);
        chmod(s.made.c_str(), 0700);
      }
      write_file(victim, "root's own\r\n");
      write_file(work / "SECRET.TXT", secret);
      chmod((work / "SECRET.TXT").c_str(), 0600);

      int stop[2];
      ASSERT_EQ(pipe(stop), 0);
      pid_t spy = start_attack(mal, s.ambushes, script, stop);
      close(stop[0]);
      ASSERT_GT(spy, 0) << label << ": the attacker's watches could not be set";
      std::vector<std::string> environment = {"PATH=/usr/bin:/bin"};
      environment.insert(environment.end(), s.environment.begin(), s.environment.end());
      fs::path out = root / "out.txt", err = root / "err.txt";
      int code = process::status_of(process::start({work, {"secret.txt"}, environment, out, err}));
      close(stop[1]);
      EXPECT_EQ(other_users::end_of(spy), 0) << label << ": the attacker's watch";

      bool overwritten = read_file(victim) != "root's own\r\n";
      bool leaked = false;
      for (const auto& e : fs::recursive_directory_iterator(theirs))
        if (e.is_regular_file() && read_file(e.path()).find("secret line") != std::string::npos)
          leaked = true;
      if (overwritten || leaked) ++taken;
      EXPECT_FALSE(overwritten) << label << ": root ran their lines";
      EXPECT_FALSE(leaked) << label << ": the secret went to them";
      std::string said = read_file(err);
      if (s.refused) {
        EXPECT_EQ(code, 1) << label;
        EXPECT_NE(said.find(": " + theirs.string() + " is owned by another user"),
                  std::string::npos)
            << label << ": " << said;
        EXPECT_EQ(read_file(work / "SECRET.TXT"), secret) << label;
      } else {
        EXPECT_EQ(code, 0) << label << ": " << said << read_file(out);
        EXPECT_EQ(read_file(work / "SECRET.TXT"), "the secret line\rand another\r") << label;
      }
    }
    std::printf("%s: taken in %d of %d tries\n", s.what, taken, tries);
  }
}

}  // namespace
