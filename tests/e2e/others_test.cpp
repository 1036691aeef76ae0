// Other users of the machine against the built korvelt, as root and as an
// ordinary user: they point -n's OUTFILE at a file of the victim's or
// offer one of their own, plant links at the work files' names in a shared
// TEMP, and hold a lock that any reader may take.  The users are the
// shared helper's numeric ids: run as root, these tests fail rather than
// skip when it cannot act as them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/common/files.h"
#include "tests/common/other_users.h"
#include "tests/common/process.h"

namespace fs = std::filesystem;

using test_files::names_in;
using test_files::read_file;
using test_files::write_file;

namespace {

using other_users::user;

// A child process of u's that does its part until the test lets it go:
// body(ready, stop_fd) calls ready() once it is in place, and returns
// when stop_fd ends (at stop()).
class accomplice {
 public:
  using part = std::function<int(const std::function<void()>& ready, int stop_fd)>;
  accomplice(const user& u, const part& body) {
    int ready[2];
    if (pipe(ready) || pipe(stop_)) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(stop_[1]);
      if (!other_users::become(u)) _exit(other_users::could_not_become);
      _exit(body([&] { (void)!write(ready[1], "R", 1); }, stop_[0]));
    }
    close(ready[1]);
    close(stop_[0]);
    char c = 0;
    ready_ = read(ready[0], &c, 1) == 1;
    close(ready[0]);
  }
  ~accomplice() { stop(); }
  accomplice(const accomplice&) = delete;
  accomplice& operator=(const accomplice&) = delete;
  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }
  void stop() {
    if (pid_ <= 0) return;
    close(stop_[1]);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  int stop_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool ready_ = false;
};

// Waits until the test lets the accomplice go.
int until_stopped(int stop_fd) {
  char c;
  while (read(stop_fd, &c, 1) > 0) {
  }
  return 0;
}

// Holds a shared lock on path, as any reader of it may, until stopped.
int hold_shared_lock(const fs::path& path, const std::function<void()>& ready, int stop_fd) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || flock(fd, LOCK_SH) != 0) return 1;
  ready();
  return until_stopped(stop_fd);
}

// What a file is, to tell afterwards whether anything wrote to it: a
// write, even one undone, leaves its modification time behind.
struct snapshot {
  std::string bytes;
  ino_t ino = 0;
  struct timespec modified = {};
  bool operator==(const snapshot& o) const {
    return bytes == o.bytes && ino == o.ino && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec;
  }
};

snapshot snap(const fs::path& p) {
  snapshot s;
  struct stat st;
  if (lstat(p.c_str(), &st) == 0) {
    s.ino = st.st_ino;
    s.modified = st.st_mtim;
  }
  s.bytes = read_file(p);
  return s;
}

// p given to u (root when null), with this mode unless it is a link.
void own(const fs::path& p, const user* u, mode_t mode) {
  if (u) {
    ASSERT_TRUE(other_users::give(p, *u)) << p;
  }
  if (!fs::is_symlink(p)) {
    ASSERT_EQ(chmod(p.c_str(), mode), 0) << p;
  }
}

const char* const dos_text = "the victim's input\r\nsecond line\r\n";
const char* const mac_text = "the victim's input\rsecond line\r";
const char* const secret = "the victim's secret\r\n";

class Others : public process::Tree {
 protected:
  Others() : Tree("/tmp/KOXXXXXX") {}
  void SetUp() override {
    // Only root can act as other users; as root, nothing excuses a skip.
    if (!other_users::as_root()) GTEST_SKIP() << other_users::needs_root;
    Tree::SetUp();
    chmod(root.c_str(), 0755);
    ASSERT_EQ(other_users::run_as(attacker, [] { return 0; }), 0);
  }

  // The victim's own tree: home (the current directory) and a private
  // TEMP, both theirs; u null for root.
  void victim_tree(const user* u) {
    for (const fs::path& p : {root / "HOME", root / "VT"}) {
      fs::remove_all(p);
      fs::create_directories(p);
      own(p, u, p == root / "HOME" ? 0755 : 0700);
    }
  }
  fs::path home() const { return root / "HOME"; }

  process::ended run_as(const user* u, const std::vector<std::string>& arguments,
                        const std::string& temp_dir) {
    fs::path out = root / "stdout", err = root / "stderr";
    process::launch l{home(), arguments, {"PATH=/usr/bin:/bin", "TEMP=" + temp_dir}, out, err,
                      true,   u};
    process::ended e = process::run(l);
    fs::remove(out);
    fs::remove(err);
    return e;
  }

  // The victims: root, then an ordinary user.
  std::vector<const user*> victims() const { return {nullptr, &victim_user}; }

  const user attacker = other_users::first;
  const user victim_user = other_users::second;
};

// Runs as the attacker: once anything new appears in dir, its entry
// `name` becomes a link to `to` (made beside it, renamed over it).
int swap_when_anything_appears(const fs::path& dir, const std::string& name, const fs::path& to,
                               const std::function<void()>& ready, int stop_fd) {
  int in = inotify_init1(IN_CLOEXEC);
  if (in < 0 || inotify_add_watch(in, dir.c_str(), IN_CREATE | IN_MOVED_TO) < 0) return 2;
  ready();
  pollfd fds[2] = {{in, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  alignas(inotify_event) char buf[4096];
  while (poll(fds, 2, -1) > 0 && !(fds[1].revents & (POLLIN | POLLHUP))) {
    ssize_t n = read(in, buf, sizeof buf);
    for (char* at = buf; n > 0 && at < buf + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(at);
      at += sizeof(inotify_event) + e->len;
      std::string seen = e->len ? e->name : "";
      if (seen == name || seen == ".swap") continue;
      fs::path beside = dir / ".swap";
      if (symlink(to.c_str(), beside.c_str()) == 0) rename(beside.c_str(), (dir / name).c_str());
      return until_stopped(stop_fd);
    }
  }
  return 0;
}

// -n writes no file of another user's and never through a link: OUTFILE
// in a sticky directory of the attacker's, as a link of theirs to the
// victim's secret (pointed at a file of their own once the run is under
// way, where the old road wrote the secret's old bytes back), as a file of
// theirs that anyone may write, as a hard link to the secret (whose name
// alone is replaced), or missing and made a link to the secret mid-run
// (left to them, not replaced).  Root and an ordinary user.
TEST_F(Others, NewFileWritesNoFileOfAnotherUserAndNothingThroughALink) {
  enum class start { link_to_secret, theirs, hard_link_to_secret, missing };
  struct scenario {
    const char* what;
    start at_start;
    bool swap;          // made a link mid-run, to their own file or to the secret
    std::string cause;  // "" for converted
  } scenarios[] = {
      {"their link to the secret, then to their file", start::link_to_secret, true,
       "it is a symbolic link (-L converts the file it leads to)"},
      {"their file, open to all", start::theirs, false,
       "OUTFILE belongs to another user (uid " + std::to_string(attacker.uid) + ")"},
      {"a hard link to the secret", start::hard_link_to_secret, false, ""},
      {"missing, then their link to the secret", start::missing, true,
       "another program made OUTFILE meanwhile; it is left as that program made it"},
  };
  const fs::path theirs = root / "MAL";
  for (const user* victim : victims())
    for (const scenario& s : scenarios) {
      SCOPED_TRACE(std::string(victim ? "a user" : "root") + ", " + s.what);
      victim_tree(victim);
      write_file(home() / "IN.TXT", dos_text);
      own(home() / "IN.TXT", victim, 0600);
      write_file(home() / "SECRET.TXT", secret);
      own(home() / "SECRET.TXT", victim, 0600);
      fs::remove_all(theirs);
      fs::create_directories(theirs);
      own(theirs, &attacker, 01777);
      write_file(theirs / "MINE.TXT", "the attacker's own\n");
      own(theirs / "MINE.TXT", &attacker, 0666);
      const fs::path outfile = theirs / "OUT.TXT";
      switch (s.at_start) {
        case start::link_to_secret:
          ASSERT_EQ(symlink((home() / "SECRET.TXT").c_str(), outfile.c_str()), 0);
          own(outfile, &attacker, 0);
          break;
        case start::theirs:
          write_file(outfile, "theirs\n");
          own(outfile, &attacker, 0666);
          break;
        case start::hard_link_to_secret:
          // What they may do where protected_hardlinks is off; root plants it.
          ASSERT_EQ(link((home() / "SECRET.TXT").c_str(), outfile.c_str()), 0);
          break;
        case start::missing:
          break;
      }
      const fs::path swap_to =
          s.at_start == start::missing ? home() / "SECRET.TXT" : theirs / "MINE.TXT";
      std::unique_ptr<accomplice> spy;
      if (s.swap) {
        spy.reset(new accomplice(attacker, [&](const std::function<void()>& ready, int stop_fd) {
          return swap_when_anything_appears(theirs, "OUT.TXT", swap_to, ready, stop_fd);
        }));
        ASSERT_TRUE(spy->ready());
      }
      const snapshot secret_was = snap(home() / "SECRET.TXT"), mine_was = snap(theirs / "MINE.TXT"),
                     out_was = snap(outfile);

      process::ended f = run_as(victim, {"-n", "IN.TXT", outfile.string()}, (root / "VT").string());
      spy.reset();

      EXPECT_TRUE(snap(home() / "SECRET.TXT") == secret_was) << "the victim's secret was written";
      EXPECT_TRUE(snap(theirs / "MINE.TXT") == mine_was) << "their own file was written";
      EXPECT_EQ(read_file(home() / "IN.TXT"), dos_text);
      // Nothing of the victim's lies where the attacker may read it.
      for (const std::string& name : names_in(theirs)) {
        struct stat st;
        if (lstat((theirs / name).c_str(), &st) || !S_ISREG(st.st_mode)) continue;
        if (st.st_uid != attacker.uid && !(st.st_mode & S_IROTH)) continue;
        std::string bytes = read_file(theirs / name);
        EXPECT_EQ(bytes.find("the victim's"), std::string::npos) << name << " is readable by them";
      }
      if (!s.cause.empty()) {
        EXPECT_EQ(f.status, 1) << f.err;
        EXPECT_EQ(f.err, "korvelt: " + outfile.string() + ": not converted: " + s.cause + "\n");
        if (s.at_start != start::missing) {
          EXPECT_TRUE(snap(outfile) == out_was) << "OUTFILE was written";
        }
        EXPECT_EQ(names_in(theirs), (std::vector<std::string>{"MINE.TXT", "OUT.TXT"}))
            << "a file was left beside OUTFILE";
      } else {
        EXPECT_EQ(f.status, 0) << f.err;
        struct stat st;
        ASSERT_EQ(lstat(outfile.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, victim ? victim->uid : 0u);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(read_file(outfile), mac_text);
        EXPECT_EQ(names_in(theirs), (std::vector<std::string>{"MINE.TXT", "OUT.TXT"}));
      }
      EXPECT_EQ(names_in(root / "VT"), std::vector<std::string>{});
    }
}

// -n never falls back to writing OUTFILE in place: in a directory where
// the user may not make a file, their own OUTFILE is left as it was.
TEST_F(Others, NewFileInADirectoryWhereNoFileCanBeMadeIsRefused) {
  victim_tree(&victim_user);
  write_file(home() / "IN.TXT", dos_text);
  own(home() / "IN.TXT", &victim_user, 0644);
  const fs::path closed = root / "CLOSED";
  fs::create_directories(closed);
  chmod(closed.c_str(), 0755);
  write_file(closed / "OUT.TXT", "old\n");
  own(closed / "OUT.TXT", &victim_user, 0644);
  const snapshot was = snap(closed / "OUT.TXT");
  process::ended f =
      run_as(&victim_user, {"-n", "IN.TXT", (closed / "OUT.TXT").string()}, (root / "VT").string());
  EXPECT_EQ(f.status, 1);
  EXPECT_EQ(f.err, "korvelt: " + (closed / "OUT.TXT").string() +
                       ": not converted: no new file can be made beside OUTFILE in " +
                       closed.string() + ": Permission denied\n");
  EXPECT_TRUE(snap(closed / "OUT.TXT") == was);
  EXPECT_EQ(names_in(closed), std::vector<std::string>{"OUT.TXT"});
}

// In a TEMP that everyone may make files in (sticky, as /tmp), a work
// file already there is never written through: a hard link to one of the
// victim's files planted at a work file's name is refused (the backup's
// name the tool clears itself before its script makes the backup), and a
// stale work file of theirs is replaced, the old file left as it was.
TEST_F(Others, AWorkFileInASharedTempIsReplacedNeverWrittenThrough) {
  const fs::path shared = root / "SHARED";
  fs::create_directories(shared);
  chmod(shared.c_str(), 01777);
  const struct {
    const char* name;
    const char* role;
    bool refused;  // a planted link
  } work_files[] = {
      {"KORVELT.BAT", "the step script", true},
      {"KORVELT.tmp", "the converted file", true},
      {"KORVELT.txt", "the backup", false},
  };
  for (const user* victim : victims())
    for (const auto& w : work_files)
      for (bool planted : {true, false}) {
        SCOPED_TRACE(std::string(victim ? "a user, " : "root, ") + w.name +
                     (planted ? ", a planted hard link" : ", a stale one of theirs"));
        victim_tree(victim);
        for (const std::string& name : names_in(shared)) fs::remove(shared / name);
        write_file(home() / "A.TXT", dos_text);
        own(home() / "A.TXT", victim, 0644);
        write_file(home() / "PRECIOUS.TXT", secret);
        own(home() / "PRECIOUS.TXT", victim, 0600);
        const fs::path at = shared / w.name;
        if (planted) {
          // What another user may do where protected_hardlinks is off.
          ASSERT_EQ(link((home() / "PRECIOUS.TXT").c_str(), at.c_str()), 0);
        } else {
          write_file(at, "stale\r\n");
          own(at, victim, 0600);
        }
        int held = open(at.c_str(), O_RDONLY);
        ASSERT_GE(held, 0);
        const snapshot was = snap(at);

        process::ended f = run_as(victim, {"a.txt"}, shared.string());

        struct stat st;
        ASSERT_EQ(fstat(held, &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, was.modified.tv_sec) << "the file there was written";
        EXPECT_EQ(st.st_mtim.tv_nsec, was.modified.tv_nsec) << "the file there was written";
        std::string kept(size_t(st.st_size), '\0');
        EXPECT_EQ(pread(held, &kept[0], kept.size(), 0), ssize_t(kept.size()));
        EXPECT_EQ(kept, was.bytes);
        close(held);
        EXPECT_TRUE(snap(home() / "PRECIOUS.TXT").bytes == secret);
        if (planted && w.refused) {
          EXPECT_EQ(f.status, 1) << f.err;
          EXPECT_NE(f.err.find(std::string(w.role) + " in TEMP (" + shared.string() +
                               "): it has more than one link"),
                    std::string::npos)
              << f.err;
          EXPECT_EQ(read_file(home() / "A.TXT"), dos_text);
        } else {
          EXPECT_EQ(f.status, 0) << f.err;
          EXPECT_EQ(read_file(home() / "A.TXT"), mac_text);
          EXPECT_EQ(names_in(shared), std::vector<std::string>{});
        }
      }
}

// A lock that any reader may take holds no run for ever.  Another user's
// shared lock on the victim's target is waited for as long as the user
// says (--lock-timeout), named while waited for and in the cause after;
// their lock on a TEMP they share is no lock of korvelt's at all; and a
// lock file of theirs at the name of the victim's is refused, not used.
TEST_F(Others, AReaderOfTheTargetOrOfTempHoldsNoRunForEver) {
  const fs::path shared = root / "SHARED";
  fs::create_directories(shared);
  chmod(shared.c_str(), 01777);
  const std::string holder_is = "(uid " + std::to_string(attacker.uid) + ")";
  for (const user* victim : victims()) {
    SCOPED_TRACE(victim ? "a user" : "root");
    victim_tree(victim);
    const fs::path target = home() / "A.TXT";
    write_file(target, dos_text);
    own(target, victim, 0644);

    // On the target: waited for two seconds, then named.
    {
      accomplice reader(attacker, [&](const std::function<void()>& ready, int stop_fd) {
        return hold_shared_lock(target, ready, stop_fd);
      });
      ASSERT_TRUE(reader.ready());
      const std::string held_by = "held by " + std::to_string(reader.pid()) + " " + holder_is;
      process::ended f = run_as(victim, {"--lock-timeout=2", "A.TXT"}, (root / "VT").string());
      EXPECT_EQ(f.status, 1) << f.err;
      EXPECT_NE(f.err.find("korvelt: waiting for " + target.string() + ", " + held_by + "\n"),
                std::string::npos)
          << f.err;
      EXPECT_NE(
          f.err.find("korvelt: " + target.string() + ": not converted: it is locked, " + held_by +
                     "; korvelt waited 2 s for it (--lock-timeout sets how long)\n"),
          std::string::npos)
          << f.err;
      EXPECT_EQ(read_file(target), dos_text);
      EXPECT_EQ(names_in(root / "VT"), std::vector<std::string>{});
    }

    // On the shared TEMP itself: the run does not wait for it.
    {
      accomplice reader(attacker, [&](const std::function<void()>& ready, int stop_fd) {
        return hold_shared_lock(shared, ready, stop_fd);
      });
      ASSERT_TRUE(reader.ready());
      process::ended f = run_as(victim, {"-q", "A.TXT"}, shared.string());
      EXPECT_EQ(f.status, 0) << f.err;
      EXPECT_EQ(f.err, "");
      EXPECT_EQ(read_file(target), mac_text);
      EXPECT_EQ(names_in(shared), std::vector<std::string>{});
    }

    // Their file at the name of the victim's lock file: refused, unused.
    const std::string lock_name = ".korvelt-" + std::to_string(victim ? victim->uid : 0) + ".lock";
    write_file(shared / lock_name, "");
    own(shared / lock_name, &attacker, 0666);
    write_file(target, dos_text);
    process::ended f = run_as(victim, {"-q", "A.TXT"}, shared.string());
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.err, "korvelt: " + target.string() + ": not converted: TEMP (" + shared.string() +
                         ") cannot be locked: " + (shared / lock_name).string() +
                         " belongs to another user (uid " + std::to_string(attacker.uid) + ")\n");
    EXPECT_EQ(read_file(target), dos_text);
    EXPECT_EQ(names_in(shared), std::vector<std::string>{lock_name});
    fs::remove(shared / lock_name);
  }
}

}  // namespace
