// Another user of the machine against the target of a root run: one who
// may rename the directories on the target's path swaps the target's own
// directory for one of theirs while the run goes on, whose file of that
// name is a link to root's secret, and puts the real one back; one who
// owns a link on the path, or the link the user names, points it where
// they choose.  The run converts the file it checked or nothing, and never
// reads or writes what the other user pointed it at.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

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

class TargetSwap : public process::Tree {
 protected:
  TargetSwap() : Tree("/tmp/KTXXXXXX") {}

  process::ended run(const fs::path& dir, const std::vector<std::string>& arguments) {
    fs::path out = root / "stdout", err = root / "stderr";
    process::ended f = process::run({dir, arguments, {"TEMP=" + temp.string()}, out, err});
    fs::remove(out);
    fs::remove(err);
    return f;
  }
};

std::string converted_of(const std::string& text) {
  std::string c;
  for (char ch : text)
    if (ch != '\n') c += ch;
  return c;
}

// As the other user: after the nth open of a file in shared/sub, sub is
// renamed away and a directory of theirs put in its place, whose
// notes.txt leads to the secret; as soon as the secret is opened through
// it (or after a moment), the real one goes back.  Ends when the test
// closes its end of stop; its exit code counts the swaps, 200 when its
// watches could not be set.
pid_t start_swapping(const other_users::user& mal, const fs::path& shared, const fs::path& secret,
                     const int stop_pipe[2], int nth) {
  const int stop = stop_pipe[0];
  const int stop_end = stop_pipe[1];
  return other_users::start_as(mal, [=] {
    close(stop_end);  // the test's: its close ends the watch
    int in = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    int sub = in < 0 ? -1 : inotify_add_watch(in, (shared / "sub").c_str(), IN_OPEN);
    int where = in < 0 ? -1 : inotify_add_watch(in, secret.parent_path().c_str(), IN_OPEN);
    if (sub < 0 || where < 0) return 200;
    const fs::path theirs = shared / "theirs", away = shared / "sub.real";
    fs::create_directory(theirs);
    fs::create_symlink(secret, theirs / "notes.txt");
    int opens = 0, swaps = 0;
    bool swapped = false;
    auto swap_back = [&] {
      rename((shared / "sub").c_str(), theirs.c_str());
      rename(away.c_str(), (shared / "sub").c_str());
      swapped = false;
    };
    pollfd fds[2] = {{in, POLLIN, 0}, {stop, POLLIN, 0}};
    alignas(inotify_event) char buf[4096];
    for (;;) {
      int ready = poll(fds, 2, swapped ? 50 : 60000);
      if (ready > 0 && (fds[1].revents & (POLLIN | POLLHUP))) break;
      if (ready == 0 && swapped) swap_back();
      ssize_t n = ready > 0 ? read(in, buf, sizeof buf) : 0;
      for (ssize_t at = 0; at < n;) {
        auto* e = reinterpret_cast<inotify_event*>(buf + at);
        at += ssize_t(sizeof(inotify_event) + e->len);
        bool the_secret = e->wd == where && e->len && secret.filename() == e->name;
        if (swapped && the_secret) swap_back();
        if (e->wd != sub || swapped || ++opens != nth) continue;
        if (rename((shared / "sub").c_str(), away.c_str()) != 0) continue;
        rename(theirs.c_str(), (shared / "sub").c_str());
        swapped = true;
        ++swaps;
      }
    }
    if (swapped) swap_back();
    return swaps;
  });
}

// The victim's file below a directory others may rename in: whatever the
// swaps, the file ends converted or as it was, the secret is untouched
// and is never read into it, and exit status 0 means converted.
TEST_F(TargetSwap, ASwappedDirectoryOnTheTargetsPathRedirectsNothing) {
  if (!other_users::as_root()) GTEST_SKIP() << other_users::needs_root;
  const other_users::user& mal = other_users::first;
  const fs::path shared = root / "shared", secret = root / "secret";
  fs::create_directories(shared / "sub");
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);  // others may rename in it: no sticky bit
  const std::string secret_bytes = "root's own secret\r\n";
  write_file(secret, secret_bytes);
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  std::string original;
  for (int i = 0; i < 20000; ++i) original += "the notes, line " + std::to_string(i) + "\r\n";
  const std::string converted = converted_of(original);
  unsigned swapped_runs = 0;
  for (bool in_place : {false, true}) {
    for (int nth = 1; nth <= 6; ++nth) {
      SCOPED_TRACE(std::string(in_place ? "in place" : "by a rename") + ", after open " +
                   std::to_string(nth));
      fs::remove_all(shared / "theirs");
      fs::remove_all(shared / "sub.real");
      fs::remove(root / "LINK.TXT");
      write_file(shared / "sub" / "notes.txt", original);
      chmod((shared / "sub" / "notes.txt").c_str(), 0644);
      if (in_place) fs::create_hard_link(shared / "sub" / "notes.txt", root / "LINK.TXT");
      int stop[2];
      ASSERT_EQ(pipe(stop), 0);
      pid_t spy = start_swapping(mal, shared, secret, stop, nth);
      close(stop[0]);
      usleep(20000);  // its watch set
      process::ended f = run(shared / "sub", {"-q", "notes.txt"});
      close(stop[1]);
      int swaps = other_users::end_of(spy);
      ASSERT_LT(swaps, 200) << "the other user's watch could not be set";
      if (swaps > 0) ++swapped_runs;
      // The real directory is back where it was by now.
      std::string now = read_file(shared / "sub" / "notes.txt");
      EXPECT_EQ(read_file(secret), secret_bytes);
      EXPECT_TRUE(now == original || now == converted) << "neither: " << now.substr(0, 60);
      EXPECT_EQ(now.find("secret"), std::string::npos);
      EXPECT_TRUE(f.status != 0 || now == converted) << f.err;
      EXPECT_TRUE(!in_place || read_file(root / "LINK.TXT") == now);
      struct stat st;
      ASSERT_EQ(stat(secret.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
  }
  EXPECT_GT(swapped_runs, 0u) << "the other user never swapped the directory during a run";
}

// A link on the path that another user owns could lead the run anywhere
// later: the run refuses it.  So does -L for a FILE that is their link;
// a link of the user's own is followed.
TEST_F(TargetSwap, AnotherUsersLinkIsNeverFollowed) {
  if (!other_users::as_root()) GTEST_SKIP() << other_users::needs_root;
  const other_users::user& mal = other_users::first;
  const fs::path open_dir = root / "open", real = root / "real";
  fs::create_directories(open_dir);
  fs::create_directories(real);
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  ASSERT_EQ(chmod(open_dir.c_str(), 01777), 0);
  const std::string text = "one\r\ntwo\r\n";
  write_file(real / "NOTES.TXT", text);
  fs::create_symlink(real, open_dir / "dir");
  fs::create_symlink(real / "NOTES.TXT", open_dir / "file.txt");
  ASSERT_TRUE(other_users::give(open_dir / "dir", mal));
  ASSERT_TRUE(other_users::give(open_dir / "file.txt", mal));
  const std::string uid = std::to_string(mal.uid);
  process::ended through_dir = run(work, {"-q", (open_dir / "dir" / "NOTES.TXT").string()});
  EXPECT_EQ(through_dir.status, 1);
  EXPECT_EQ(through_dir.err, "korvelt: " + (open_dir / "dir" / "NOTES.TXT").string() +
                                 ": not converted: " + (open_dir / "dir").string() +
                                 " is a symbolic link owned by another user (uid " + uid + ")\n");
  process::ended named = run(work, {"-qL", (open_dir / "file.txt").string()});
  EXPECT_EQ(named.status, 1);
  EXPECT_EQ(named.err, "korvelt: " + (open_dir / "file.txt").string() +
                           ": not converted: it is a symbolic link owned by another user (" +
                           (open_dir / "file.txt").string() + ", uid " + uid + ")\n");
  EXPECT_EQ(read_file(real / "NOTES.TXT"), text);
  // The user's own link, followed when asked.
  fs::create_symlink(real / "NOTES.TXT", work / "MINE.TXT");
  EXPECT_EQ(run(work, {"-q", "MINE.TXT"}).status, 1);
  EXPECT_EQ(read_file(real / "NOTES.TXT"), text);
  EXPECT_EQ(run(work, {"-qL", "MINE.TXT"}).status, 0);
  EXPECT_EQ(read_file(real / "NOTES.TXT"), "one\rtwo\r");
}

}  // namespace
