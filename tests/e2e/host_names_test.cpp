// The built korvelt program given host paths as a Linux user types them:
// long, spaced, mixed-case, odd-byte, relative, absolute, through a link,
// deeper than DOS holds.  Each run must change the file named and no other
// (every file's bytes are checked), or be refused with status 2 before
// anything is made.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/common/files.h"
#include "tests/common/process.h"

namespace fs = std::filesystem;

using test_files::read_file;
using test_files::write_file;

namespace {

struct finished {
  int exit_code;
  std::string console, errors;
};

// With -L: a link among the names is followed to the file it leads to.
finished run_korvelt(const fs::path& dir, const std::string& argument,
                     const std::vector<std::string>& environment, const fs::path& scratch,
                     bool follow = true) {
  std::vector<std::string> arguments = {argument};
  if (follow) arguments.insert(arguments.begin(), "-L");
  process::ended e =
      process::run({dir, arguments, environment, scratch / "console.txt", scratch / "errors.txt"});
  return {e.status, e.out, e.err};
}

// A directory whose DOS form is far over 63 characters even in short names.
fs::path deep_directory(const fs::path& root) {
  fs::path p = root;
  for (int i = 1; i <= 9; ++i) p /= "a-rather-long-directory-name-" + std::to_string(i);
  return p;
}

// An 8.3 name of its own under the crowded /tmp, where aliases would
// shift as other runs come and go; the same root for every case, so that
// a table of cases can name it.
class HostNames : public process::Tree {
 protected:
  HostNames() : Tree("/tmp/KNXXXXXX", "w", "TEMP") {}

  void SetUp() override {
    Tree::SetUp();
    if (!HasFatalFailure()) build_tree();
  }

  void build_tree() {
    files.clear();
    remove_tree();
    fs::create_directories(root);
    run_dir = root / "run";
    scratch = root / "scratch";
    for (const fs::path& d : {work, temp, run_dir, scratch, work / "sub", deep_directory(root)})
      fs::create_directories(d);
    // Each file's own text, so that twins tell apart.
    const char* names[] = {
        "readme-first.txt", "my notes.txt",   "Config.yaml", "report.txt",
        "REPORT.TXT",       "line\nfeed.txt", "caf\xe9.txt", "na\xefve long name.txt",
        "abcdefgh.txt",     "sub/inner.txt",  "aux.txt",     "plain.txt",
        "trailing.txt ",    ".dotfile"};
    for (const char* n : names) files.push_back(work / n);
    files.push_back(root / "x.md");
    files.push_back(deep_directory(root) / "Deep Note.txt");
    for (size_t i = 0; i < files.size(); ++i) write_file(files[i], text(i));
    fs::create_symlink(files.back(), work / "link.txt");
  }
  void remove_tree() {
    if (fs::exists(root)) test_files::remove_tree(root);
  }

  static std::string text(size_t i) { return "file " + std::to_string(i) + "\r\nend\r\n"; }
  static std::string converted(size_t i) { return "file " + std::to_string(i) + "\rend\r"; }

  size_t index_of(const fs::path& p) const {
    for (size_t i = 0; i < files.size(); ++i)
      if (files[i] == p) return i;
    return files.size();
  }

  fs::path run_dir, scratch;
  std::vector<fs::path> files;
};

TEST_F(HostNames, EachArgumentConvertsTheFileItNamesAndNoOther) {
  const fs::path deep = deep_directory(root);
  const struct {
    std::string argument;
    fs::path cwd;       // where korvelt runs
    fs::path changed;   // "" when none may change
    int exit_code;      // 1: the DOS program's own failure
    std::string shown;  // the DOS name the messages show, "" not checked
  } cases[] = {
      {"readme-first.txt", work, work / "readme-first.txt", 0, "README~1.TXT"},
      {"my notes.txt", work, work / "my notes.txt", 0, "MYNOTE~1.TXT"},
      {"Config.yaml", work, work / "Config.yaml", 0, "CONFIG~1.YAM"},
      {"report.txt", work, work / "report.txt", 0, "REPORT~1.TXT"},
      {"REPORT.TXT", work, work / "REPORT.TXT", 0, "REPORT.TXT"},
      {"line\nfeed.txt", work, work / "line\nfeed.txt", 0, "LINE_F~1.TXT"},
      {"caf\xe9.txt", work, work / "caf\xe9.txt", 0, "CAF\xe9.TXT"},
      {"na\xefve long name.txt", work, work / "na\xefve long name.txt", 0, ""},
      {"sub/inner.txt", work, work / "sub/inner.txt", 0, "SUB\\INNER.TXT"},
      {"../x.md", work, root / "x.md", 0, ""},
      {(work / "Config.yaml").string(), root, work / "Config.yaml", 0, ""},
      {"link.txt", work, deep / "Deep Note.txt", 0, "D:\\A-RATH~1\\DEEPNO~1.TXT"},
      {(deep / "Deep Note.txt").string(), work, deep / "Deep Note.txt", 0,
       "D:\\A-RATH~1\\DEEPNO~1.TXT"},
      // The working directory itself too deep for DOS.
      {"Deep Note.txt", deep, deep / "Deep Note.txt", 0, "DEEPNO~1.TXT"},
      {"../a-rather-long-directory-name-9/Deep Note.txt", deep, deep / "Deep Note.txt", 0, ""},
      // A name ending in a blank: the host file of that name where there
      // is one, else the name as typed, whose blank DOS drops.
      {"trailing.txt ", work, work / "trailing.txt ", 0, "TRAILI~1.TXT"},
      {"plain.txt ", work, work / "plain.txt", 0, "PLAIN.TXT "},
      // No such file: the DOS program's own failure.
      {"absent.txt", work, "", 1, ""},
      // No such file; the DOS program's own name rules refuse it rather
      // than cut it onto abcdefgh.txt.
      {"abcdefghij.txt", work, "", 1, ""},
      // A host file whose name DOS takes for a device: an alias reaches it.
      {"aux.txt", work, work / "aux.txt", 0, "AUX~1.TXT"},
      {".dotfile", work, work / ".dotfile", 0, "DOTFIL~1"},
      // No such file, and no room for it in a command tail.
      {std::string(120, 'n') + "/absent.txt", work, "", 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    build_tree();
    size_t changed = index_of(c.changed);
    finished f =
        run_korvelt(c.cwd, c.argument, {"PATH=/usr/bin:/bin", "TEMP=" + temp.string()}, scratch);
    EXPECT_EQ(f.exit_code, c.exit_code) << f.console << f.errors;
    if (c.exit_code == 1) {
      EXPECT_NE(f.console.find("OOPS"), std::string::npos) << f.console;
    }
    for (size_t i = 0; i < files.size(); ++i)
      EXPECT_EQ(read_file(files[i]), i == changed ? converted(i) : text(i)) << files[i];
    EXPECT_TRUE(fs::is_symlink(work / "link.txt"));
    if (!c.shown.empty()) {
      EXPECT_NE(f.console.find("STANDBY: processing " + c.shown + "\n"), std::string::npos)
          << f.console;
    }
    if (c.exit_code == 2) {
      EXPECT_EQ(f.console, "");
      EXPECT_NE(f.errors.find("korvelt: "), std::string::npos);
    }
    if (c.exit_code == 0) {
      EXPECT_TRUE(test_files::names_in(temp).empty());
    }
    remove_tree();
  }
  // Without -L a link is not followed, and nothing changes.
  build_tree();
  finished f = run_korvelt(work, "link.txt", {"PATH=/usr/bin:/bin", "TEMP=" + temp.string()},
                           scratch, false);
  EXPECT_EQ(f.exit_code, 1);
  EXPECT_EQ(f.errors, "korvelt: " + (work / "link.txt").string() +
                          ": not converted: it is a symbolic link (-L converts the file it "
                          "leads to)\n");
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(read_file(files[i]), text(i)) << files[i];
  remove_tree();
}

TEST_F(HostNames, ARefusalMakesNoWorkDirectory) {
  // Without TEMP the work directory would be made under XDG_RUNTIME_DIR.
  std::string too_long(130, 'n');
  finished f = run_korvelt(work, too_long,
                           {"PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + run_dir.string()}, scratch);
  EXPECT_EQ(f.exit_code, 2);
  EXPECT_EQ(f.console, "");
  EXPECT_TRUE(test_files::names_in(run_dir).empty());
}

}  // namespace
