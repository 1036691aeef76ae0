// The korvelt program's work directory: every directory on its path
// checked from the root down, links by their owner, and the default one
// made private, never taken over by a directory someone else made first.
#include "linux/work_directory.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/common/files.h"
#include "tests/common/other_users.h"

namespace fs = std::filesystem;

namespace {

// Runs the work directory code against real directories in a scratch tree, changing modes, owners,
// links and environment variables and then looking at what is held or refused. The fixture builds
// the tree and puts the environment back afterwards, so a test may set the variables freely. A
// path given by name goes through check(), which holds it, compares what is held with the path,
// releases it and returns the cause and directory for the table to compare. The default directory
// goes through a lambda of the same shape, whose calls build on what the earlier steps left on
// disk.
class WorkDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    root = test_files::fresh_directory("korvelt-workdir-walk", {"a/b/w"});
    chmod(root.c_str(), 0755);
    for (const char* e : {"TMPDIR", "XDG_CACHE_HOME", "HOME"}) {
      const char* v = getenv(e);
      // A set variable is kept as "HOME=/x", an unset one as bare "HOME", so one set to nothing,
      // "HOME=", comes back empty and not unset.
      saved.push_back(v ? std::string(e) + "=" + v : std::string(e));
    }
  }
  void TearDown() override {
    for (const std::string& s : saved) {
      // The first "=" ends the name, so a value with a "=" of its own comes back entire.
      size_t eq = s.find('=');
      if (eq == std::string::npos)
        unsetenv(s.c_str());
      else
        setenv(s.substr(0, eq).c_str(), s.substr(eq + 1).c_str(), 1);
    }
    test_files::remove_tree(root);
  }
  fs::path root;
  std::vector<std::string> saved;
};

struct verdict {
  front::unsafe_cause cause;
  std::string directory;
};

verdict check(const std::string& path) {
  front::held_directory held;
  front::work_refusal why;
  bool ok = front::hold_checked_directory(path, &held, &why);
  // The return value, the refusal and the descriptor must tell the same story, whether the path is
  // held or refused.
  EXPECT_EQ(ok, !why.refused()) << path;
  EXPECT_EQ(ok, held.fd >= 0) << path;
  if (ok) {
    // The directory held is the one the path leads to now.
    struct stat a, b;
    EXPECT_EQ(fstat(held.fd, &a), 0);
    EXPECT_EQ(stat(path.c_str(), &b), 0);
    // Device and inode together identify a directory. stat follows links, so a path that ends in
    // one compares with its end.
    EXPECT_TRUE(a.st_dev == b.st_dev && a.st_ino == b.st_ino) << path;
  }
  // This runs after a refusal too, when the descriptor is below zero.
  front::release_directory(&held);
  return {why.cause, why.directory};
}

// Which directory on the way makes the work directory unsafe, and why.
TEST_F(WorkDirectory, EveryDirectoryFromTheRootDownIsChecked) {
  using front::unsafe_cause;
  const std::string a = (root / "a").string(), b = a + "/b", w = b + "/w";
  const other_users::user& other = other_users::first;
  struct row {
    const char* what;
    std::function<void()> set_up;
    std::string path;
    unsafe_cause cause;
    std::string directory;
    // Set for the rows that give something to another user, which takes root; without it they are
    // skipped.
    bool needs_root = false;
  } rows[] = {
      {"all ours", [] {}, w, unsafe_cause::none, ""},
      {"the sticky /tmp on the way", [] {}, "/tmp", unsafe_cause::none, ""},
      {"a parent writable by others", [&] { chmod(a.c_str(), 0777); }, w, unsafe_cause::writable,
       a},
      {"a parent writable by its group", [&] { chmod(b.c_str(), 0775); }, w, unsafe_cause::writable,
       b},
      {"the last writable by others", [&] { chmod(w.c_str(), 0757); }, w, unsafe_cause::writable,
       w},
      {"sticky and writable by all", [&] { chmod(a.c_str(), 01777); }, w, unsafe_cause::none, ""},
      {"missing", [] {}, b + "/none", unsafe_cause::missing, b + "/none"},
      {"a file on the way", [&] { test_files::write_file(b + "/f", ""); }, b + "/f/w",
       unsafe_cause::not_directory, b + "/f"},
      {"a link of ours, followed and checked at its end",
       [&] {
         // The path l/w is really a/b/w, so the refusal must name b, where the link led, and not
         // l.
         symlink(b.c_str(), (root / "l").c_str());
         chmod(b.c_str(), 0777);
       },
       (root / "l" / "w").string(), unsafe_cause::writable, b},
      {"dot-dot after a link goes up from where the link led",
       [&] { symlink(w.c_str(), (root / "l").c_str()); }, (root / "l" / "..").string(),
       unsafe_cause::none, ""},
      {"another user's parent", [&] { EXPECT_TRUE(other_users::give(b, other)); }, w,
       unsafe_cause::owner, b, true},
      {"another user's link in a sticky directory",
       [&] {
         // A sticky directory of ours passes, as an earlier row shows, and w is ours too, which
         // leaves the link's owner as the only ground for refusal.
         chmod(a.c_str(), 01777);
         symlink(w.c_str(), (root / "a" / "l").c_str());
         EXPECT_TRUE(other_users::give(root / "a" / "l", other));
       },
       a + "/l", unsafe_cause::link, a + "/l", true},
  };
  for (const row& r : rows) {
    if (r.needs_root && !other_users::as_root()) continue;
    fs::remove_all(root / "a");
    // Removes the link itself, not what it leads to, and does nothing in the rows that made none.
    fs::remove(root / "l");
    fs::create_directories(w);
    // Set outright because the umask shapes new directories: 0002 would leave 0775, which counts
    // as writable by the group.
    for (const std::string& d : {a, b, w}) chmod(d.c_str(), 0755);
    r.set_up();
    verdict v = check(r.path);
    EXPECT_EQ(int(v.cause), int(r.cause)) << r.what;
    EXPECT_EQ(v.directory, r.directory) << r.what;
  }
}

TEST_F(WorkDirectory, TheRefusalNamesTheDirectoryAndWhy) {
  front::work_refusal why;
  why.cause = front::unsafe_cause::owner;
  why.directory = "/home/mal";
  why.owner = 1001;
  EXPECT_EQ(front::refusal_text("/home/mal/w", why),
            "work directory /home/mal/w refused: /home/mal is owned by another user (uid 1001)");
  // The owner is still 1001 from above, and this text must leave it out.
  why.cause = front::unsafe_cause::writable;
  EXPECT_EQ(front::refusal_text("/home/mal/w", why),
            "work directory /home/mal/w refused: /home/mal is writable by its group or others, and "
            "not sticky");
}

// The default work directory: in TMPDIR when set, else the user's cache;
// a predictable one that is not ours alone is passed over for a fresh one,
// which goes at the end when empty.
TEST_F(WorkDirectory, TheDefaultIsPrivateAndNeverTakenOver) {
  const std::string uid = std::to_string(geteuid());
  // The cache directory is only named here, not created, since a later step expects it to be made.
  fs::path tmpdir = root / "tmpdir", cache = root / "home" / ".cache";
  fs::create_directories(tmpdir);
  fs::create_directories(root / "home");
  chmod((root / "home").c_str(), 0755);

  auto held_path = [](std::string* path, bool* made) {
    front::held_directory held;
    front::work_refusal why;
    bool ok = front::hold_default_directory(&held, &why);
    *path = held.path;
    *made = !held.made.empty();
    struct stat st;
    // A refusal passes at once, before fstat can see a descriptor that is not open. A held
    // directory needs exactly 0700, not merely no write access for others.
    EXPECT_TRUE(!ok ||
                (fstat(held.fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 0777) == 0700))
        << held.path;
    // Releasing may delete a directory made for the run, so the path is copied out before it.
    front::release_directory(&held);
    return ok;
  };
  std::string path;
  bool made;

  setenv("TMPDIR", tmpdir.c_str(), 1);
  ASSERT_TRUE(held_path(&path, &made));
  EXPECT_EQ(path, (tmpdir / ("korvelt-" + uid)).string());
  // The directory did not exist before this call, yet it does not count as made: that marks only
  // the fresh one used in place of a predictable name.
  EXPECT_FALSE(made);
  // Taken: a link there, or a directory open to others.
  fs::remove(tmpdir / ("korvelt-" + uid));
  // The link leads to a directory of ours and is still passed over.
  fs::create_directory_symlink(root / "home", tmpdir / ("korvelt-" + uid));
  ASSERT_TRUE(held_path(&path, &made));
  EXPECT_TRUE(made) << path;
  // Searching back from position 0 can match only at the start, so this tests for a prefix, such
  // as "korvelt-1000-" for uid 1000.
  EXPECT_EQ(path.rfind((tmpdir / ("korvelt-" + uid + "-")).string(), 0), 0u) << path;
  EXPECT_FALSE(fs::exists(path)) << "an empty one made for the run goes with it";
  // An unsafe TMPDIR is refused, not passed over.
  chmod(tmpdir.c_str(), 0777);
  EXPECT_FALSE(held_path(&path, &made));
  unsetenv("TMPDIR");

  // The cache directory is made when missing.
  setenv("HOME", (root / "home").c_str(), 1);
  // Cleared because it goes before HOME, as the steps below show, and a value from the tester's
  // own session would lead elsewhere.
  unsetenv("XDG_CACHE_HOME");
  ASSERT_TRUE(held_path(&path, &made));
  EXPECT_EQ(path, (cache / "korvelt").string());
  // Others gain no write access by 0755, but the directory is no longer private, which is enough
  // for a fresh one.
  chmod((cache / "korvelt").c_str(), 0755);
  ASSERT_TRUE(held_path(&path, &made));
  EXPECT_TRUE(made) << path;
  setenv("XDG_CACHE_HOME", (root / "xdg").c_str(), 1);
  ASSERT_TRUE(held_path(&path, &made));
  EXPECT_EQ(path, (root / "xdg" / "korvelt").string());
  // An unsafe cache is passed over for /var/tmp.
  chmod((root / "xdg").c_str(), 0777);
  ASSERT_TRUE(held_path(&path, &made));
  // No dash follows the uid here, so both the predictable name and a fresh one pass: /var/tmp is
  // shared and may already hold the first.
  EXPECT_EQ(path.rfind("/var/tmp/korvelt-" + uid, 0), 0u) << path;
}

}  // namespace
