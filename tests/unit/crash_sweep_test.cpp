// korvelt's runs cut off as a power cut would cut them, at every host call
// that changes what is on disk, on both roads of the copy back: after the
// cut the disk holds only what was synced (file data by fdatasync or
// fsync, names by a sync of their directory), and what it holds must be
// the original, the converted file, or an original the next run puts
// back; and the next run, as a user would start it, converts the file and
// leaves nothing behind.  Beside it, the device errors and the other
// writers that the copy back in place meets, and what korvelt says of
// each.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "linux/front_end.h"
#include "platform/host_calls_bench.h"
#include "tests/common/files.h"

namespace fs = std::filesystem;
using test_files::read_file;
using test_files::write_file;

namespace {

// ------------------------------------------------------- korvelt in a child

struct ended {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string err;  // standard error
};

// korvelt as a user starts it, in dir with TEMP set, in a child of its
// own (a run takes over the standard handles and the signals); before()
// runs in the child first, after() with the status once korvelt returns.
ended korvelt_in(const fs::path& dir, const fs::path& temp, std::vector<std::string> arguments,
                 const std::function<void()>& before = nullptr,
                 const std::function<void(int)>& after = nullptr) {
  fs::path err = dir.parent_path() / "stderr";
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(null, 0);
    dup2(null, 1);
    dup2(e, 2);
    if (chdir(dir.c_str()) != 0) _exit(250);
    setenv("TEMP", temp.c_str(), 1);
    if (before) before();
    arguments.insert(arguments.begin(), "korvelt");
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    int status = front::korvelt_main(int(arguments.size()), argv.data());
    if (after) after(status);
    _exit(status);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ended r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.err = read_file(err);
  return r;
}

std::string converted_of(const std::string& text) {
  std::string c;
  for (char ch : text)
    if (ch != '\n') c += ch;
  return c;
}

std::string text_of_lines(const char* what, int lines) {
  std::string s;
  for (int i = 0; i < lines; ++i) s += std::string(what) + " line " + std::to_string(i) + "\r\n";
  return s;
}

// What is left of korvelt's own in a directory: work files, records,
// kept originals, half-made new files.
std::vector<std::string> korvelts_own(const fs::path& dir) {
  std::vector<std::string> own;
  for (const std::string& name : test_files::names_in(dir)) {
    std::string upper = name;
    for (char& c : upper) c = char(toupper(static_cast<unsigned char>(c)));
    if (upper.rfind("KORVELT", 0) == 0 || name.rfind(".korvelt-", 0) == 0) own.push_back(name);
  }
  return own;
}

// ------------------------------------------------------- the disk's model

// What the disk holds of each inode: a file's bytes, a directory's
// entries, as the last sync left them (or as they were at the start).
struct node {
  bool dir = false;
  mode_t mode = 0;
  std::string bytes;
  std::map<std::string, ino_t> entries;
};

struct disk_model {
  std::map<ino_t, node> durable;
  ino_t root = 0;
  ino_t target = 0;  // the file converted, whose unsynced writes a torn cut keeps in part
  fs::path target_path;
  unsigned calls = 0;
  unsigned cut_at = 0;  // the call before which the power goes; 0: never
  bool torn = false;    // half of the target's sectors written back on their own
  fs::path image;
  fs::path tree;
  std::map<ino_t, fs::path> live;  // the inodes still there at the cut
};

disk_model* g_model = nullptr;

std::string bytes_of(int fd) {
  std::string out;
  char block[65536];
  for (off_t at = 0;;) {
    ssize_t n = pread(fd, block, sizeof block, at);
    if (n <= 0) break;
    out.append(block, size_t(n));
    at += n;
  }
  return out;
}

void take_directory(int dir_fd, node* n);

// The inode at name in a directory, as it is now on the host.
ino_t take_entry(int dir_fd, const char* name) {
  struct stat st;
  if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  node& n = g_model->durable[st.st_ino];
  n.mode = st.st_mode;
  if (S_ISDIR(st.st_mode)) {
    n.dir = true;
    int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      take_directory(fd, &n);
      close(fd);
    }
  } else if (S_ISREG(st.st_mode)) {
    int fd = openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      n.bytes = bytes_of(fd);
      close(fd);
    }
  }
  return st.st_ino;
}

void take_directory(int dir_fd, node* n) {
  n->entries.clear();
  int fd = dup(dir_fd);
  DIR* d = fdopendir(fd);
  if (!d) return;
  while (dirent* e = readdir(d)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    n->entries[e->d_name] = take_entry(dir_fd, e->d_name);
  }
  closedir(d);
}

// A directory's sync: its names as they are now, each new inode with the
// bytes its own last sync gave it (none, if it had none).
void sync_directory(int fd, const struct stat& st) {
  node& n = g_model->durable[st.st_ino];
  n.dir = true;
  n.mode = st.st_mode;
  n.entries.clear();
  DIR* d = fdopendir(dup(fd));
  if (!d) return;
  while (dirent* e = readdir(d)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    struct stat est;
    if (fstatat(fd, e->d_name, &est, AT_SYMLINK_NOFOLLOW) != 0) continue;
    n.entries[e->d_name] = est.st_ino;
    node& child = g_model->durable[est.st_ino];
    child.mode = est.st_mode;
    child.dir = S_ISDIR(est.st_mode);
  }
  closedir(d);
}

void after_call(const host_calls::event& e, long result) {
  if (!g_model || result != 0) return;
  if (e.call != host_calls::kind::fsync && e.call != host_calls::kind::fdatasync) return;
  struct stat st;
  if (fstat(e.fd, &st) != 0) return;
  if (S_ISDIR(st.st_mode)) return sync_directory(e.fd, st);
  char proc[40];
  snprintf(proc, sizeof proc, "/proc/self/fd/%d", e.fd);
  int fd = open(proc, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  node& n = g_model->durable[st.st_ino];
  n.mode = st.st_mode;
  n.bytes = bytes_of(fd);
  close(fd);
}

// The target as a cut in the middle of its write can leave it: the
// first half of its sectors as they are now, the rest as on disk.
std::string torn_target(const std::string& on_disk) {
  std::string now = read_file(g_model->target_path);
  size_t size = std::max(now.size(), on_disk.size());
  size_t half = (size / 512 / 2) * 512;
  std::string mixed = now.substr(0, std::min(half, now.size()));
  if (on_disk.size() > mixed.size()) mixed += on_disk.substr(mixed.size());
  return mixed;
}

// Where each inode of the tree is now: a power cut keeps inode numbers,
// and the next run finds an in-place record by the target's.
void find_inodes(const fs::path& dir, std::map<ino_t, fs::path>* live) {
  std::error_code ignored;
  for (const auto& e : fs::recursive_directory_iterator(dir, ignored)) {
    struct stat st;
    if (lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) (*live)[st.st_ino] = e.path();
  }
}

void write_image(const fs::path& at, ino_t ino, std::map<ino_t, fs::path>* made) {
  node& n = g_model->durable[ino];
  for (const auto& [name, child] : n.entries) {
    fs::path p = at / name;
    node& c = g_model->durable[child];
    if (c.dir) {
      fs::create_directory(p);
      write_image(p, child, made);
      chmod(p.c_str(), c.mode & 07777);
      continue;
    }
    if (made->count(child)) {
      fs::create_hard_link((*made)[child], p);
      continue;
    }
    std::string bytes = c.bytes;
    if (g_model->torn && child == g_model->target) bytes = torn_target(bytes);
    if (g_model->live.count(child)) link(g_model->live[child].c_str(), p.c_str());
    write_file(p, bytes);
    chmod(p.c_str(), c.mode & 07777);
    (*made)[child] = p;
  }
}

// The disk after a cut, as the model has it: into the image, each inode
// that is still there kept.
void make_image() {
  std::map<ino_t, fs::path> made;
  find_inodes(g_model->tree, &g_model->live);
  fs::create_directories(g_model->image);
  write_image(g_model->image, g_model->root, &made);
}

// The power goes before this call: the disk as the model has it, into
// the image, and the run ends there.
int before_call(const host_calls::event&) {
  if (!g_model || ++g_model->calls != g_model->cut_at) return 0;
  make_image();
  _exit(99);
}

// ------------------------------------------------------------- the tests

class CrashSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    root = test_files::fresh_directory("korvelt-crash", {"tree/WORK", "tree/TEMP"});
    tree = root / "tree";
    work = tree / "WORK";
    temp = tree / "TEMP";
    chmod(temp.c_str(), 0700);
  }
  void TearDown() override { test_files::remove_tree(root); }

  void start_over(bool in_place) {
    fs::remove_all(tree);
    fs::create_directories(work);
    fs::create_directories(temp);
    chmod(temp.c_str(), 0700);
    write_file(work / "A.TXT", original);
    if (in_place) fs::create_hard_link(work / "A.TXT", work / "LINK.TXT");
  }

  // One run cut before its call number cut_at; one not cut ends with
  // the disk as its syncs left it, and *calls tells how many it made.
  ended run_cut(unsigned cut_at, bool torn, unsigned* calls) {
    fs::path image = root / "image";
    fs::remove_all(image);
    fs::remove(root / "calls");
    auto watch = [&] {
      static disk_model model;
      model = disk_model();
      g_model = &model;
      model.cut_at = cut_at;
      model.torn = torn;
      model.image = image;
      model.tree = tree;
      model.target_path = work / "A.TXT";
      struct stat st;
      stat(model.target_path.c_str(), &st);
      model.target = st.st_ino;
      int fd = open(tree.c_str(), O_RDONLY | O_DIRECTORY);
      struct stat rst;
      fstat(fd, &rst);
      model.root = rst.st_ino;
      model.durable[rst.st_ino].dir = true;
      take_directory(fd, &model.durable[rst.st_ino]);
      close(fd);
      host_calls::watcher w;
      w.before = before_call;
      w.after = after_call;
      host_calls::watch(w);
    };
    auto uncut = [&](int) {
      write_file(root / "calls", std::to_string(g_model->calls));
      host_calls::watch(host_calls::watcher());
      make_image();
    };
    ended r = korvelt_in(work, temp, {"-q", "A.TXT"}, watch, uncut);
    if (calls) *calls = unsigned(std::stoul("0" + read_file(root / "calls")));
    return r;
  }

  std::string original, converted;
  fs::path root, tree, work, temp;
};

TEST_F(CrashSweep, APowerCutAtAnyCallLeavesTheFileWholeOrPutBackByTheNextRun) {
  original = text_of_lines("the notes", 300);
  converted = converted_of(original);
  std::vector<std::string> broken;
  unsigned runs = 0, put_back = 0;
  for (bool in_place : {false, true}) {
    const char* road = in_place ? "in place" : "by a rename";
    start_over(in_place);
    unsigned calls = 0;
    ended whole = run_cut(~0u, false, &calls);
    ASSERT_EQ(whole.status, 0) << road << whole.err;
    ASSERT_GT(calls, 10u) << road;
    ASSERT_EQ(read_file(work / "A.TXT"), converted) << road;
    for (unsigned cut = 1; cut <= calls + 1; ++cut) {
      for (bool torn : {false, true}) {
        if (torn && !in_place) continue;
        std::string what = std::string(road) + ", cut before call " + std::to_string(cut) + " of " +
                           std::to_string(calls) + (torn ? ", half written back" : "");
        start_over(in_place);
        ++runs;
        ended cut_run = run_cut(cut, torn, nullptr);
        if (cut <= calls && cut_run.status != 99) {
          broken.push_back(what + ": not cut (" + std::to_string(cut_run.status) + ")");
          continue;
        }
        if (cut > calls && cut_run.status != 0)
          broken.push_back(what + ": the run failed: " + cut_run.err);
        // The machine comes back up with what reached the disk.
        fs::path image = root / "image";
        if (!fs::exists(image / "WORK")) {
          broken.push_back(what + ": no image");
          continue;
        }
        fs::remove_all(tree);
        fs::rename(image, tree);
        std::string now = read_file(work / "A.TXT");
        bool whole_now = now == original || now == converted;
        if (cut > calls && now != converted)
          broken.push_back(what + ": the run ended converted, yet the disk holds " +
                           (now == original ? "the original" : "a torn file"));
        if (in_place && read_file(work / "LINK.TXT") != now)
          broken.push_back(what + ": the two links part");
        ended next = korvelt_in(work, temp, {"-q", "A.TXT"});
        if (!whole_now && next.err.find("its original is back") != std::string::npos) ++put_back;
        if (!whole_now && next.err.find("its original is back") == std::string::npos)
          broken.push_back(what + ": torn, and the next run did not put it back: " + next.err);
        if (next.status != 0 || read_file(work / "A.TXT") != converted)
          broken.push_back(what + ": the next run did not convert it: " + next.err);
        if (in_place && read_file(work / "LINK.TXT") != read_file(work / "A.TXT"))
          broken.push_back(what + ": after the next run the two links part");
        if (!korvelts_own(temp).empty() || !korvelts_own(work).empty())
          broken.push_back(
              what + ": the next run left " +
              (korvelts_own(temp).empty() ? korvelts_own(work) : korvelts_own(temp))[0]);
      }
    }
  }
  std::printf(
      "crash sweep: %u cut runs, each followed by a run as a user would start it; %u torn "
      "files put back\n",
      runs, put_back);
  EXPECT_GT(put_back, 0u) << "no cut left a torn file: the sweep does not reach the write";
  for (const std::string& b : broken) ADD_FAILURE() << b;
}

// ------------------------------------------- device errors, other writers

using host_calls::kind;

// What a test's watcher does to the calls on one inode (the target's).
struct strike_plan {
  ino_t target = 0;
  std::vector<host_calls::kind> kinds;  // the calls on the target it strikes
  int error = EIO;
  bool every = false;                 // every such call, not the first alone
  bool then_every_write = false;      // once struck, every write on the target fails too
  bool append = false;                // instead: another program appends to the file first
  bool overwrite = false;             // instead: another program writes over its first byte
  const char* unlink_name = nullptr;  // instead: fails the removal of this name
  bool struck = false;
};
strike_plan g_plan;

bool on_target(int fd) {
  struct stat st;
  return fd >= 0 && fstat(fd, &st) == 0 && st.st_ino == g_plan.target;
}

void other_program_writes(int fd) {
  char proc[40];
  snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  int other = open(proc, O_WRONLY | (g_plan.append ? O_APPEND : 0) | O_CLOEXEC);
  if (other < 0) return;
  const char* bytes = g_plan.append ? "one more\r\n" : "X";
  if (write(other, bytes, strlen(bytes)) < 0) _exit(251);
  close(other);
}

bool writes(kind k) {
  return k == kind::write || k == kind::copy_file_range || k == kind::sendfile ||
         k == kind::truncate || k == kind::fdatasync;
}

int strike_call(const host_calls::event& e) {
  if (g_plan.struck && g_plan.then_every_write && writes(e.call) && on_target(e.fd))
    return g_plan.error;
  if (g_plan.struck && !g_plan.every) return 0;
  if (g_plan.unlink_name) {
    if (e.call != host_calls::kind::unlink || !e.name) return 0;
    std::string name = e.name;
    if (name.size() < strlen(g_plan.unlink_name) ||
        name.compare(name.size() - strlen(g_plan.unlink_name), std::string::npos,
                     g_plan.unlink_name) != 0)
      return 0;
    g_plan.struck = true;
    return g_plan.error;
  }
  if (std::find(g_plan.kinds.begin(), g_plan.kinds.end(), e.call) == g_plan.kinds.end() ||
      !on_target(e.fd))
    return 0;
  g_plan.struck = true;
  if (g_plan.append || g_plan.overwrite) {
    other_program_writes(e.fd);
    return 0;
  }
  return g_plan.error;
}

class InPlaceWrite : public CrashSweep {
 protected:
  ended run_struck(const strike_plan& plan) {
    return korvelt_in(work, temp, {"-q", "A.TXT"}, [&] {
      g_plan = plan;
      struct stat st;
      stat((work / "A.TXT").c_str(), &st);
      g_plan.target = st.st_ino;
      host_calls::watcher w;
      w.before = strike_call;
      host_calls::watch(w);
    });
  }
  // The records and kept originals left in TEMP.
  std::vector<std::string> records() {
    std::vector<std::string> left;
    for (const std::string& name : test_files::names_in(temp))
      if (name.rfind("KORVELT-", 0) == 0) left.push_back(name);
    return left;
  }
  std::string note(const std::string& cause) {
    return "korvelt: " + (work / "A.TXT").string() + ": not converted: " + cause + "\n";
  }
};

TEST_F(InPlaceWrite, ADeviceErrorPutsTheOriginalBackAtOnce) {
  original = text_of_lines("device", 2000);
  converted = converted_of(original);
  const struct {
    const char* what;
    std::vector<kind> kinds;
  } cases[] = {
      {"the write", {kind::copy_file_range, kind::write, kind::sendfile}},
      {"the cut to the converted length", {kind::truncate}},
      {"the sync", {kind::fdatasync}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_over(true);
    strike_plan plan;
    plan.kinds = c.kinds;
    ended r = run_struck(plan);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, note("input/output error while it was written in place; it is as it was"));
    EXPECT_EQ(read_file(work / "A.TXT"), original);
    EXPECT_EQ(read_file(work / "LINK.TXT"), original);
    EXPECT_EQ(records(), std::vector<std::string>{});
  }
}

// Where the original cannot be written back either, the file is left
// part converted, the record and the original stay, and the next run puts
// it back before it converts.
TEST_F(InPlaceWrite, ADeviceThatFailsEveryWriteLeavesTheOriginalForTheNextRun) {
  original = text_of_lines("failing", 2000);
  converted = converted_of(original);
  start_over(true);
  strike_plan plan;
  plan.kinds = {kind::truncate};
  plan.then_every_write = true;
  ended r = run_struck(plan);
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> left = records();
  ASSERT_EQ(left.size(), 2u) << r.err;
  std::string kept = (temp / left[0]).string();
  EXPECT_EQ(read_file(kept), original);
  EXPECT_EQ(r.err, note("input/output error while it was written in place: it is part converted, "
                        "and its original is in " +
                        kept + " (the next run on it puts it back)"));
  EXPECT_NE(read_file(work / "A.TXT"), original);
  ended next = korvelt_in(work, temp, {"-q", "A.TXT"});
  EXPECT_EQ(next.status, 0);
  EXPECT_EQ(next.err, "korvelt: " + (work / "A.TXT").string() +
                          ": an earlier run was cut off while it wrote the file in place; its "
                          "original is back, from " +
                          kept + "\n");
  EXPECT_EQ(read_file(work / "A.TXT"), converted);
  EXPECT_EQ(read_file(work / "LINK.TXT"), converted);
  EXPECT_EQ(korvelts_own(temp), std::vector<std::string>{});
}

// Another program writes to the file while korvelt writes it in place:
// its bytes stay, the file is not converted, and the original is kept
// where the note says.
TEST_F(InPlaceWrite, AnotherProgramsWriteMeanwhileIsSeenAndKept) {
  original = text_of_lines("shared", 2000);
  converted = converted_of(original);
  const struct {
    const char* what;
    bool append;
    kind when;
  } cases[] = {
      {"an append during the write", true, kind::copy_file_range},
      {"a byte written over after the write", false, kind::fdatasync},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_over(true);
    strike_plan plan;
    plan.kinds = {c.when};
    plan.append = c.append;
    plan.overwrite = !c.append;
    ended r = run_struck(plan);
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> left = records();
    ASSERT_EQ(left.size(), 1u) << r.err;
    std::string kept = (temp / left[0]).string();
    EXPECT_EQ(read_file(kept), original);
    EXPECT_EQ(r.err, note("another program wrote to it while korvelt wrote it in place: it is left "
                          "as it is now, and its original is in " +
                          kept));
    std::string now = read_file(work / "A.TXT");
    if (c.append)
      EXPECT_EQ(now.substr(now.size() - 10), "one more\r\n");
    else
      EXPECT_EQ(now[0], 'X');
  }
}

// The file is converted and only a work file could not be removed after:
// it counts as converted, with a note naming what was left.
TEST_F(InPlaceWrite, AFailedWorkFileRemovalAfterAGoodConversionStillCountsAsConverted) {
  original = text_of_lines("kept", 50);
  converted = converted_of(original);
  for (bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "in place" : "by a rename");
    start_over(in_place);
    fs::remove_all(temp);
    fs::create_directories(temp);
    strike_plan plan;
    plan.unlink_name = "KORVELT.TXT";
    ended r = run_struck(plan);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(work / "A.TXT"), converted);
    EXPECT_EQ(r.err, "korvelt: " + (work / "A.TXT").string() + ": converted, but " +
                         (temp / "KORVELT.TXT").string() +
                         " could not be removed: input/output error\n");
  }
}

}  // namespace
