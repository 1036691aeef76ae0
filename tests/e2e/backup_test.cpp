// -b: the original of each converted file kept beside it, as FILE~ (or
// the suffix asked for), without a second copy where one can be avoided.
#include <gtest/gtest.h>
#include <sys/stat.h>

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

const char* const dos_text = "one\r\ntwo\r\n";
const char* const mac_text = "one\rtwo\r";

class Backup : public process::Tree {
 protected:
  Backup() : Tree("/tmp/KBXXXXXX") {}

  process::ended run(const std::vector<std::string>& arguments,
                     std::vector<std::string> environment = {}) {
    environment.push_back("TEMP=" + temp.string());
    fs::path out = root / "stdout", err = root / "stderr";
    process::ended f = process::run({work, arguments, environment, out, err});
    fs::remove(out);
    fs::remove(err);
    return f;
  }
  ino_t inode(const std::string& name) {
    struct stat st;
    return lstat((work / name).c_str(), &st) == 0 ? st.st_ino : 0;
  }
};

// By a rename the old file itself becomes the backup; written in place
// (a second link) the backup is the original the run kept.  Either way
// the original's bytes and mode, and an older backup replaced.
TEST_F(Backup, TheOriginalStaysBesideTheConvertedFile) {
  const struct {
    const char* what;
    std::vector<std::string> options;
    std::vector<std::string> environment;
    const char* suffix;
  } cases[] = {
      {"-b", {"-b"}, {}, "~"},
      {"--backup", {"--backup"}, {}, "~"},
      {"--suffix", {"--suffix=.orig"}, {}, ".orig"},
      {"SIMPLE_BACKUP_SUFFIX", {"-b"}, {"SIMPLE_BACKUP_SUFFIX=.bak"}, ".bak"},
  };
  for (const auto& c : cases) {
    for (bool in_place : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (in_place ? ", in place" : ", by a rename"));
      for (const std::string& name : names_in(work)) fs::remove(work / name);
      write_file(work / "A.TXT", dos_text);
      chmod((work / "A.TXT").c_str(), 0640);
      if (in_place) fs::create_hard_link(work / "A.TXT", work / "LINK.TXT");
      write_file(work / (std::string("A.TXT") + c.suffix), "an older backup");
      ino_t original = inode("A.TXT");
      std::vector<std::string> arguments = c.options;
      arguments.push_back("-q");
      arguments.push_back("A.TXT");
      process::ended f = run(arguments, c.environment);
      EXPECT_EQ(f.status, 0) << f.err;
      EXPECT_EQ(f.err, "");
      const std::string backup = std::string("A.TXT") + c.suffix;
      EXPECT_EQ(read_file(work / "A.TXT"), mac_text);
      EXPECT_EQ(read_file(work / backup), dos_text);
      struct stat st;
      ASSERT_EQ(stat((work / backup).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0640u);
      // No second copy where the old file can be the backup.
      EXPECT_EQ(inode(in_place ? "A.TXT" : backup), original);
      EXPECT_EQ(names_in(temp), std::vector<std::string>{});
    }
  }
}

// With -n, what is kept is the OUTFILE that was there, the old file
// itself; a new OUTFILE has none, and nothing else is left beside them.
TEST_F(Backup, WithNewFileTheOldOutfileIsKept) {
  write_file(work / "IN.TXT", dos_text);
  write_file(work / "OUT.TXT", "the old content\n");
  write_file(work / "OUT.TXT~", "an older backup");
  ino_t old = inode("OUT.TXT");
  process::ended f = run({"-qb", "-n", "IN.TXT", "OUT.TXT"});
  EXPECT_EQ(f.status, 0) << f.err;
  EXPECT_EQ(read_file(work / "OUT.TXT"), mac_text);
  EXPECT_EQ(read_file(work / "OUT.TXT~"), "the old content\n");
  EXPECT_EQ(inode("OUT.TXT~"), old);
  EXPECT_EQ(run({"-qb", "-n", "IN.TXT", "NEW.TXT"}).status, 0);
  EXPECT_EQ(read_file(work / "NEW.TXT"), mac_text);
  EXPECT_EQ(names_in(work), (std::vector<std::string>{"IN.TXT", "NEW.TXT", "OUT.TXT", "OUT.TXT~"}));
  EXPECT_EQ(read_file(work / "IN.TXT"), dos_text);
}

// A file that is not converted gets no backup, and an older one stays.
TEST_F(Backup, AFileNotConvertedKeepsNoBackup) {
  write_file(work / "UNIX.TXT", "one\ntwo\n");
  write_file(work / "UNIX.TXT~", "an older backup");
  process::ended f = run({"-b", "-q", "UNIX.TXT", "MISSING.TXT"});
  EXPECT_EQ(f.status, 1);
  EXPECT_EQ(read_file(work / "UNIX.TXT"), "one\ntwo\n");
  EXPECT_EQ(read_file(work / "UNIX.TXT~"), "an older backup");
  EXPECT_EQ(names_in(work), (std::vector<std::string>{"UNIX.TXT", "UNIX.TXT~"}));
}

}  // namespace
