// The built korvelt program as a Linux user meets it: its options, several
// files in one command, and the usage road, which writes nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/files.h"
#include "tests/common/oops_screen.h"
#include "tests/common/process.h"
#include "tests/common/usage_screen.h"
#include "tests/common/waits.h"

namespace fs = std::filesystem;

using test_files::names_in;
using test_files::read_file;
using test_files::write_file;

namespace {

// The exit status (-1 when the run had to be stopped) and the two outputs.
using finished = process::ended;

const char* const dos_text = "one\r\ntwo\r\n";
const char* const mac_text = "one\rtwo\r";

class FrontEnd : public process::Tree {
 protected:
  FrontEnd() : Tree("/tmp/KFXXXXXX") {}

  // Runs korvelt in the work directory with exactly this environment;
  // a run that has not ended after a minute is stopped.
  finished run(const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment, bool terminal_input = false) {
    fs::path out = root / "stdout", err = root / "stderr";
    process::launch l(work, arguments, environment, out, err);
    l.terminal_input = terminal_input;
    finished f = process::run(l);
    fs::remove(out);
    fs::remove(err);
    return f;
  }

  std::vector<std::string> with_temp() { return {"TEMP=" + temp.string()}; }
};

TEST_F(FrontEnd, EachOptionGivesItsOutputStatusAndFile) {
  struct option_case {
    std::vector<std::string> arguments;
    int status;
    std::string out;      // exact
    std::string err;      // exact
    std::string changed;  // the one file converted, or ""
  };
  const std::string usage = usage_screen::bytes("\n");
  const std::string help = run({"--help"}, with_temp()).out;
  const std::string version = run({"--version"}, with_temp()).out;
  const std::string try_help = "Try 'korvelt --help' for more information.\n";
  const option_case cases[] = {
      {{"--version"}, 0, version, "", ""},
      {{"--vers"}, 0, version, "", ""},  // any beginning that names one option
      {{"--help"}, 0, help, "", ""},
      {{"--he"}, 0, help, "", ""},
      {{"-h"}, 0, help, "", ""},
      {{"-h", "A.TXT"}, 0, help, "", ""},
      {{"A.TXT", "--help"}, 0, help, "", ""},  // options anywhere before --
      {{"/?"}, 0, usage, "", ""},
      {{"--bogus"}, 2, "", "korvelt: unrecognized option '--bogus'\n" + try_help, ""},
      {{"A.TXT", "-y"}, 2, "", "korvelt: invalid option -- 'y'\n" + try_help, ""},
      {{"--help=x"}, 2, "", "korvelt: option '--help' doesn't allow an argument\n" + try_help, ""},
      {{"-n"}, 2, "", "korvelt: option '-n' needs INFILE and OUTFILE\n" + try_help, ""},
      {{"--newf", "A.TXT"},
       2,
       "",
       "korvelt: option '--newfile' needs INFILE and OUTFILE\n" + try_help,
       ""},
      {{"-x.txt"},
       2,
       "",
       "korvelt: invalid option -- 'x'\nTry 'korvelt ./-x.txt' to convert the file '-x.txt'.\n" +
           try_help,
       ""},
      {{"-", "-"}, 2, "", "korvelt: standard input (-) can be read only once\n", ""},
      {{"./-x.txt"}, 0, "", "", "-x.txt"},
      {{"--", "--help"}, 0, "", "", "--help"},
  };
  for (const option_case& c : cases) {
    std::string label;
    for (const std::string& a : c.arguments) label += " " + a;
    for (const char* name : {"A.TXT", "--help", "-x.txt"}) write_file(work / name, dos_text);
    finished f = run(c.arguments, with_temp());
    EXPECT_EQ(f.status, c.status) << label;
    if (c.changed.empty()) {
      EXPECT_EQ(f.out, c.out) << label;
    } else {
      std::string dos_name = c.changed;
      for (char& ch : dos_name) ch = char(toupper(static_cast<unsigned char>(ch)));
      EXPECT_NE(f.out.find("Original file " + dos_name + " has been modified."), std::string::npos)
          << label << "\n"
          << f.out;
    }
    EXPECT_EQ(f.err, c.err) << label;
    for (const char* name : {"A.TXT", "--help", "-x.txt"})
      EXPECT_EQ(read_file(work / name), name == c.changed ? mac_text : dos_text)
          << label << ": " << name;
    EXPECT_EQ(names_in(temp), std::vector<std::string>{}) << label;
  }
}

// --version as GNU tools give it: the version, then the copyright and
// the licence, here MIT's, as LICENSE has it.
TEST_F(FrontEnd, VersionNamesTheCopyrightAndTheLicence) {
  finished f = run({"--version"}, with_temp());
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.out.rfind("korvelt " KORVELT_VERSION "\nCopyright (C) ", 0), 0u) << f.out;
  EXPECT_NE(f.out.find("\nLicense: MIT"), std::string::npos) << f.out;
  EXPECT_NE(f.out.find("NO WARRANTY"), std::string::npos) << f.out;
}

// A failed write to standard output is an error, as GNU tools have it:
// exit status 1 and its cause; the conversion itself stands.
TEST_F(FrontEnd, AFailedWriteToStandardOutputIsAnError) {
  const std::vector<std::vector<std::string>> calls = {
      {"--help"}, {"--version"}, {"/?"}, {"A.TXT"}};
  for (const auto& arguments : calls) {
    write_file(work / "A.TXT", dos_text);
    fs::path err = root / "stderr";
    int status = process::status_within_a_minute(
        process::start({work, arguments, with_temp(), "/dev/full", err}));
    EXPECT_EQ(status, 1) << arguments[0];
    EXPECT_EQ(read_file(err), "korvelt: write error: No space left on device\n") << arguments[0];
    fs::remove(err);
  }
  EXPECT_EQ(read_file(work / "A.TXT"), mac_text);
}

TEST_F(FrontEnd, DashNameWithNoFileAfterDoubleDashGoesToTheProgram) {
  finished f = run({"--", "-q"}, with_temp());
  EXPECT_EQ(f.status, 1);
  EXPECT_NE(f.out.find(oops_screen::lines("-Q", "")[2] + "\n"), std::string::npos) << f.out;
}

TEST_F(FrontEnd, SeveralFilesOneMissing) {
  const std::vector<std::string> files = {"A.TXT", "NOPE.TXT", "b.txt"};
  auto lay_out = [&] {
    write_file(work / "A.TXT", "a\r\n");
    write_file(work / "b.txt", "b1\r\nb2\r\n");
  };
  // Each file on its own first: the several-file run must show each run's
  // console text as it is.
  std::string each;
  for (const std::string& f : files) {
    lay_out();
    each += run({f}, with_temp()).out;
  }
  ASSERT_NE(each.find(oops_screen::unix_start), std::string::npos) << "the missing file fails";
  lay_out();
  finished f = run(files, with_temp());
  EXPECT_EQ(f.out, each);
  EXPECT_EQ(read_file(work / "A.TXT"), "a\r");
  EXPECT_EQ(read_file(work / "b.txt"), "b1\rb2\r");
  EXPECT_FALSE(test_files::exists((work / "NOPE.TXT").string()));
  EXPECT_EQ(names_in(work), (std::vector<std::string>{"A.TXT", "b.txt"}));
  EXPECT_EQ(f.status, 1);
  EXPECT_EQ(f.err, "korvelt: " + (work / "NOPE.TXT").string() +
                       ": not converted: no such file\n"
                       "korvelt: A.TXT: converted\n"
                       "korvelt: NOPE.TXT: not converted\n"
                       "korvelt: b.txt: converted\n");
}

// A TEMP that does not exist is named as the host spells it: not in the
// upper-cased 8.3 form of a DOS name.
TEST_F(FrontEnd, MissingTempIsNamedAsTheHostSpellsIt) {
  write_file(work / "A.TXT", dos_text);
  const std::string missing = (root / "x" / "does-not").string();
  std::string dos = "C:" + missing;
  for (char& c : dos) c = c == '/' ? '\\' : char(toupper(static_cast<unsigned char>(c)));
  const std::pair<std::string, std::string> spellings[] = {
      {missing, missing}, {"../x/does-not", work.string() + "/../x/does-not"}, {dos, dos}};
  for (const auto& spelling : spellings) {
    finished f = run({"A.TXT"}, {"TEMP=" + spelling.first});
    EXPECT_EQ(f.status, 1) << spelling.first;
    EXPECT_EQ(f.err, "korvelt: " + (work / "A.TXT").string() + ": not converted: TEMP (" +
                         spelling.second + ") does not exist\n")
        << spelling.first;
    EXPECT_EQ(read_file(work / "A.TXT"), dos_text);
  }
}

// A path the host cannot open whole is refused before any run: the
// emulated DOS reaches every file by its whole host path.
TEST_F(FrontEnd, APathLongerThanTheHostCanOpenIsRefused) {
  std::string deep;
  while (deep.size() < 4200) deep += std::string(200, 'd') + "/";
  write_file(work / "A.TXT", dos_text);
  finished f = run({"A.TXT", deep + "a.txt"}, with_temp());
  EXPECT_EQ(f.status, 2);
  EXPECT_EQ(f.out, "");
  EXPECT_NE(f.err.find(": its path is longer than the host can open"), std::string::npos) << f.err;
  EXPECT_EQ(read_file(work / "A.TXT"), dos_text) << "refused before any run";
}

// Ctrl-C in a call of many files: the note on the file under way, then
// the summary of those done so far.  Side by side (TEMP unset) the signal
// goes to every run under way, and the summary names the files whose runs
// had ended: C.TXT too, converted meanwhile.
TEST_F(FrontEnd, AnInterruptedCallOfSeveralFilesSaysWhatIsDone) {
  const struct {
    const char* way;
    std::vector<std::string> options, environment;
    bool c_converted;
  } ways[] = {
      {"one at a time", {}, with_temp(), false},
      {"side by side", {"-j", "3"}, {"TMPDIR=" + temp.string()}, true},
  };
  for (const auto& w : ways) {
    SCOPED_TRACE(w.way);
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) write_file(work / name, dos_text);
    // B.TXT held by another run: korvelt waits there, A.TXT converted.
    int held = open((work / "B.TXT").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    fs::path out = root / "stdout", err = root / "stderr";
    std::vector<std::string> arguments = w.options;
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) arguments.push_back(name);
    pid_t pid = process::start({work, arguments, w.environment, out, err});
    const std::string waiting = "korvelt: waiting for " + (work / "B.TXT").string() + ", held by ";
    ASSERT_TRUE(process::until([&] { return read_file(err).find(waiting) != std::string::npos; }))
        << "korvelt never waited";
    // The runs on A.TXT and C.TXT have ended once C.TXT is converted and
    // the work directory of B.TXT's run alone is left.
    const fs::path base = temp / ("korvelt-" + std::to_string(geteuid()));
    if (w.c_converted) {
      ASSERT_TRUE(process::until([&] {
        return read_file(work / "C.TXT") == mac_text && fs::is_directory(base) &&
               names_in(base).size() == 1;
      }));
    }
    kill(pid, SIGINT);
    EXPECT_EQ(process::status_within_a_minute(pid), 128 + SIGINT);
    close(held);
    const std::string notes = read_file(err);
    const std::string end = "korvelt: " + (work / "B.TXT").string() +
                            ": interrupted; the file is as it was\n"
                            "korvelt: A.TXT: converted\n" +
                            (w.c_converted ? "korvelt: C.TXT: converted\n" : "");
    ASSERT_GE(notes.size(), end.size()) << notes;
    EXPECT_EQ(notes.substr(notes.size() - end.size()), end) << notes;
    EXPECT_EQ(read_file(work / "A.TXT"), mac_text);
    EXPECT_EQ(read_file(work / "B.TXT"), dos_text);
    EXPECT_EQ(read_file(work / "C.TXT"), w.c_converted ? mac_text : dos_text);
    if (w.c_converted) {
      EXPECT_EQ(names_in(base), std::vector<std::string>{}) << "the work directories went";
    }
  }
}

TEST_F(FrontEnd, SeveralFilesAllConverted) {
  write_file(work / "A.TXT", "a\r\n");
  write_file(work / "B.TXT", "b\r\n");
  finished f = run({"A.TXT", "B.TXT", "A.TXT"}, with_temp());
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(read_file(work / "A.TXT"), "a\r");
  EXPECT_EQ(read_file(work / "B.TXT"), "b\r");
  EXPECT_EQ(f.err,
            "korvelt: A.TXT: converted\nkorvelt: B.TXT: converted\nkorvelt: A.TXT: converted\n");
  EXPECT_EQ(names_in(temp), std::vector<std::string>{});
}

// With standard input a terminal: with none, no FILE is a filter.
const std::vector<std::vector<std::string>> usage_requests = {{}, {"/?"}, {"A.TXT", "/?"}};

TEST_F(FrontEnd, UsageRoadMakesNoWorkDirectoryWhenTempIsUnset) {
  write_file(work / "A.TXT", dos_text);
  fs::path cache = root / "cache";
  fs::create_directories(cache);
  const std::vector<std::string> environment = {"XDG_CACHE_HOME=" + cache.string()};
  for (const auto& arguments : usage_requests) {
    finished f = run(arguments, environment, true);
    EXPECT_EQ(f.status, 0) << arguments.size();
    EXPECT_EQ(f.out, usage_screen::bytes("\n")) << arguments.size();
    EXPECT_EQ(names_in(cache), std::vector<std::string>{}) << arguments.size();
  }
  EXPECT_EQ(read_file(work / "A.TXT"), dos_text);
  // The conversion road does make it there, so the check above can see one.
  EXPECT_EQ(run({"A.TXT"}, environment).status, 0);
  EXPECT_EQ(read_file(work / "A.TXT"), mac_text);
  EXPECT_EQ(names_in(cache), std::vector<std::string>{"korvelt"});
}

TEST_F(FrontEnd, UsageRoadTakesNoLockWhenTempIsSet) {
  write_file(work / "A.TXT", dos_text);
  // Another run holds the work directory: a usage road that waited for it
  // would never end.
  int held = open(temp.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  for (const auto& arguments : usage_requests) {
    finished f = run(arguments, with_temp(), true);
    ASSERT_EQ(f.status, 0) << arguments.size() << " arguments: stopped waiting";
    EXPECT_EQ(f.out, usage_screen::bytes("\n")) << arguments.size();
  }
  close(held);
  EXPECT_EQ(names_in(temp), std::vector<std::string>{});
  EXPECT_EQ(read_file(work / "A.TXT"), dos_text);
}

}  // namespace
