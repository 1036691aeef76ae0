// KORVELT.COM on DOSBox, the real machine: each test mounts a fresh
// directory as C:, runs a few commands in one headless DOSBox session and
// then compares the bytes on disk, the redirected output and the screen
// (dumped by SCRDUMP.COM after the run).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/files.h"
#include "tests/common/oops_screen.h"
#include "tests/common/other_users.h"
#include "tests/common/usage_screen.h"
#include "tests/dosbox/dosbox_conf.h"

namespace fs = std::filesystem;
using test_files::read_file;
using test_files::write_file;

namespace {

const char* const requires_dos = "\r\nRequires DOS 2.10 or later\r\n";

// The screen as SCRDUMP.COM wrote it: rows without trailing blanks.
struct screen {
  int rows = 0, columns = 0, cursor_row = -1, cursor_column = -1;
  std::vector<std::string> text;

  // Rows first to first + count - 1.
  std::vector<std::string> lines(int first, int count) const {
    std::vector<std::string> out;
    for (int r = first; r < first + count && r < static_cast<int>(text.size()); ++r)
      out.push_back(text[static_cast<size_t>(r)]);
    return out;
  }
  bool blank_from(int first) const {
    for (size_t r = static_cast<size_t>(first); r < text.size(); ++r)
      if (!text[r].empty()) return false;
    return true;
  }
};

screen parse_screen(const std::string& dump) {
  screen s;
  std::istringstream in(dump);
  std::string line;
  if (!std::getline(in, line)) return s;
  std::istringstream header(line);
  header >> s.rows >> s.columns >> s.cursor_row >> s.cursor_column;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    s.text.push_back(usage_screen::trimmed(line));
  }
  return s;
}

class Dosbox : public ::testing::Test {
 protected:
  fs::path root;   // private HOME, the configuration and the log
  fs::path drive;  // mounted as C:

  void SetUp() override {
    ASSERT_EQ(std::system("command -v dosbox >/dev/null"), 0)
        << "dosbox is not installed (scripts/test-deps.sh installs it)";
    std::string templ = (fs::temp_directory_path() / "korvelt-dosbox-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    root = templ;
    drive = root / "c";
    fs::create_directory(drive);
    fs::create_directory(drive / "TMP");
    for (const char* program :
         {"KORVELT.COM", "SCRDUMP.COM", "STUBTEST.COM", "VECTORS.COM", "FONT8.COM", "SQUEEZE.COM",
          "TAILRUN.COM", "OLDCPU.COM", "PLACES.COM"})
      fs::copy_file(fs::path(KORVELT_DOS_DIR) / program, drive / program);
  }

  void TearDown() override {
    if (HasFailure())
      std::cerr << "DOSBox test directory kept: " << root << "\n";
    else
      fs::remove_all(root);
  }

  // Runs the lines in one DOSBox session on the given video machine,
  // after "@echo off", the mount of C: and TEMP=C:\TMP, and ends it.
  // Fails the test when DOSBox did not end by itself in time.
  void run(const std::vector<std::string>& lines, const std::string& machine = "svga_s3") {
    std::ofstream conf(root / "dosbox.conf");
    conf << dosbox_conf_head(machine) << "mount c \"" << drive.string() << "\"\n"
         << "c:\nset TEMP=C:\\TMP\n";
    for (const std::string& line : lines) conf << line << "\n";
    conf << "exit\n";
    conf.close();
    std::string as_user;
    if (run_as) {
      // The whole test directory becomes the user's, so that only the mode
      // bits a test sets keep DOSBox out.
      std::string owner = std::to_string(run_as->uid) + ":" + std::to_string(run_as->gid);
      ASSERT_EQ(std::system(("chown -R " + owner + " '" + root.string() + "'").c_str()), 0);
      as_user = other_users::setpriv_prefix(*run_as);
    }
    std::string command = "cd '" + root.string() + "' && HOME='" + root.string() +
                          "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -k 5 120 " +
                          as_user +
                          "dosbox -conf dosbox.conf -noconsole </dev/null >dosbox.log 2>&1";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "DOSBox did not end by itself (status " << status << "); log in " << root;
  }

  // Root runs DOSBox as this user, when set, so that the host's mode bits
  // count as they do for anyone else.
  const other_users::user* run_as = nullptr;

  std::string file(const std::string& name) { return read_file(drive / name); }
  bool exists(const std::string& name) { return fs::exists(drive / name); }
  screen dump(const std::string& name) { return parse_screen(file(name)); }
  // Files named KORVELT.* in a directory of C: but the program itself.
  // DOS names are stored as the scripts spell them: compared without case.
  std::vector<std::string> work_files_in(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(drive / directory)) {
      std::string name = entry.path().filename().string();
      std::string upper = name;
      for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      if (upper.rfind("KORVELT.", 0) == 0 && upper != "KORVELT.COM") names.push_back(name);
    }
    return names;
  }
  std::vector<std::string> work_files() { return test_files::names_in(drive / "TMP"); }
};

TEST_F(Dosbox, UsageScreenRedirectedIsTheFifteenLinesByteForByte) {
  write_file(drive / "A.TXT", "keep\r\n");
  struct usage_case {
    const char* command;
    const char* output;
  } cases[] = {
      {"KORVELT", "U1.TXT"},
      {"KORVELT   ", "U2.TXT"},       // blanks only: an empty name
      {"KORVELT a.txt/?", "U3.TXT"},  // "/?" anywhere
      {"KORVELT /? A.TXT", "U4.TXT"},
  };
  std::vector<std::string> lines;
  for (const usage_case& c : cases) lines.push_back(std::string(c.command) + " > " + c.output);
  run(lines);
  for (const usage_case& c : cases) EXPECT_EQ(file(c.output), usage_screen::bytes()) << c.command;
  EXPECT_EQ(file("A.TXT"), "keep\r\n");
  EXPECT_TRUE(work_files().empty());
}

TEST_F(Dosbox, UsageScreenRedirectedLeavesTheScreenAlone) {
  run({"cls", "KORVELT > NUL", "KORVELT > U.TXT", "SCRDUMP S.TXT"});
  screen s = dump("S.TXT");
  EXPECT_TRUE(s.blank_from(0));
  EXPECT_EQ(s.cursor_row, 0);
  EXPECT_EQ(s.cursor_column, 0);
}

// Each adapter once: VGA, EGA, CGA (cells stored in the retrace) and
// Hercules (mode 7, display memory at B000h).
class DosboxAdapter : public Dosbox, public ::testing::WithParamInterface<const char*> {};

TEST_P(DosboxAdapter, UsageScreenOnTheScreenContinuesFromTheCursor) {
  run({"cls", "echo BEFORE", "KORVELT", "SCRDUMP S.TXT"}, GetParam());
  screen s = dump("S.TXT");
  ASSERT_EQ(s.rows, 25);
  ASSERT_EQ(s.columns, 80);
  EXPECT_EQ(s.lines(0, 1), std::vector<std::string>{"BEFORE"});
  EXPECT_EQ(s.lines(1, 15), usage_screen::rows());
  EXPECT_TRUE(s.blank_from(16));
  EXPECT_EQ(s.cursor_row, 16);
  EXPECT_EQ(s.cursor_column, 0);
}

INSTANTIATE_TEST_SUITE_P(Machines, DosboxAdapter,
                         ::testing::Values("svga_s3", "ega", "cga", "hercules"),
                         [](const ::testing::TestParamInfo<const char*>& machine) {
                           return std::string(machine.param);
                         });

// Started on the last row of a 25-row VGA, a 50-row VGA and a 43-row EGA
// screen (FONT8 loads the 8x8 font; DOSBox's cls would set mode 3 again).
struct tall_screen {
  const char* machine;
  const char* set_up;
  int rows;
};

void PrintTo(const tall_screen& t, std::ostream* os) {
  *os << t.machine << ", " << t.set_up << ", " << t.rows << " rows";
}

class DosboxRows : public Dosbox, public ::testing::WithParamInterface<tall_screen> {};

TEST_P(DosboxRows, UsageScreenFromTheLastRowScrollsTheWindowAndSparesThatRow) {
  const tall_screen& t = GetParam();
  std::vector<std::string> lines = {t.set_up};
  for (int i = 1; i < t.rows; ++i) lines.push_back("echo L" + std::to_string(i));
  lines.push_back("KORVELT");
  lines.push_back("SCRDUMP S.TXT");
  run(lines, t.machine);
  screen s = dump("S.TXT");
  ASSERT_EQ(s.rows, t.rows);
  // L1 to L(rows - 1), a scroll before the first line and one after each
  // of the 15: the window shows L17 on, the usage screen, and the empty
  // row where the print position stands.  The last row stays empty.
  std::vector<std::string> expected;
  for (int i = 17; i < t.rows; ++i) expected.push_back("L" + std::to_string(i));
  for (const std::string& row : usage_screen::rows()) expected.push_back(row);
  expected.push_back("");
  EXPECT_EQ(s.lines(0, t.rows - 1), expected);
  EXPECT_EQ(s.text.at(static_cast<size_t>(t.rows - 1)), "");
  EXPECT_EQ(s.cursor_row, t.rows - 2);
  EXPECT_EQ(s.cursor_column, 0);
}

INSTANTIATE_TEST_SUITE_P(Screens, DosboxRows,
                         ::testing::Values(tall_screen{"svga_s3", "cls", 25},
                                           tall_screen{"svga_s3", "FONT8", 50},
                                           tall_screen{"ega", "FONT8", 43}),
                         [](const ::testing::TestParamInfo<tall_screen>& screen) {
                           return std::string(screen.param.machine) + "_" +
                                  std::to_string(screen.param.rows) + "_rows";
                         });

TEST_F(Dosbox, ConvertsCrLfFilesInPlaceAndLeavesNoWorkFile) {
  std::mt19937 random(7);
  std::string binary;
  for (int i = 0; i < 70000; ++i) {
    char b = static_cast<char>(random() & 0xFF);
    binary += b == 26 ? 'z' : b;
  }
  std::string binary_converted;
  for (char b : binary)
    if (b != '\n') binary_converted += b;
  fs::create_directory(drive / "SUB");
  struct conversion {
    const char* name;       // on disk, from C:
    const char* directory;  // the current directory for the run
    const char* command;    // as typed
    std::string before, after;
  } cases[] = {
      {"A.TXT", "\\", "KORVELT A.TXT", "one\r\ntwo\r\n\r\nthree\r\n", "one\rtwo\r\rthree\r"},
      {"B.TXT", "\\", "korvelt b.txt", "lower\r\ncase\r\n", "lower\rcase\r"},
      {"C.TXT", "\\", "KORVELT C.TXT",
       "end\r\n\x1a"
       "after the mark\r\n",
       "end\r"},
      {"D.TXT", "\\", "KORVELT D.TXT", "", ""},
      // Names resolved against the current directory of the drive.
      {"F.TXT", "\\SUB", "\\KORVELT ..\\F.TXT", "up\r\n", "up\r"},
      {"SUB/G.TXT", "\\SUB", "\\KORVELT G.TXT", "here\r\n", "here\r"},
      {"SUB/H.TXT", "\\", "KORVELT C:SUB\\H.TXT", "drive\r\n", "drive\r"},
      {"E.DAT", "\\", "KORVELT E.DAT", binary, binary_converted},
  };
  std::vector<std::string> lines;
  for (const conversion& c : cases) {
    write_file(drive / c.name, c.before);
    lines.push_back(std::string("cd ") + c.directory);
    lines.push_back(c.command);
  }
  lines.push_back("SCRDUMP S.TXT");
  run(lines);
  for (const conversion& c : cases) EXPECT_EQ(file(c.name), c.after) << c.command;
  EXPECT_TRUE(work_files().empty());
  EXPECT_TRUE(work_files_in("").empty());
  EXPECT_TRUE(work_files_in("SUB").empty());

  // The replace script's closing messages, from the last conversion.
  screen s = dump("S.TXT");
  EXPECT_EQ(s.lines(0, 3),
            (std::vector<std::string>{"Backup file C:\\TMP\\KORVELT.TXT has been created.",
                                      "Original file E.DAT has been modified.",
                                      "Backup file has been deleted. UNDELETE if needed."}));
  EXPECT_TRUE(s.blank_from(3));
  EXPECT_EQ(s.cursor_row, 3);
  EXPECT_EQ(s.cursor_column, 0);
}

TEST_F(Dosbox, WithoutTempTheWorkFilesGoToTheRootOfTheCurrentDrive) {
  fs::create_directory(drive / "SUB");
  write_file(drive / "SUB" / "A.TXT", "one\r\ntwo\r\n");
  run({"set TEMP=", "cd SUB", "cls", "\\KORVELT A.TXT", "\\SCRDUMP \\S.TXT"});
  EXPECT_EQ(file("SUB/A.TXT"), "one\rtwo\r");
  screen s = dump("S.TXT");
  EXPECT_EQ(s.lines(0, 3),
            (std::vector<std::string>{"Backup file \\KORVELT.TXT has been created.",
                                      "Original file A.TXT has been modified.",
                                      "Backup file has been deleted. UNDELETE if needed."}));
  EXPECT_TRUE(work_files_in("").empty());
  EXPECT_TRUE(work_files_in("SUB").empty());
}

TEST_F(Dosbox, MissingTargetGoesToTheFailureScreenAtOnce) {
  run({"cls", "KORVELT NOFILE.TXT", "SCRDUMP S.TXT", "KORVELT NOFILE.TXT > OUT.TXT"});
  screen s = dump("S.TXT");
  EXPECT_EQ(s.lines(0, 5), oops_screen::lines("NOFILE.TXT", "C:\\TMP\\"));
  EXPECT_TRUE(s.blank_from(5));
  EXPECT_EQ(s.cursor_row, 5);
  EXPECT_EQ(s.cursor_column, 0);

  // Redirected, the failure screen is the file's whole content.
  EXPECT_EQ(file("OUT.TXT"), oops_screen::bytes("NOFILE.TXT", "C:\\TMP\\"));
  // No script was written.
  EXPECT_TRUE(work_files().empty());
}

// ------------------------------------------- the same as the Linux program

struct linux_run {
  int exit_code;
  std::string console;
};

// The korvelt program in dir, with TEMP and the arguments, output to a file.
linux_run run_korvelt(const fs::path& dir, const fs::path& temp,
                      const std::vector<std::string>& arguments) {
  fs::path console = dir.parent_path() / "console.txt";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(120);
    FILE* out = freopen(console.c_str(), "wb", stdout);
    FILE* in = freopen("/dev/null", "rb", stdin);
    if (!out || !in) _exit(121);
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TEMP=" + temp.string()};
    std::vector<char*> argv, envp;
    argv.push_back(const_cast<char*>(KORVELT_BINARY));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(KORVELT_BINARY, argv.data(), envp.data());
    _exit(122);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), read_file(console)};
}

// Every file of a directory, by its upper-case name, with its bytes.
std::map<std::string, std::string> upper_contents(const fs::path& dir) {
  std::map<std::string, std::string> all;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    all[name] = read_file(e.path());
  }
  return all;
}

void replace_all(std::string* s, const std::string& from, const std::string& to) {
  for (size_t at = s->find(from); at != std::string::npos; at = s->find(from, at + to.size()))
    s->replace(at, from.size(), to);
}

// The names that once made a run touch another file, or claim a change it
// had not made, on DOSBox and on the Linux program side by side: the same
// files with the same bytes afterwards, the same redirected screen for the
// failures, the same return code.
TEST_F(Dosbox, HostileNamesEndAsOnTheLinuxProgram) {
  // Root's DOSBox could write the read-only file.
  if (other_users::as_root()) run_as = &other_users::first;
  const std::string crlf = "one\r\ntwo\r\n";
  const std::map<std::string, std::string> files = {
      {"A.TXT", crlf},       {"VICTIM.TXT", "keep"}, {"ABCDEFGH.IJK", crlf},
      {"ABCDEFGH", "third"}, {"B.TXT", crlf},        {"RO.TXT", crlf},
  };
  const struct {
    const char* what;
    std::string dos_tail;  // TAILRUN's: "~" is a line feed
    std::string argument;  // korvelt's
    bool failure;
  } cases[] = {
      {"missing", "ABSENT.TXT", "absent.txt", true},
      {"read-only", "RO.TXT", "ro.txt", true},
      {"line feed", "A.TXT~DEL VICTIM.TXT", "a.txt\ndel victim.txt", true},
      {"nine letters", "ABCDEFGHIJK", "abcdefghijk", false},
      {"bystander in TEMP", "B.TXT", "b.txt", false},
  };

  // DOSBox: C:\W holds the files, C:\TMP the bystander.
  fs::create_directory(drive / "W");
  for (const auto& [name, bytes] : files) write_file(drive / "W" / name, bytes);
  write_file(drive / "TMP" / "KORVELT.TEX", "a user's file");
  fs::permissions(drive / "W" / "RO.TXT",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  std::vector<std::string> lines = {"cd \\W"};
  for (size_t i = 0; i < std::size(cases); ++i)
    lines.push_back("\\TAILRUN " + cases[i].dos_tail + " > \\O" + std::to_string(i) + ".TXT");
  run(lines);

  // Linux: the same under an 8.3 root of its own, so that the work
  // directory's DOS form is known.
  char base[] = "/tmp/KDXXXXXX";
  ASSERT_NE(mkdtemp(base), nullptr);
  fs::path linux_root = base;
  fs::create_directory(linux_root / "W");
  fs::create_directory(linux_root / "TMP");
  for (const auto& [name, bytes] : files) write_file(linux_root / "W" / name, bytes);
  write_file(linux_root / "TMP" / "KORVELT.TEX", "a user's file");
  fs::permissions(linux_root / "W" / "RO.TXT",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  std::string linux_prefix = "C:" + (linux_root / "TMP").string() + "\\";
  for (char& c : linux_prefix) c = c == '/' ? '\\' : static_cast<char>(toupper(c));

  for (size_t i = 0; i < std::size(cases); ++i) {
    linux_run l = run_korvelt(linux_root / "W", linux_root / "TMP", {cases[i].argument});
    std::string dos = file("O" + std::to_string(i) + ".TXT");
    std::string rc = "rc=" + std::to_string(l.exit_code) + "\r\n";
    EXPECT_EQ(l.exit_code, cases[i].failure ? 1 : 0) << cases[i].what;
    ASSERT_GE(dos.size(), rc.size()) << cases[i].what;
    EXPECT_EQ(dos.substr(dos.size() - rc.size()), rc) << cases[i].what << ": " << dos;
    if (cases[i].failure) {
      // korvelt gives a Unix file LF alone where DOS writes CR LF: the one
      // difference on purpose.
      std::string console = l.console;
      EXPECT_EQ(console.find('\r'), std::string::npos) << cases[i].what;
      replace_all(&console, "\n", "\r\n");
      replace_all(&console, linux_prefix, "C:\\TMP\\");
      EXPECT_EQ(dos, console + rc) << cases[i].what;
      EXPECT_EQ(console.rfind("                        OOPS !\r\n", 0), 0u) << cases[i].what;
    }
  }
  EXPECT_EQ(upper_contents(drive / "W"), upper_contents(linux_root / "W"));
  EXPECT_EQ(upper_contents(drive / "TMP"), upper_contents(linux_root / "TMP"));
  // And what they hold: the two conversions, everything else as it was.
  std::map<std::string, std::string> expected = files;
  expected["ABCDEFGH.IJK"] = "one\rtwo\r";
  expected["B.TXT"] = "one\rtwo\r";
  EXPECT_EQ(upper_contents(linux_root / "W"), expected);
  EXPECT_EQ(upper_contents(linux_root / "TMP"),
            (std::map<std::string, std::string>{{"KORVELT.TEX", "a user's file"}}));
  test_files::remove_tree(linux_root);
}

// DOS's COPY reads "/" as a switch: the scripts' COPY lines name the
// target with "\", and the messages show it as typed.
TEST_F(Dosbox, ANameWrittenWithSlashesIsCopiedAsTheFileOpened) {
  fs::create_directory(drive / "SUB");
  write_file(drive / "SUB" / "A.TXT", "one\r\ntwo\r\n");
  run({"cls", "KORVELT C:/SUB/A.TXT", "SCRDUMP S.TXT", "KORVELT C:/SUB/A.TXT > NUL",
       "if errorlevel 1 goto failed", "echo converted twice> RC.TXT", ":failed"});
  EXPECT_EQ(file("SUB/A.TXT"), "one\rtwo\r");
  EXPECT_EQ(file("RC.TXT"), "converted twice\r\n");
  EXPECT_TRUE(work_files().empty());
  screen s = dump("S.TXT");
  EXPECT_EQ(s.lines(0, 3),
            (std::vector<std::string>{"Backup file C:\\TMP\\KORVELT.TXT has been created.",
                                      "Original file C:/SUB/A.TXT has been modified.",
                                      "Backup file has been deleted. UNDELETE if needed."}));
}

TEST_F(Dosbox, TempNamingAMissingDirectoryGoesStraightToTheFailureScreen) {
  write_file(drive / "A.TXT", "one\r\ntwo\r\n");
  run({"set TEMP=C:\\NODIR", "cls", "KORVELT A.TXT", "SCRDUMP S.TXT"});
  screen s = dump("S.TXT");
  EXPECT_EQ(s.lines(0, 5), oops_screen::lines("A.TXT", "C:\\NODIR\\"));
  EXPECT_TRUE(s.blank_from(5));
  EXPECT_EQ(s.cursor_row, 5);
  EXPECT_EQ(file("A.TXT"), "one\r\ntwo\r\n");
  EXPECT_FALSE(exists("NODIR"));
}

TEST_F(Dosbox, LongestNameWrapsOnTheScreenAndNotWhenRedirected) {
  // 125 characters: with the blank the shell puts before it, the most a
  // tail holds.
  std::string name;
  for (int i = 0; i < 125; ++i) name += static_cast<char>('A' + i % 26);
  run({"set TEMP=C:\\NODIR", "cls", "KORVELT " + name, "SCRDUMP S.TXT",
       "KORVELT " + name + " > R.TXT"});
  std::vector<std::string> lines = oops_screen::lines(name, "C:\\NODIR\\");
  // The piece before the name ends its row; the name fills one row and
  // goes on in the next, where " is open," still fits.
  screen s = dump("S.TXT");
  EXPECT_EQ(s.lines(0, 7), (std::vector<std::string>{
                               lines[0], lines[1], "  cause is that your file", name.substr(0, 80),
                               name.substr(80) + " is open,", lines[3], lines[4]}));
  EXPECT_EQ(s.cursor_row, 7);
  // Redirected, the column only counts: line ends before the name and
  // before " is open,", none inside the name.
  EXPECT_EQ(file("R.TXT"), lines[0] + "\r\n" + lines[1] + "\r\n" +
                               "  cause is that your file \r\n" + name + "\r\n is open,\r\n" +
                               lines[3] + "\r\n" + lines[4] + "\r\n");
}

TEST_F(Dosbox, FailureScreenOnFortyColumnsFollowsTheFitRule) {
  run({"set TEMP=C:\\NODIR", "FONT8 40", "KORVELT C:\\DOCS\\LETTER\\OLD\\CKING101.TXT",
       "SCRDUMP S.TXT"});
  screen s = dump("S.TXT");
  ASSERT_EQ(s.columns, 40);
  EXPECT_EQ(s.lines(0, 9), oops_screen::forty_columns());
  EXPECT_TRUE(s.blank_from(9));
  EXPECT_EQ(s.cursor_row, 9);
  EXPECT_EQ(s.cursor_column, 0);
}

TEST_F(Dosbox, BatchFileSeesTheReturnCodeOfEveryRoad) {
  write_file(drive / "A.TXT", "one\r\n");
  // SCRDUMP without a name ends with 1 first, so each "zero" below is
  // a real change of ERRORLEVEL.  No "if" line carries a redirection:
  // DOSBox would create its file even when the condition is false.
  write_file(drive / "RUN.BAT",
             "@echo off\r\n"
             "SCRDUMP\r\n"
             "if errorlevel 1 goto control\r\n"
             "echo %1 control-missed>> RC.TXT\r\n"
             ":control\r\n"
             "%2 %3 > NUL\r\n"
             "if errorlevel 2 goto other\r\n"
             "if errorlevel 1 goto one\r\n"
             "echo %1 zero>> RC.TXT\r\n"
             "goto end\r\n"
             ":one\r\n"
             "echo %1 one>> RC.TXT\r\n"
             "goto end\r\n"
             ":other\r\n"
             "echo %1 other>> RC.TXT\r\n"
             ":end\r\n");
  run({"call RUN.BAT usage KORVELT", "call RUN.BAT conversion KORVELT A.TXT",
       "call RUN.BAT failure KORVELT NOFILE.TXT", "call RUN.BAT old-processor OLDCPU A.TXT",
       "ver set 2 0", "call RUN.BAT dos200 KORVELT", "ver set 1 0", "call RUN.BAT dos100 KORVELT",
       "call RUN.BAT dos100-old-processor OLDCPU"});
  // Below DOS 2 the end is int 20h, which has no return code.
  EXPECT_EQ(file("RC.TXT"),
            "usage zero\r\nconversion zero\r\nfailure one\r\nold-processor one\r\n"
            "dos200 one\r\ndos100 zero\r\ndos100-old-processor zero\r\n");
  EXPECT_EQ(file("A.TXT"), "one\r");
}

// DOSBox is a 386 or later: OLDCPU.COM is KORVELT.COM with the processor
// check made to see the flags as an 8086 or a 286 shows them.
TEST_F(Dosbox, AnOlderProcessorIsToldAndNothingElseRuns) {
  write_file(drive / "A.TXT", "one\r\n");
  run({"OLDCPU A.TXT > P1.TXT", "ver set 1 0", "OLDCPU A.TXT > P2.TXT", "ver set 5 0", "cls",
       "OLDCPU A.TXT", "SCRDUMP S.TXT", "VECTORS > V1.TXT", "OLDCPU", "VECTORS > V2.TXT"});
  EXPECT_EQ(file("P1.TXT"), "\r\nRequires a 386 or later\r\n");
  EXPECT_EQ(file("P2.TXT"), "\r\nRequires a 386 or later\r\n");
  screen s = dump("S.TXT");
  EXPECT_EQ(s.lines(0, 2), (std::vector<std::string>{"", "Requires a 386 or later"}));
  EXPECT_TRUE(s.blank_from(2));
  EXPECT_EQ(file("V2.TXT"), file("V1.TXT"));
  EXPECT_EQ(file("A.TXT"), "one\r\n");
  EXPECT_TRUE(work_files().empty());
}

TEST_F(Dosbox, EachDosBelow2Point10IsRefusedAndDos1EndsSilently) {
  struct version_case {
    const char* version;
    std::string output;
  } cases[] = {
      {"1 0", ""},  // ends through int 20h before anything is written
      {"2 0", requires_dos},
      {"2 5", requires_dos},
      {"2 10", usage_screen::bytes()},
  };
  std::vector<std::string> lines;
  int n = 0;
  for (const version_case& c : cases) {
    lines.push_back(std::string("ver set ") + c.version);
    lines.push_back("KORVELT > V" + std::to_string(n++) + ".TXT");
  }
  // On the screen: the message through direct console output, at the cursor.
  lines.push_back("ver set 2 0");
  lines.push_back("cls");
  lines.push_back("KORVELT A.TXT");
  lines.push_back("SCRDUMP S.TXT");
  write_file(drive / "A.TXT", "one\r\n");
  run(lines);
  n = 0;
  for (const version_case& c : cases)
    EXPECT_EQ(file("V" + std::to_string(n++) + ".TXT"), c.output) << "DOS " << c.version;
  screen s = dump("S.TXT");
  EXPECT_EQ(s.lines(0, 2), (std::vector<std::string>{"", "Requires DOS 2.10 or later"}));
  EXPECT_TRUE(s.blank_from(2));
  EXPECT_EQ(s.cursor_row, 2);
  EXPECT_EQ(file("A.TXT"), "one\r\n");
  EXPECT_TRUE(work_files().empty());
}

TEST_F(Dosbox, MissingInterpreterGoesToTheFailureScreenWithTheStateTakenBack) {
  write_file(drive / "A.TXT", "one\r\n");
  run({"set COMSPEC=C:\\NONE.COM", "cls", "KORVELT A.TXT", "SCRDUMP S.TXT", "dir /b TMP > LEFT.TXT",
       "set COMSPEC=Z:\\COMMAND.COM", "KORVELT A.TXT > NUL"});
  screen s = dump("S.TXT");
  EXPECT_EQ(s.lines(0, 5), oops_screen::lines("A.TXT", "C:\\TMP\\"));
  EXPECT_TRUE(s.blank_from(5));
  // The step script stays for the user; a second run, with the
  // interpreter back, converts the file and removes it.
  EXPECT_EQ(file("LEFT.TXT"), "KORVELT.BAT\r\n");
  EXPECT_EQ(file("A.TXT"), "one\r");
  EXPECT_TRUE(work_files().empty());
}

TEST_F(Dosbox, EveryEndGivesBackTheVectorsTheCursorShapeAndTheMemory) {
  write_file(drive / "A.TXT", "one\r\n");
  struct road {
    const char* name;    // of its output files, with V and M before it
    const char* before;  // a line run first, or ""
    const char* command;
  } roads[] = {
      {"USAGE", "", "KORVELT"},
      {"CONVERT", "", "KORVELT A.TXT"},
      {"FAILURE", "", "KORVELT NOFILE.TXT"},
      {"DOS200", "ver set 2 0", "KORVELT"},
  };
  std::vector<std::string> lines = {"VECTORS > VBEFORE.TXT", "mem > MBEFORE.TXT"};
  for (const road& r : roads) {
    if (*r.before) lines.push_back(r.before);
    lines.push_back(r.command);
    lines.push_back(std::string("VECTORS > V") + r.name + ".TXT");
    lines.push_back(std::string("mem > M") + r.name + ".TXT");
  }
  run(lines);
  std::string vectors = file("VBEFORE.TXT");
  std::string memory = file("MBEFORE.TXT");
  ASSERT_EQ(vectors.substr(0, 3), "00=");
  ASSERT_NE(memory.find("free conventional memory"), std::string::npos);
  for (const road& r : roads) {
    EXPECT_EQ(file(std::string("V") + r.name + ".TXT"), vectors) << r.name;
    EXPECT_EQ(file(std::string("M") + r.name + ".TXT"), memory) << r.name;
  }
}

TEST_F(Dosbox, TooLittleMemoryIsTheStartUpFailureOutOfMemory) {
  // SQUEEZE leaves about 32 KB, less than the image with its stack, then
  // 64 KB, enough for it; the start-up failures end with return code 1
  // (0 below DOS 2, through int 20h), the first with the vectors untouched.
  // The version is told first, as with enough memory.
  run({"VECTORS > V1.TXT", "SQUEEZE 800 > Q1.TXT", "VECTORS > V2.TXT", "SQUEEZE 1000 > Q2.TXT",
       "ver set 2 5", "SQUEEZE 800 > Q3.TXT", "ver set 1 0", "SQUEEZE 800 > Q4.TXT"});
  EXPECT_EQ(file("Q1.TXT"), "\r\nOut of memory\r\nrc=1\r\n");
  EXPECT_EQ(file("Q2.TXT"), usage_screen::bytes() + "rc=0\r\n");
  EXPECT_EQ(file("Q3.TXT"), std::string(requires_dos) + "rc=1\r\n");
  EXPECT_EQ(file("Q4.TXT"), "rc=0\r\n");
  EXPECT_EQ(file("V2.TXT"), file("V1.TXT"));
}

// The untrapped report's place is the return point of the call that the
// program's own code made into the failing service: two calls of one
// service from two functions are two places, each inside its function,
// and so is a failure the program raises itself.
TEST_F(Dosbox, TheUntrappedReportNamesTheCallThatFailed) {
  run({"PLACES 1 > P1.TXT", "PLACES 2 > P2.TXT", "PLACES 3 > P3.TXT", "PLACES 1 > P4.TXT"});
  std::vector<unsigned> places;
  for (const char* name : {"P1.TXT", "P2.TXT", "P3.TXT", "P4.TXT"}) {
    std::string out = file(name);
    SCOPED_TRACE(name + (": " + out));
    ASSERT_EQ(out.rfind("site=", 0), 0u);
    unsigned site = static_cast<unsigned>(std::stoul(out.substr(5, 4), nullptr, 16));
    size_t at = out.find(" at address ");
    ASSERT_NE(at, std::string::npos);
    unsigned place = static_cast<unsigned>(std::stoul(out.substr(at + 17, 4), nullptr, 16));
    EXPECT_GT(place, site);
    EXPECT_LT(place, site + 0x40);
    places.push_back(place);
  }
  EXPECT_NE(places[0], places[1]);
  EXPECT_NE(places[1], places[2]);
  EXPECT_EQ(places[0], places[3]);
}

TEST_F(Dosbox, InterruptStubsAndMemoryPrimitivesOfTheStartUpCode) {
  run({"STUBTEST > STUB.TXT"});
  EXPECT_EQ(file("STUB.TXT"),
            "ok answer-from-program-stack\r\n"
            "ok answer-from-foreign-stack\r\n"
            "ok nested\r\n"
            "ok after-leave-by-jump\r\n"
            "ok divide-error\r\n"
            "ok overflow\r\n"
            "ok memcpy\r\n"
            "ok memmove\r\n"
            "ok memset\r\n"
            "ok memcmp\r\n"
            "done\r\n");
}

}  // namespace
