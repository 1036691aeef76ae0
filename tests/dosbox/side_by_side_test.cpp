// KORVELT.COM in DOSBox and korvelt's emulated PC side by side: each row
// runs once in a headless DOSBox and once on the emulated PC, on the same
// tree of files (C:, and D: for a TEMP on another drive), with the same
// environment and the same command tail, and the two must agree on the
// bytes of every file afterwards (the work directory included), on the
// screen, the cursor and the return code.  Rows where korvelt differs on
// purpose say so and are compared on what both promise.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/emu/bench.h"
#include "tests/common/files.h"
#include "tests/dosbox/dosbox_conf.h"

namespace fs = std::filesystem;
using test_files::read_file;
using test_files::write_file;

namespace {

struct row {
  const char* what;
  const char* temp;                          // TEMP's value; null: no TEMP
  std::string tail;                          // the command tail after its blank
  int return_code;                           // on both: 0 converted, 1 the failure screen
  std::map<std::string, std::string> files;  // under C: ("d/..." under D:), host names
  const char* on_purpose;                    // null, or where and why korvelt differs
  bool redirected = false;                   // standard output on the file C:\OUT.OUT
};

// Quoted: a final backslash would join two lines of the test listing.
void PrintTo(const row& r, std::ostream* os) { *os << '"' << r.what << '"'; }

const std::string crlf = "one\r\ntwo\r\n";

const char dosbox_console_after_redirection[] =
    "DOSBox's shell writes to the console after a redirected batch line";

// The files every row starts with: the working directory C:\W, the work
// directory C:\TMP (and D:\TMP), and a file to convert in C:\W.
std::map<std::string, std::string> with_common(std::map<std::string, std::string> files) {
  files.emplace("W/A.TXT", crlf);
  files.emplace("TMP/", "");
  files.emplace("d/TMP/", "");
  return files;
}

const row rows[] = {
    {"TEMP C:\\TMP", "C:\\TMP", "A.TXT", 0, {}, nullptr},
    {"TEMP C:\\TMP\\", "C:\\TMP\\", "A.TXT", 0, {}, nullptr},
    {"TEMP c:\\tmp", "c:\\tmp", "A.TXT", 0, {}, nullptr},
    {"TEMP C:/TMP", "C:/TMP", "A.TXT", 0, {}, nullptr},
    {"TEMP C:/TMP/", "C:/TMP/", "A.TXT", 0, {}, nullptr},
    {"TEMP on another drive", "D:\\TMP", "A.TXT", 0, {}, nullptr},
    {"no TEMP", nullptr, "A.TXT", 0, {}, nullptr},
    {"TEMP a file", "C:\\TMPFILE", "A.TXT", 1, {{"TMPFILE", "not a directory"}}, nullptr},
    {"TEMP a missing directory", "C:\\NODIR", "A.TXT", 1, {}, nullptr},
    {"target below", "C:\\TMP", "SUB\\B.TXT", 0, {{"W/SUB/B.TXT", crlf}}, nullptr},
    {"target above", "C:\\TMP", "..\\C.TXT", 0, {{"C.TXT", crlf}}, nullptr},
    {"target on the drive's current directory", "C:\\TMP", "C:A.TXT", 0, {}, nullptr},
    {"target with slashes", "C:\\TMP", "C:/W/A.TXT", 0, {}, nullptr},
    {"target with a final dot", "C:\\TMP", "G.", 0, {{"W/G", crlf}}, nullptr},
    {"target of nine letters", "C:\\TMP", "ABCDEFGHI", 0, {{"W/ABCDEFGH.I", crlf}}, nullptr},
    {"target with a long extension", "C:\\TMP", "H.TEXT", 0, {{"W/H.TEX", crlf}}, nullptr},
    {"target with a percent", "C:\\TMP", "A%B.TXT", 0, {{"W/A%B.TXT", crlf}}, nullptr},
    {"target by its alias", "C:\\TMP", "LONGER~1.TXT", 0, {{"W/longername.txt", crlf}}, nullptr},
    {"target with a trailing blank", "C:\\TMP", "A.TXT ", 0, {}, nullptr},
    {"target with a blank inside", "C:\\TMP", "A B.TXT", 1, {}, nullptr},
    {"missing target", "C:\\TMP", "NONE.TXT", 1, {}, nullptr},
    {"stale work files in TEMP",
     "C:\\TMP",
     "A.TXT",
     0,
     {{"TMP/KORVELT.BAT", "@echo stale\r\n"},
      {"TMP/KORVELT.TXT", "old backup"},
      {"TMP/KORVELT.TMP", "old copy"}},
     nullptr},
    {"bystanders in TEMP",
     "C:\\TMP",
     "A.TXT",
     0,
     {{"TMP/KORVELT.TEX", "a user's file"}, {"TMP/KORVELT.T1", "another"}},
     nullptr},
    // DOS gives the command interpreter that runs a script the standard
    // output it inherits, so every echo line of the scripts goes into the
    // redirected file, as on korvelt.  DOSBox's shell differs: once a line
    // of a batch file had a redirection of its own ("> nul"), it writes to
    // the console again, so there the file holds only what the tool
    // itself wrote.
    {"redirected conversion", "C:\\TMP", "A.TXT", 0, {}, dosbox_console_after_redirection, true},
    {"redirected failure", "C:\\TMP", "NONE.TXT", 1, {}, dosbox_console_after_redirection, true},
};

// Every file under dir, by its upper-case path, with its bytes; the
// programs and the dump the test put there left out.
void collect(const fs::path& dir, const std::string& prefix,
             std::map<std::string, std::string>* out) {
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (prefix.empty() &&
        (name == "KORVELT.COM" || name == "SIDERUN.COM" || name == "OUT.DMP" || name == "OUT.OUT"))
      continue;
    if (e.is_directory())
      collect(e.path(), prefix + name + "/", out);
    else
      (*out)[prefix + name] = read_file(e.path());
  }
}

std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> all;
  collect(root, "", &all);
  return all;
}

void make_tree(const fs::path& root, const std::map<std::string, std::string>& files) {
  fs::create_directories(root / "c");
  fs::create_directories(root / "d");
  for (const auto& [name, bytes] : files) {
    bool on_d = name.rfind("d/", 0) == 0;
    fs::path p = root / (on_d ? "d" : "c") / (on_d ? name.substr(2) : name);
    if (name.back() == '/') {
      fs::create_directories(p);
      continue;
    }
    fs::create_directories(p.parent_path());
    write_file(p, bytes);
  }
}

struct seen {
  int return_code = -1;
  int cursor_row = -1, cursor_column = -1;
  std::vector<std::string> screen;  // rows without trailing blanks
  std::map<std::string, std::string> c, d;
  std::string output;  // redirected standard output
};

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

class SideBySide : public ::testing::TestWithParam<row> {
 protected:
  void SetUp() override {
    ASSERT_EQ(std::system("command -v dosbox >/dev/null"), 0)
        << "dosbox is not installed (scripts/test-deps.sh installs it)";
    root = test_files::fresh_directory("korvelt-side");
  }
  void TearDown() override {
    if (HasFailure())
      std::cerr << "side-by-side directory kept: " << root << "\n";
    else
      test_files::remove_tree(root);
  }

  seen in_dosbox(const row& r) {
    fs::path base = root / "dosbox";
    make_tree(base, with_common(r.files));
    for (const char* program : {"KORVELT.COM", "SIDERUN.COM"})
      fs::copy_file(fs::path(KORVELT_DOS_DIR) / program, base / "c" / program);
    std::string tail = r.tail;
    // The shell may drop a blank at the end of its line; SIDERUN puts it back.
    for (char& c : tail)
      if (c == ' ' && &c == &tail.back()) c = '^';
    // The autoexec lines are a batch file's: "%" is "%%" there.
    std::string typed;
    for (char c : tail) typed += c == '%' ? std::string("%%") : std::string(1, c);
    std::ofstream conf(base / "dosbox.conf");
    conf << dosbox_conf_head() << "mount c \"" << (base / "c").string() << "\"\n"
         << "mount d \"" << (base / "d").string() << "\"\n"
         << "c:\n"
         << (r.temp ? std::string("set TEMP=") + r.temp : std::string("set TEMP=")) << "\n"
         << "cd \\W\ncls\n\\SIDERUN " << (r.redirected ? "+" : "") << "\\OUT.DMP " << typed
         << "\nexit\n";
    conf.close();
    std::string command = "cd '" + base.string() + "' && HOME='" + base.string() +
                          "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -k 5 120 "
                          "dosbox -conf dosbox.conf -noconsole </dev/null >dosbox.log 2>&1";
    int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "DOSBox did not end by itself";
    seen s;
    std::istringstream dump(read_file(base / "c" / "OUT.DMP"));
    std::string line;
    if (std::getline(dump, line) && line.rfind("rc=", 0) == 0)
      s.return_code = std::stoi(line.substr(3));
    int height = 0, columns = 0;
    if (std::getline(dump, line)) {
      std::istringstream header(line);
      header >> height >> columns >> s.cursor_row >> s.cursor_column;
    }
    while (std::getline(dump, line)) s.screen.push_back(trimmed(line));
    if (r.redirected) s.output = read_file(base / "c" / "OUT.OUT");
    s.c = tree_of(base / "c");
    s.d = tree_of(base / "d");
    return s;
  }

  seen on_the_emulated_pc(const row& r) {
    fs::path base = root / "emu";
    make_tree(base, with_common(r.files));
    emu::reset();
    emu::set_drive('C', (base / "c").string());
    emu::set_drive('D', (base / "d").string());
    emu::set_current_drive('C');
    emu::set_current_directory('C', (base / "c" / "W").string());
    std::vector<std::string> environment = {"PATH=Z:\\", "COMSPEC=Z:\\COMMAND.COM"};
    if (r.temp) environment.push_back(std::string("TEMP=") + r.temp);
    emu::set_environment(environment);
    emu::set_command_tail(" " + r.tail);
    emu::set_cursor(0, 0);
    if (r.redirected) emu::set_stdout(emu::stream_kind::file);
    seen s;
    s.return_code = emu::run().return_code;
    s.cursor_row = emu::cursor().row;
    s.cursor_column = emu::cursor().column;
    for (uint8_t i = 0; i < emu::screen_rows(); ++i)
      s.screen.push_back(trimmed(emu::screen_row(i)));
    if (r.redirected) {
      // Where the DOS program's redirected output went, as DOSBox has it.
      s.output = emu::stdout_bytes();
      write_file(base / "c" / "OUT.OUT", s.output);
    }
    emu::reset();
    s.c = tree_of(base / "c");
    s.d = tree_of(base / "d");
    return s;
  }

  fs::path root;
};

TEST_P(SideBySide, KorveltAgreesWithDosbox) {
  const row& r = GetParam();
  seen dos = in_dosbox(r);
  seen korvelt = on_the_emulated_pc(r);
  ASSERT_GE(dos.return_code, 0) << "SIDERUN left no dump";
  EXPECT_EQ(dos.return_code, r.return_code);
  EXPECT_EQ(korvelt.return_code, dos.return_code);
  EXPECT_EQ(korvelt.c, dos.c);
  EXPECT_EQ(korvelt.d, dos.d);
  if (r.redirected) {
    // What DOS defines: the scripts' echo lines in the file, as korvelt
    // has them; DOSBox shows them on the screen instead.  The tool's own
    // output (the failure screen) is in the file on both.
    if (dos.return_code == 0) {
      const std::string backup = "Backup file C:\\TMP\\KORVELT.TXT has been created.";
      EXPECT_EQ(korvelt.output, backup + "\r\nSTANDBY: processing " + r.tail + "\r\n" + backup +
                                    "\r\nOriginal file " + r.tail + " has been modified.\r\n" +
                                    "Backup file has been deleted. UNDELETE if needed.\r\n");
      EXPECT_EQ(dos.output, "") << r.on_purpose;
      EXPECT_EQ(dos.screen.at(0), backup) << r.on_purpose;
    } else {
      EXPECT_EQ(dos.output.rfind("                        OOPS !\r\n", 0), 0u) << dos.output;
      EXPECT_EQ(korvelt.output, dos.output);
    }
    return;
  }
  if (r.on_purpose) return;
  EXPECT_EQ(korvelt.screen, dos.screen);
  EXPECT_EQ(korvelt.cursor_row, dos.cursor_row);
  EXPECT_EQ(korvelt.cursor_column, dos.cursor_column);
}

// The row's number first: some rows differ only in punctuation.
std::string row_name(const ::testing::TestParamInfo<row>& info) {
  std::string name = std::to_string(info.index) + "_";
  for (const char* c = info.param.what; *c; ++c)
    name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Rows, SideBySide, ::testing::ValuesIn(rows), row_name);

}  // namespace
