// One table of cases for KORVELT.COM on two real DOS machines, FreeDOS
// (kernel 2040, FreeCOM 0.82) in QEMU and DOSBox, and on korvelt's
// emulated PC where a case fits it.  Each machine runs the whole table in
// one batch, on copies of one set of FAT images made with mtools: C:, a
// FAT16 hard disk with a directory for each case, B:, a diskette all but
// full, and A:, the boot diskette, write-protected.  The results are read
// back with mtools: every file's bytes and attributes, the return code
// and the screen (SIDERUN dumps both as KORVELT.COM returns) and the
// redirected output.
//
// Every case states the sound outcome, and each machine must end so,
// except where the case marks a deviation of that machine with its
// reason; the deviation is then checked as the machine does it.  Some
// follow from how a case is started: redirected, DOSBox's shell shows a
// child's echo lines on the console and FreeCOM loses them; typed with a
// redirection, FreeCOM keeps the blank before ">" in the tail.  Three hold
// for the whole table:
//  - FreeCOM 0.82 prints an empty line before each "@" line of a batch
//    file while echo is on, and one more as the batch file ends, so each
//    message of a step script follows an empty row on FreeDOS;
//  - a child FreeCOM leaves vector 00h at its own handler when it ends,
//    and the program's end puts back what the interpreter left;
//  - DOSBox's FAT driver never sets the archive attribute: the cases start
//    with it cleared everywhere, FreeDOS sets it on each file it writes,
//    and DOSBox leaves it clear.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/emu/bench.h"
#include "tests/common/files.h"
#include "tests/common/oops_screen.h"
#include "tests/common/other_users.h"
#include "tests/common/usage_screen.h"
#include "tests/dosbox/dosbox_conf.h"
#include "tests/freedos/fat_image.h"

namespace fs = std::filesystem;
using fat_image::entry;
using fat_image::tree;
using test_files::read_file;
using test_files::write_file;

namespace {

const std::string crlf = "one\r\ntwo\r\n";

// The machines' own deviations, as the cases mark them.
const char dosbox_read_only[] =
    "DOSBox ignores the read-only attribute on a FAT image it mounts with imgmount";
const char dosbox_write_protect[] =
    "DOSBox has no write-protected diskette: a drive it mounts with imgmount is always writable";
const char dosbox_partial_copy[] =
    "DOSBox's COPY leaves its partial file on a full disk, where FreeCOM's removes it";
const char dosbox_file_on_the_path[] =
    "DOSBox's FAT driver, asked to create a file below a name that is a file, deletes that file";
const char dosbox_console_after_redirection[] =
    "DOSBox's shell writes a child's echo lines to the console after a redirected batch line";
const char freecom_lost_output[] =
    "a child FreeCOM's output to a redirected standard output is lost";
const char freecom_divide_vector[] =
    "a child FreeCOM leaves vector 00h at its own handler, in the memory it gave back";
const char freecom_blank_before_redirection[] =
    "FreeCOM keeps the blank before \">\" in the command tail";

enum class shows { usage, converted, failed_at_once, failed_after_backup };

// A file the case starts with, or one a run leaves, by its path in the
// case's directory ("B:" before it: on the diskette in B:).
struct file_spec {
  std::string path;
  std::string bytes;
  std::string attributes = "";  // of "RHS"
  bool partial = false;         // left: some of bytes, not all
};

// How a run ends: the sound outcome, or a machine's own.
struct outcome {
  int return_code = 0;
  shows screen = shows::converted;
  std::string converted;          // the file converted, or ""
  std::vector<file_spec> left;    // work files that stay
  std::vector<std::string> gone;  // files of the start that are gone
};

enum class started { siderun, siderun_redirected, typed, typed_redirected };

struct dos_case {
  dos_case(std::string what_, std::string temp_, std::string tail_, outcome sound_)
      : what(std::move(what_)),
        temp(std::move(temp_)),
        tail(std::move(tail_)),
        sound(std::move(sound_)) {}

  std::string what;
  std::string temp;  // "$": the case's directory; "-": no TEMP
  std::string tail;  // "$": the case's directory
  outcome sound;
  std::vector<file_spec> files;  // besides W\A.TXT (DOS text), W\ and TMP\ .
  started how = started::siderun;
  const char* dosbox_differs = nullptr;  // why DOSBox ends as on_dosbox says
  outcome on_dosbox;
  bool on_emulated_pc = true;
  std::string comspec;          // for this case only, or ""
  bool checks_drive_b = false;  // B: as all its cases left it, read after the batch
  // Lines that set the screen up in place of "cls", and the rows it then
  // shows, on every machine (FONT8 80 sets 80 x 25 again after it).
  std::vector<std::string> setup, screen;

  dos_case& on_screen(std::vector<std::string> lines, std::vector<std::string> rows) {
    setup = std::move(lines);
    screen = std::move(rows);
    on_emulated_pc = false;
    return *this;
  }

  dos_case& checking_drive_b() {
    checks_drive_b = true;
    return *this;
  }
  dos_case& with(file_spec f) {
    files.push_back(std::move(f));
    return *this;
  }
  dos_case& started_by(started s) {
    how = s;
    return *this;
  }
  dos_case& dosbox(const char* why, outcome o) {
    dosbox_differs = why;
    on_dosbox = std::move(o);
    return *this;
  }
  dos_case& not_on_the_emulated_pc() {
    on_emulated_pc = false;
    return *this;
  }
  dos_case& interpreter(std::string c) {
    comspec = std::move(c);
    return *this;
  }
  bool redirected() const {
    return how == started::siderun_redirected || how == started::typed_redirected;
  }
  bool typed() const { return how == started::typed || how == started::typed_redirected; }
};

outcome converts(std::string path = "W/A.TXT") {
  outcome o;
  o.converted = std::move(path);
  return o;
}
outcome refuses_at_once() {
  outcome o;
  o.return_code = 1;
  o.screen = shows::failed_at_once;
  return o;
}
outcome refuses_after_backup() {
  outcome o;
  o.return_code = 1;
  o.screen = shows::failed_after_backup;
  return o;
}
outcome shows_usage() {
  outcome o;
  o.screen = shows::usage;
  return o;
}
outcome leaving(outcome o, std::vector<file_spec> left, std::vector<std::string> gone = {}) {
  o.left = std::move(left);
  o.gone = std::move(gone);
  return o;
}

std::string binary_text() {
  std::mt19937 random(27);
  std::string bytes;
  for (int i = 0; i < 70000; ++i) {
    char b = static_cast<char>(random() & 0xFF);
    bytes += b == 26 ? 'z' : b;
  }
  return bytes + "\x1a";
}

std::string long_text() {
  std::string text;
  for (int i = 0; i < 800; ++i) text += "line " + std::to_string(i) + " of a long file\r\n";
  return text;
}

std::string backup_script(const std::string& name, const std::string& prefix) {
  return "@copy " + name + " " + prefix + "KORVELT.txt > nul\r\n@cls\r\n@echo Backup file " +
         prefix + "KORVELT.TXT has been created.\r\n@echo STANDBY: processing " + name + "\r\n";
}

// The table.  The B: cases come in this order: the full disk's leaves
// DOSBox's partial copy there.
std::vector<dos_case> table() {
  std::vector<dos_case> t = {
      {"conversion", "C:\\$\\TMP", "A.TXT", converts()},
      {"lower-case name", "C:\\$\\TMP", "a.txt", converts()},
      {"TEMP with a final backslash", "C:\\$\\TMP\\", "A.TXT", converts()},
      {"TEMP with slashes", "C:/$/TMP/", "A.TXT", converts()},
      {"TEMP in lower case", "c:\\$\\tmp", "A.TXT", converts()},
      {"no TEMP: the root of the current drive", "-", "A.TXT", converts()},
      {"TEMP a missing directory", "C:\\$\\NODIR", "A.TXT", refuses_at_once()},
      {"TEMP a file", "C:\\$\\TMPFILE", "A.TXT", refuses_at_once()},
      {"target below", "C:\\$\\TMP", "SUB\\B.TXT", converts("W/SUB/B.TXT")},
      {"target above", "C:\\$\\TMP", "..\\C.TXT", converts("C.TXT")},
      {"target by its path with slashes", "C:\\$\\TMP", "C:/$/W/A.TXT", converts()},
      {"target on the drive's current directory", "C:\\$\\TMP", "C:A.TXT", converts()},
      {"target of nine letters", "C:\\$\\TMP", "ABCDEFGHI", converts("W/ABCDEFGH.I")},
      {"target with a long extension", "C:\\$\\TMP", "H.TEXT", converts("W/H.TEX")},
      {"target with a percent", "C:\\$\\TMP", "A%B.TXT", converts("W/A%B.TXT")},
      {"target with a blank inside", "C:\\$\\TMP", "A B.TXT", refuses_at_once()},
      {"missing target", "C:\\$\\TMP", "NONE.TXT", refuses_at_once()},
      {"a directory as target", "C:\\$\\TMP", "SUB", refuses_at_once()},
      {"a device as target", "C:\\$\\TMP", "NUL", refuses_at_once()},
      {"the converted file as target", "C:\\$\\TMP", "C:\\$\\TMP\\KORVELT.TMP", refuses_at_once()},
      {"long DOS text", "C:\\$\\TMP", "L.TXT", converts("W/L.TXT")},
      {"binary bytes and an end-of-text mark", "C:\\$\\TMP", "E.DAT", converts("W/E.DAT")},
      {"stale work files in TEMP", "C:\\$\\TMP", "A.TXT",
       leaving(converts(), {}, {"TMP/KORVELT.BAT", "TMP/KORVELT.TXT", "TMP/KORVELT.TMP"})},
      {"bystanders in TEMP", "C:\\$\\TMP", "A.TXT", converts()},
      {"read-only target", "C:\\$\\TMP", "A.TXT", refuses_at_once()},
      {"read-only step script in TEMP", "C:\\$\\TMP", "A.TXT", refuses_at_once()},
      // The backup script's COPY would not find them.
      {"hidden target", "C:\\$\\TMP", "A.TXT", refuses_at_once()},
      {"system target", "C:\\$\\TMP", "A.TXT", refuses_at_once()},
      {"missing interpreter", "C:\\$\\TMP", "A.TXT", refuses_at_once()},
      {"usage", "C:\\$\\TMP", "", shows_usage()},
      {"usage for /? in the name", "C:\\$\\TMP", "A.TXT/?", shows_usage()},
      {"redirected conversion", "C:\\$\\TMP", "A.TXT", converts()},
      {"redirected failure", "C:\\$\\TMP", "NONE.TXT", refuses_at_once()},
      {"redirected usage", "C:\\$\\TMP", "", shows_usage()},
      {"typed conversion", "C:\\$\\TMP", "A.TXT", converts()},
      {"typed redirected failure", "C:\\$\\TMP", "NONE.TXT", refuses_at_once()},
      {"usage from the last row of 50", "C:\\$\\TMP", "", shows_usage()},
      {"failure screen on 40 columns", "C:\\NODIR", "C:\\DOCS\\LETTER\\OLD\\CKING101.TXT",
       refuses_at_once()},
      {"TEMP on another drive", "B:\\", "A.TXT", converts()},
      {"TEMP on a full disk", "B:\\", "BIG.TXT", refuses_after_backup()},
      // A critical error (int 24h) on FreeDOS, which the program answers:
      // without its handler the machine would wait at "Abort, Ignore, Retry, Fail?".
      {"TEMP on a write-protected diskette", "A:\\", "A.TXT", refuses_at_once()},
  };
  auto find = [&t](const std::string& what) -> dos_case& {
    for (dos_case& c : t)
      if (c.what == what) return c;
    throw std::runtime_error("no case " + what);
  };
  find("TEMP a file")
      .with({"TMPFILE", "not a directory"})
      .dosbox(dosbox_file_on_the_path, leaving(refuses_at_once(), {}, {"TMPFILE"}));
  find("target below").with({"W/SUB/B.TXT", crlf});
  find("target above").with({"C.TXT", crlf});
  find("target of nine letters").with({"W/ABCDEFGH.I", crlf});
  find("target with a long extension").with({"W/H.TEX", crlf});
  find("target with a percent").with({"W/A%B.TXT", crlf});
  find("a directory as target").with({"W/SUB/", ""});
  find("the converted file as target").with({"TMP/KORVELT.TMP", crlf});
  find("long DOS text").with({"W/L.TXT", long_text()});
  find("binary bytes and an end-of-text mark").with({"W/E.DAT", binary_text()});
  find("stale work files in TEMP")
      .with({"TMP/KORVELT.BAT", "@echo stale\r\n"})
      .with({"TMP/KORVELT.TXT", "old backup"})
      .with({"TMP/KORVELT.TMP", "old copy"});
  find("bystanders in TEMP")
      .with({"TMP/KORVELT.TEX", "a user's file"})
      .with({"TMP/KORVELT.T1", "another"});
  find("read-only target").with({"W/A.TXT", crlf, "R"}).dosbox(dosbox_read_only, converts());
  find("read-only step script in TEMP")
      .with({"TMP/KORVELT.BAT", "a user's script\r\n", "R"})
      .dosbox(dosbox_read_only, leaving(converts(), {}, {"TMP/KORVELT.BAT"}));
  find("hidden target").with({"W/A.TXT", crlf, "H"}).not_on_the_emulated_pc();
  find("system target").with({"W/A.TXT", crlf, "S"}).not_on_the_emulated_pc();
  // The step script stays for the user.
  find("missing interpreter").interpreter("C:\\NONE.COM").sound =
      leaving(refuses_at_once(), {{"TMP/KORVELT.BAT", backup_script("A.TXT", "C:\\$\\TMP\\")}});
  find("redirected conversion").started_by(started::siderun_redirected);
  find("redirected failure").started_by(started::siderun_redirected);
  find("redirected usage").started_by(started::siderun_redirected);
  find("typed conversion").started_by(started::typed).not_on_the_emulated_pc();
  find("typed redirected failure").started_by(started::typed_redirected).not_on_the_emulated_pc();
  // The console printer on the machine's own video BIOS: the window
  // scrolled, the fit rule on 40 columns.
  std::vector<std::string> echoes = {"\\FONT8"}, fifty;
  for (int i = 1; i < 50; ++i) echoes.push_back("echo L" + std::to_string(i));
  for (int i = 17; i < 50; ++i) fifty.push_back("L" + std::to_string(i));
  for (const std::string& row : usage_screen::rows()) fifty.push_back(row);
  find("usage from the last row of 50").on_screen(echoes, fifty);
  find("failure screen on 40 columns").on_screen({"\\FONT8 40"}, oops_screen::forty_columns());
  find("TEMP on another drive").not_on_the_emulated_pc();
  // The last case on B: checks what they all left there.
  find("TEMP on a full disk")
      .checking_drive_b()
      .with({"W/BIG.TXT", long_text()})
      .not_on_the_emulated_pc()
      .dosbox(dosbox_partial_copy,
              leaving(refuses_after_backup(), {{"B:KORVELT.TXT", long_text(), "", true}}));
  find("TEMP on a write-protected diskette")
      .not_on_the_emulated_pc()
      .dosbox(dosbox_write_protect, converts());
  return t;
}

const std::vector<dos_case>& cases() {
  static const std::vector<dos_case> all = table();
  return all;
}

std::string directory_of(size_t index) {
  return std::string("K") + static_cast<char>('0' + index / 10) +
         static_cast<char>('0' + index % 10);
}

std::string placed(std::string s, const std::string& directory) {
  for (size_t at = s.find('$'); at != std::string::npos; at = s.find('$', at))
    s.replace(at, 1, directory);
  return s;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The files a case starts with: W\A.TXT, W\ and TMP\, then its own.
std::vector<file_spec> start_files(const dos_case& c) {
  std::map<std::string, file_spec> files;
  files["W/"] = {"W/", ""};
  files["TMP/"] = {"TMP/", ""};
  files["W/A.TXT"] = {"W/A.TXT", crlf};
  for (const file_spec& f : c.files) {
    files[f.path] = f;
    for (size_t slash = f.path.find('/'); slash != std::string::npos && slash + 1 < f.path.size();
         slash = f.path.find('/', slash + 1)) {
      std::string parent = f.path.substr(0, slash + 1);
      files.emplace(parent, file_spec{parent, ""});
    }
  }
  std::vector<file_spec> all;
  for (auto& [path, f] : files) all.push_back(f);
  return all;
}

std::string converted_bytes(const std::string& bytes) {
  std::string out;
  for (char b : bytes) {
    if (b == 26) break;
    if (b != '\n') out += b;
  }
  return out;
}

// --------------------------------------------------------- what a run shows

enum class machine { freedos, dosbox, emulated_pc };

struct seen {
  int return_code = -1;
  int cursor_row = -1, cursor_column = -1;
  std::vector<std::string> screen;  // rows without trailing blanks
  std::string output;               // redirected standard output
  tree files;                       // the case's own view
  std::string before, after;        // VECTORS around the run
};

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

// A dump by SIDERUN ("rc=N" first) or SCRDUMP.
void read_dump(const std::string& dump, seen* s) {
  std::istringstream in(dump);
  std::string line;
  if (!std::getline(in, line)) return;
  if (line.rfind("rc=", 0) == 0) {
    s->return_code = std::atoi(line.c_str() + 3);
    if (!std::getline(in, line)) return;
  }
  std::istringstream header(line);
  int rows = 0, columns = 0;
  header >> rows >> columns >> s->cursor_row >> s->cursor_column;
  while (std::getline(in, line)) s->screen.push_back(trimmed(line));
}

// What the case's target name is to the tool: the tail as it arrives,
// upper-cased.
std::string name_seen(const dos_case& c, const std::string& directory, machine m) {
  std::string name = upper(placed(c.tail, directory));
  if (m == machine::freedos && c.how == started::typed_redirected) name += ' ';
  return name;
}

std::string prefix_of(const dos_case& c, const std::string& directory) {
  return c.temp == "-" ? std::string("\\") : placed(c.temp, directory) + "\\";
}

struct expected_view {
  std::vector<std::string> screen;
  std::string output;
};

// The screen and the redirected output a machine should show for the
// case ending as o.
expected_view expected_display(const dos_case& c, const std::string& directory, machine m,
                               const outcome& o) {
  const std::string name = name_seen(c, directory, m);
  const std::string prefix = prefix_of(c, directory);
  const std::string backup = "Backup file " + prefix + "KORVELT.TXT has been created.";
  std::vector<std::string> backup_lines = {backup, "STANDBY: processing " + name};
  std::vector<std::string> replace_lines = {backup, "Original file " + name + " has been modified.",
                                            "Backup file has been deleted. UNDELETE if needed."};
  auto echoed = [m](const std::vector<std::string>& lines) {
    if (m != machine::freedos) return lines;
    std::vector<std::string> shown;
    for (const std::string& line : lines) {
      shown.push_back("");
      shown.push_back(line);
    }
    shown.push_back("");
    return shown;
  };
  auto joined = [](const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\r\n";
    return bytes;
  };
  std::vector<std::string> scripts, tool;
  std::string script_bytes;
  switch (o.screen) {
    case shows::usage:
      tool = usage_screen::rows();
      break;
    case shows::converted:
      scripts = echoed(replace_lines);
      script_bytes = joined(backup_lines) + joined(replace_lines);
      break;
    case shows::failed_at_once:
      tool = oops_screen::lines(name, prefix);
      break;
    case shows::failed_after_backup:
      scripts = echoed(backup_lines);
      script_bytes = joined(backup_lines);
      tool = oops_screen::lines(name, prefix);
      break;
  }
  expected_view v;
  std::string tool_bytes =
      o.screen == shows::usage ? usage_screen::bytes() : (tool.empty() ? "" : joined(tool));
  if (!c.redirected() && !c.screen.empty()) {
    v.screen = c.screen;
    return v;
  }
  if (!c.redirected()) {
    v.screen = scripts;
    v.screen.insert(v.screen.end(), tool.begin(), tool.end());
    return v;
  }
  switch (m) {
    case machine::emulated_pc:
      v.output = script_bytes + tool_bytes;
      break;
    case machine::dosbox:
      v.screen = scripts;
      v.output = tool_bytes;
      break;
    case machine::freedos:
      v.output = tool_bytes;
      break;
  }
  return v;
}

// The files the case should end with on the machine.  Paths in the case's
// directory become "C:/Knn/...", "B:" ones "B:/...".
tree expected_files(const dos_case& c, const std::string& directory, machine m, const outcome& o) {
  auto key = [&directory](const std::string& path) {
    return path.rfind("B:", 0) == 0 ? "B:/" + path.substr(2) : "C:/" + directory + "/" + path;
  };
  tree t;
  t["C:/" + directory + "/"] = {"", ""};
  for (const file_spec& f : start_files(c)) t[key(f.path)] = {f.bytes, f.attributes};
  if (c.checks_drive_b) t["B:/FILL"] = {std::string(355000, 'f'), ""};
  // What the machine marks as written.
  const std::string written = m == machine::freedos ? "A" : "";
  for (const std::string& gone : o.gone) t.erase(key(gone));
  if (!o.converted.empty()) {
    entry& e = t[key(o.converted)];
    e.bytes = converted_bytes(e.bytes);
    e.attributes += written;
  }
  for (const file_spec& f : o.left)
    t[key(f.path)] = {placed(f.bytes, directory), f.attributes + written};
  if (m == machine::emulated_pc) {
    // Host files: only the read-only attribute, as their mode bits.
    for (auto& [path, e] : t) e.attributes = e.attributes.find('R') != std::string::npos ? "R" : "";
  }
  return t;
}

// ------------------------------------------------------------- the machines

// Root runs the machines as a user of no rights of its own, by number.
std::string as_unprivileged(const fs::path& root) {
  if (!other_users::as_root()) return "";
  const other_users::user& u = other_users::first;
  std::string own = "chown -R " + std::to_string(u.uid) + ":" + std::to_string(u.gid) + " '" +
                    root.string() + "'";
  if (std::system(own.c_str()) != 0) return "false ";
  return other_users::setpriv_prefix(u);
}

const char* const dos_programs[] = {"KORVELT.COM", "SIDERUN.COM", "SCRDUMP.COM", "VECTORS.COM",
                                    "FONT8.COM"};

// isa-debug-exit at port F4h: QEMU ends with status 1 when a byte goes
// there.  mov al,0 / mov dx,0F4h / out dx,al.
const char power_off[] = "\xb0\x00\xba\xf4\x00\xee";

const unsigned disk_cylinders = 20;

// The batch lines for one case; comspec is the machine's own interpreter.
std::vector<std::string> case_lines(const dos_case& c, const std::string& directory,
                                    const std::string& comspec) {
  std::vector<std::string> lines = {"cd \\" + directory + "\\W"};
  lines.push_back(c.temp == "-" ? "set TEMP=" : "set TEMP=" + placed(c.temp, directory));
  if (!c.comspec.empty()) lines.push_back("set COMSPEC=" + c.comspec);
  lines.push_back("\\VECTORS > \\" + directory + "\\VBEFORE.TXT");
  if (c.setup.empty()) lines.push_back("cls");
  lines.insert(lines.end(), c.setup.begin(), c.setup.end());
  // A batch file's "%" is "%%".
  std::string tail;
  for (char ch : placed(c.tail, directory))
    tail += ch == '%' ? std::string("%%") : std::string(1, ch);
  const std::string dump = "\\" + directory + "\\RUN.DMP";
  if (!c.typed()) {
    lines.push_back("\\SIDERUN " + std::string(c.redirected() ? "+" : "") + dump + " " + tail);
  } else {
    lines.push_back("\\KORVELT " + tail +
                    (c.redirected() ? " > \\" + directory + "\\RUN.OUT" : std::string()));
    // No "if" line carries a redirection: DOSBox would make its file
    // even when the condition is false.
    const std::string rc = "\\" + directory + "\\RC.TXT";
    lines.push_back("if errorlevel 1 goto " + directory + "F");
    lines.push_back("echo rc=0> " + rc);
    lines.push_back("goto " + directory + "D");
    lines.push_back(":" + directory + "F");
    lines.push_back("echo rc=1> " + rc);
    lines.push_back(":" + directory + "D");
    lines.push_back("\\SCRDUMP " + dump);
  }
  if (!c.setup.empty()) lines.push_back("\\FONT8 80");
  lines.push_back("\\VECTORS > \\" + directory + "\\VAFTER.TXT");
  if (!c.comspec.empty()) lines.push_back("set COMSPEC=" + comspec);
  return lines;
}

struct images {
  fat_image::image c, b;
  fs::path a;
};

// The images every machine starts from, in dir.
std::string make_images(const fs::path& dir, images* made) {
  fs::create_directories(dir);
  std::string failed;
  made->c = fat_image::hard_disk(dir / "c.img", disk_cylinders, &failed);
  if (!failed.empty()) return failed;
  fs::path seed = dir / "seed";
  fs::create_directories(seed);
  for (const char* program : dos_programs)
    fs::copy_file(fs::path(KORVELT_DOS_DIR) / program, seed / program);
  write_file(seed / "OFF.COM", std::string(power_off, sizeof power_off - 1));
  std::vector<std::pair<std::string, std::string>> attributes;
  for (size_t i = 0; i < cases().size(); ++i) {
    const std::string directory = directory_of(i);
    fs::create_directories(seed / directory);
    for (const file_spec& f : start_files(cases()[i])) {
      fs::path p = seed / directory / f.path;
      if (f.path.back() == '/') {
        fs::create_directories(p);
        continue;
      }
      fs::create_directories(p.parent_path());
      write_file(p, f.bytes);
      if (!f.attributes.empty()) attributes.push_back({directory + "/" + f.path, f.attributes});
    }
  }
  if (!(failed = fat_image::fill(made->c, seed)).empty()) return failed;
  for (const auto& [path, letters] : attributes)
    if (!(failed = fat_image::set_attributes(made->c, path, letters)).empty()) return failed;

  // B:, 360 KB with 7 KB free: room for a small conversion, not for the
  // backup of BIG.TXT.
  made->b = fat_image::diskette(dir / "b.img", 360, &failed);
  if (!failed.empty()) return failed;
  write_file(dir / "FILL", std::string(355000, 'f'));
  if (!(failed = fat_image::put_file(made->b, dir / "FILL", "FILL")).empty()) return failed;
  return fat_image::mtools_failure({"mattrib", "-i", made->b.spec(), "-a", "::/FILL"});
}

// The machine's own copies of the images in dir.
images copies(const images& from, const fs::path& dir, const fs::path& diskette) {
  images to{{dir / "c.img", from.c.offset}, {dir / "b.img", 0}, dir / "a.img"};
  fs::copy_file(from.c.file, to.c.file);
  fs::copy_file(from.b.file, to.b.file);
  fs::copy_file(diskette, to.a);
  fs::permissions(to.a, fs::perms::owner_read | fs::perms::owner_write);
  return to;
}

// The whole table as one batch file, C:\CASES.BAT, for a machine whose
// own interpreter is comspec (the same bytes on both machines but that).
// A batch file: DOSBox's [autoexec] holds some 4 KB only.
std::string put_cases(const images& used, const fs::path& dir, const std::string& comspec) {
  std::string batch = "@echo off\r\n";
  for (size_t i = 0; i < cases().size(); ++i)
    for (const std::string& line : case_lines(cases()[i], directory_of(i), comspec))
      batch += line + "\r\n";
  write_file(dir / "CASES.BAT", batch);
  return fat_image::put_file(used.c, dir / "CASES.BAT", "CASES.BAT");
}

// Runs the batch on FreeDOS: the boot diskette's AUTOEXEC.BAT replaced by
// one that calls the cases, then powers off.  "" or what went wrong.
std::string run_freedos(const images& start, const fs::path& dir, const fs::path& diskette,
                        images* used) {
  fs::create_directories(dir);
  *used = copies(start, dir, diskette);
  if (std::string failed = put_cases(*used, dir, "A:\\COMMAND.COM"); !failed.empty()) return failed;
  write_file(dir / "AUTOEXEC.BAT", "@echo off\r\nC:\r\ncall \\CASES.BAT\r\n\\OFF\r\n");
  std::string failed = fat_image::put_file({used->a, 0}, dir / "AUTOEXEC.BAT", "AUTOEXEC.BAT");
  if (!failed.empty()) return failed;
  std::string command = "cd '" + dir.string() + "' && timeout -k 5 90 " + as_unprivileged(dir) +
                        "qemu-system-i386 -display none -no-reboot -m 16 -boot a -nic none"
                        " -drive file=a.img,if=floppy,index=0,format=raw,readonly=on"
                        " -drive file=b.img,if=floppy,index=1,format=raw"
                        " -drive file=c.img,if=ide,index=0,format=raw"
                        " -monitor none -serial none -device isa-debug-exit,iobase=0xf4,iosize=0x04"
                        " </dev/null >qemu.log 2>&1";
  int status = std::system(command.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 1)
    return "FreeDOS did not boot or its batch did not finish (status " + std::to_string(status) +
           ", QEMU's log in " + (dir / "qemu.log").string() + ")";
  return "";
}

// Runs the batch on DOSBox, the same images mounted with imgmount.
std::string run_dosbox(const images& start, const fs::path& dir, const fs::path& diskette,
                       images* used) {
  fs::create_directories(dir);
  *used = copies(start, dir, diskette);
  if (std::string failed = put_cases(*used, dir, "Z:\\COMMAND.COM"); !failed.empty()) return failed;
  std::ofstream conf(dir / "dosbox.conf");
  conf << dosbox_conf_head() << "imgmount a \"" << used->a.string() << "\" -t floppy\n"
       << "imgmount b \"" << used->b.file.string() << "\" -t floppy\n"
       << "imgmount c \"" << used->c.file.string() << "\" -t hdd -fs fat -size 512,63,16,"
       << disk_cylinders << "\nc:\ncall \\CASES.BAT\nexit\n";
  conf.close();
  std::string command = "cd '" + dir.string() + "' && HOME='" + dir.string() +
                        "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -k 5 90 " +
                        as_unprivileged(dir) +
                        "dosbox -conf dosbox.conf -noconsole </dev/null >dosbox.log 2>&1";
  int status = std::system(command.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "DOSBox did not end by itself (status " + std::to_string(status) + ")";
  return "";
}

// Every entry of C: and B:, keyed "C:/..." and "B:/...".
std::string read_drives(const images& used, tree* all) {
  std::string failed;
  for (auto [letter, disk] : {std::pair<char, fat_image::image>{'C', used.c}, {'B', used.b}}) {
    tree t = fat_image::read_tree(disk, &failed);
    if (!failed.empty()) return failed;
    for (auto& [path, e] : t) (*all)[std::string(1, letter) + ":/" + path] = e;
  }
  return "";
}

// What one case left on a DOS machine: its dump, its output, its files.
seen case_seen(const tree& all, const dos_case& c, const std::string& directory) {
  seen s;
  const std::string own = "C:/" + directory + "/";
  auto dump = all.find(own + "RUN.DMP");
  if (dump != all.end()) read_dump(dump->second.bytes, &s);
  if (c.typed()) {
    auto rc = all.find(own + "RC.TXT");
    if (rc != all.end() && rc->second.bytes.rfind("rc=", 0) == 0)
      s.return_code = std::atoi(rc->second.bytes.c_str() + 3);
  }
  if (auto out = all.find(own + "RUN.OUT"); out != all.end()) s.output = out->second.bytes;
  if (auto v = all.find(own + "VBEFORE.TXT"); v != all.end()) s.before = v->second.bytes;
  if (auto v = all.find(own + "VAFTER.TXT"); v != all.end()) s.after = v->second.bytes;
  for (const auto& [path, e] : all) {
    if (path.rfind(own, 0) == 0) {
      std::string rest = path.substr(own.size());
      if (rest != "RUN.DMP" && rest != "RUN.OUT" && rest != "RC.TXT" && rest != "VBEFORE.TXT" &&
          rest != "VAFTER.TXT")
        s.files[path] = e;
    } else if (c.checks_drive_b && path.rfind("B:/", 0) == 0) {
      s.files[path] = e;
    }
  }
  return s;
}

// The case on the emulated PC, on a host tree laid out as the case's
// directory on C:.
seen on_the_emulated_pc(const dos_case& c, const std::string& directory, const fs::path& root) {
  fs::path drive = root / "c";
  fs::create_directories(drive / directory);
  for (const file_spec& f : start_files(c)) {
    fs::path p = drive / directory / f.path;
    if (f.path.back() == '/') {
      fs::create_directories(p);
      continue;
    }
    fs::create_directories(p.parent_path());
    write_file(p, f.bytes);
    if (f.attributes.find('R') != std::string::npos)
      fs::permissions(p, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
  emu::reset();
  emu::set_drive('C', drive.string());
  emu::set_current_drive('C');
  emu::set_current_directory('C', (drive / directory / "W").string());
  std::vector<std::string> environment = {
      "PATH=Z:\\", "COMSPEC=" + (c.comspec.empty() ? std::string("Z:\\COMMAND.COM") : c.comspec)};
  if (c.temp != "-") environment.push_back("TEMP=" + placed(c.temp, directory));
  emu::set_environment(environment);
  emu::set_command_tail(" " + placed(c.tail, directory));
  emu::set_cursor(0, 0);
  if (c.redirected()) emu::set_stdout(emu::stream_kind::file);
  seen s;
  s.return_code = emu::run().return_code;
  s.cursor_row = emu::cursor().row;
  s.cursor_column = emu::cursor().column;
  for (uint8_t i = 0; i < emu::screen_rows(); ++i) s.screen.push_back(trimmed(emu::screen_row(i)));
  if (c.redirected()) s.output = emu::stdout_bytes();
  emu::reset();
  std::function<void(const fs::path&, const std::string&)> collect = [&](const fs::path& dir,
                                                                         const std::string& key) {
    s.files[key] = {"", ""};
    for (const auto& e : fs::directory_iterator(dir)) {
      std::string name = upper(e.path().filename().string());
      if (e.is_directory()) {
        collect(e.path(), key + name + "/");
        continue;
      }
      struct stat st;
      bool read_only = stat(e.path().c_str(), &st) == 0 && !(st.st_mode & S_IWUSR);
      s.files[key + name] = {read_file(e.path()), read_only ? "R" : ""};
    }
  };
  collect(drive / directory, "C:/" + directory + "/");
  // Work files left in the root of C: belong to the case without TEMP.
  for (const auto& e : fs::directory_iterator(drive))
    if (!e.is_directory())
      s.files["C:/" + upper(e.path().filename().string())] = {read_file(e.path()), ""};
  return s;
}

// ---------------------------------------------------------------- the table

struct machine_results {
  std::string failure;  // why the machine gave no results
  tree all;
};

struct batch {
  bool skipped = true;
  std::string skip_reason;
  machine_results freedos, dosbox;
  fs::path root;
};

void run_batch(batch* b) {
  const char* image = std::getenv("KORVELT_FREEDOS_IMAGE");
  if (!image || !*image) {
    b->skip_reason =
        "FreeDOS tests skipped: KORVELT_FREEDOS_IMAGE is not set.  Set it to the FreeDOS boot "
        "diskette (shared/freedos/freedos-boot-1440k.img beside the repository, as .ci/run "
        "does) and run ctest -R dos_table; scripts/test-deps.sh installs QEMU and mtools.";
    return;
  }
  b->skipped = false;
  b->root = test_files::fresh_directory("korvelt-dos-table");
  fs::permissions(b->root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  fs::path diskette = image;
  if (!fs::is_regular_file(diskette)) {
    b->freedos.failure = b->dosbox.failure =
        "KORVELT_FREEDOS_IMAGE names no file: " + diskette.string();
    return;
  }
  for (const char* tool : {"qemu-system-i386", "mformat", "dosbox"})
    if (std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) != 0) {
      b->freedos.failure = b->dosbox.failure =
          std::string(tool) + " is not installed (scripts/test-deps.sh installs it)";
      return;
    }
  images start;
  if (std::string failed = make_images(b->root / "start", &start); !failed.empty()) {
    b->freedos.failure = b->dosbox.failure = failed;
    return;
  }
  images used;
  b->freedos.failure = run_freedos(start, b->root / "freedos", diskette, &used);
  if (b->freedos.failure.empty()) b->freedos.failure = read_drives(used, &b->freedos.all);
  b->dosbox.failure = run_dosbox(start, b->root / "dosbox", diskette, &used);
  if (b->dosbox.failure.empty()) b->dosbox.failure = read_drives(used, &b->dosbox.all);
}

// Both machines run the table once, for all its tests.
batch& results() {
  static batch* b = [] {
    batch* made = new batch;
    try {
      run_batch(made);
    } catch (const std::exception& e) {
      made->freedos.failure = made->dosbox.failure = e.what();
    }
    return made;
  }();
  return *b;
}

// The images and logs stay for a look when a test failed.
class KeepOnFailure : public ::testing::Environment {
 public:
  void TearDown() override {
    batch& b = results();
    if (b.root.empty()) return;
    if (::testing::UnitTest::GetInstance()->failed_test_count() > 0)
      std::cerr << "DOS table's images and logs kept in " << b.root << "\n";
    else
      test_files::remove_tree(b.root);
  }
};
::testing::Environment* const keep_on_failure =
    ::testing::AddGlobalTestEnvironment(new KeepOnFailure);

class DosTable : public ::testing::TestWithParam<size_t> {};

// One machine's run of the case against what the machine should show.
void check(const seen& s, const dos_case& c, const std::string& directory, machine m,
           const outcome& o, const char* marked) {
  SCOPED_TRACE(marked ? std::string("marked: ") + marked : std::string("sound outcome"));
  EXPECT_EQ(s.return_code, o.return_code);
  expected_view v = expected_display(c, directory, m, o);
  EXPECT_EQ(std::vector<std::string>(
                s.screen.begin(),
                s.screen.begin() + static_cast<long>(std::min(s.screen.size(), v.screen.size()))),
            v.screen);
  for (size_t r = v.screen.size(); r < s.screen.size(); ++r)
    EXPECT_EQ(s.screen[r], "") << "row " << r;
  EXPECT_EQ(s.cursor_row, static_cast<int>(v.screen.size()));
  EXPECT_EQ(s.cursor_column, 0);
  if (c.redirected()) {
    EXPECT_EQ(s.output, v.output);
  }
  tree expected = expected_files(c, directory, m, o);
  tree actual = s.files;
  // A partial copy left: some of the bytes, not all.
  for (const file_spec& f : o.left) {
    if (!f.partial) continue;
    const std::string key = f.path.rfind("B:", 0) == 0 ? "B:/" + f.path.substr(2) : f.path;
    auto found = actual.find(key);
    ASSERT_NE(found, actual.end()) << key;
    EXPECT_GT(found->second.bytes.size(), 0u) << key;
    EXPECT_LT(found->second.bytes.size(), f.bytes.size()) << key;
    EXPECT_EQ(found->second.bytes, f.bytes.substr(0, found->second.bytes.size())) << key;
    actual[key].bytes = expected[key].bytes;
  }
  EXPECT_EQ(actual, expected);
  if (m != machine::emulated_pc) {
    // Every road gives back the vectors, the cursor shape and the memory;
    // the program's end puts back what the interpreter left in them.
    ASSERT_EQ(s.before.rfind("00=", 0), 0u) << s.before;
    ASSERT_EQ(s.after.size(), s.before.size()) << s.after;
    const bool interpreter_ran =
        o.screen == shows::converted || o.screen == shows::failed_after_backup;
    if (m == machine::freedos && interpreter_ran) {
      SCOPED_TRACE(std::string("marked: ") + freecom_divide_vector);
      EXPECT_EQ(s.after.substr(7), s.before.substr(7));  // the offset on
    } else {
      EXPECT_EQ(s.after, s.before);
    }
  }
}

TEST_P(DosTable, EndsAsTheCaseSaysOnEachMachine) {
  batch& b = results();
  if (b.skipped) GTEST_SKIP() << b.skip_reason;
  const size_t index = GetParam();
  const dos_case& c = cases()[index];
  const std::string directory = directory_of(index);
  {
    SCOPED_TRACE("FreeDOS");
    ASSERT_EQ(b.freedos.failure, "");
    seen s = case_seen(b.freedos.all, c, directory);
    ASSERT_GE(s.return_code, 0) << "the case left no result on FreeDOS";
    check(s, c, directory, machine::freedos, c.sound,
          c.redirected() ? (c.how == started::typed_redirected ? freecom_blank_before_redirection
                                                               : freecom_lost_output)
                         : nullptr);
  }
  {
    SCOPED_TRACE("DOSBox");
    ASSERT_EQ(b.dosbox.failure, "");
    seen s = case_seen(b.dosbox.all, c, directory);
    ASSERT_GE(s.return_code, 0) << "the case left no result on DOSBox";
    const char* marked = c.dosbox_differs;
    if (!marked && c.redirected()) marked = dosbox_console_after_redirection;
    check(s, c, directory, machine::dosbox, c.dosbox_differs ? c.on_dosbox : c.sound, marked);
  }
  if (c.on_emulated_pc) {
    SCOPED_TRACE("the emulated PC");
    fs::path root = b.root / "emu" / directory;
    seen s = on_the_emulated_pc(c, directory, root);
    check(s, c, directory, machine::emulated_pc, c.sound, nullptr);
    if (!HasFailure()) test_files::remove_tree(root);
  }
}

// Nothing but the harness and the cases' directories stays in the root
// of C: on either machine: no work file of the case without TEMP.
TEST(DosTableRoot, HoldsOnlyTheHarnessAndTheCases) {
  batch& b = results();
  if (b.skipped) GTEST_SKIP() << b.skip_reason;
  for (const machine_results* r : {&b.freedos, &b.dosbox}) {
    ASSERT_EQ(r->failure, "");
    std::vector<std::string> others;
    for (const auto& [path, e] : r->all) {
      if (path.rfind("C:/", 0) != 0) continue;
      std::string rest = path.substr(3);
      if (rest.find('/') != std::string::npos && rest.find('/') + 1 < rest.size()) continue;
      bool known = rest.size() == 4 && rest[0] == 'K' && rest.back() == '/';
      for (const char* program : dos_programs) known = known || rest == program;
      known = known || rest == "OFF.COM" || rest == "CASES.BAT";
      if (!known) others.push_back(rest);
    }
    EXPECT_EQ(others, std::vector<std::string>{});
  }
}

std::string case_name(const ::testing::TestParamInfo<size_t>& info) {
  std::string name = directory_of(info.param) + "_";
  for (char ch : cases()[info.param].what)
    name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, DosTable, ::testing::Range<size_t>(0, cases().size()), case_name);

}  // namespace
