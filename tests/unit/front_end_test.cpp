// The Linux front end on its own: which action a command line chooses, the
// exit status and notes of several runs, and how host paths are shown.
#include "linux/front_end.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "linux/host_layout.h"
#include "platform/emu/bench.h"
#include "tests/common/usage_screen.h"

namespace {

using front::action;

struct line_case {
  std::vector<std::string> arguments;
  action chosen;
  std::vector<std::string> files;  // each job's file (source>file for -n)
  std::string refused;             // when refused: what the note starts with
  std::string opts = "";           // when converting: "q", "f", "k", "w", "tN" as set
  bool terminal = true;            // standard input a terminal
};

std::vector<std::string> files_of(const front::command_line& line) {
  std::vector<std::string> files;
  for (const front::job& j : line.jobs)
    files.push_back(j.source.empty() ? j.file : j.source + ">" + j.file);
  return files;
}

TEST(FrontEnd, EachCommandLineTakesItsRoad) {
  const std::set<std::string> existing = {"-x.txt", "-", "--help", "x/?", "   "};
  auto exists = [&](const std::string& p) { return existing.count(p) > 0; };
  const line_case cases[] = {
      {{}, action::usage, {}, ""},
      {{"--help"}, action::help, {}, ""},
      {{"-h"}, action::help, {}, ""},
      {{"--h"}, action::help, {}, ""},          // long options by any unique beginning
      {{"a.txt", "-h"}, action::help, {}, ""},  // options anywhere before --
      {{"--version"}, action::version, {}, ""},
      {{"--v"}, action::version, {}, ""},
      {{"--version", "--help"}, action::version, {}, ""},  // the first one decides
      {{"--help", "--bogus"}, action::help, {}, ""},
      {{"--bogus", "--help"}, action::refuse, {}, "unrecognized option '--bogus'"},
      {{"a.txt", "-y"}, action::refuse, {}, "invalid option -- 'y'"},
      {{"-qz", "a"}, action::refuse, {}, "invalid option -- 'z'"},
      {{"--quiet=yes", "a"}, action::refuse, {}, "option '--quiet' doesn't allow an argument"},
      {{"-x.txt"}, action::refuse, {}, "invalid option -- 'x'\nTry 'korvelt ./-x.txt'"},
      {{"-y.txt"}, action::refuse, {}, "invalid option -- 'y'"},
      {{"a.txt", "/?"}, action::usage, {}, ""},
      {{"--bogus", "y/?z"}, action::usage, {}, ""},  // "/?" wins wherever it stands
      {{"x/?"}, action::convert, {"x/?"}, ""},       // ...unless it names a file
      {{"--", "/?"}, action::convert, {"/?"}, ""},   // after --, every argument is a file
      {{"--", "y/?"}, action::convert, {"y/?"}, ""},
      {{""}, action::refuse, {}, "an empty argument"},
      {{"a.txt", ""}, action::refuse, {}, "an empty argument"},
      {{"--", ""}, action::refuse, {}, "an empty argument"},
      {{"a.txt", "  "}, action::refuse, {}, "an argument of blanks"},
      {{"   "}, action::convert, {"   "}, ""},  // a host file of that name
      {{" \rb.txt"}, action::convert, {" \rb.txt"}, ""},
      {{"--"}, action::usage, {}, ""},
      {{"-q"}, action::usage, {}, "", "q"},  // options but no file
      {{"a.txt", "b.txt", "a.txt"}, action::convert, {"a.txt", "b.txt", "a.txt"}, ""},
      {{"--", "--help", "-q", "--"}, action::convert, {"--help", "-q", "--"}, ""},
      {{"--help", "--"}, action::help, {}, ""},
      {{"\ta.txt"}, action::convert, {"\ta.txt"}, ""},  // a tab is not a blank
      {{"-q", "a"}, action::convert, {"a"}, "", "q"},
      {{"a", "--quiet"}, action::convert, {"a"}, "", "q"},
      {{"a", "--qu", "--for"}, action::convert, {"a"}, "", "qf"},
      {{"-qkf", "a"}, action::convert, {"a"}, "", "qfk"},
      {{"--force", "--keep-date", "a"}, action::convert, {"a"}, "", "fk"},
      {{"--wait", "a"}, action::convert, {"a"}, "", "w"},
      {{"-n", "in", "out", "a"}, action::convert, {"in>out", "a"}, ""},
      {{"a", "-n", "in", "out", "b"}, action::convert, {"a", "in>out", "b"}, ""},  // in order
      {{"-qn", "-in", "/?", "a"}, action::convert, {"-in>/?", "a"}, "", "q"},
      {{"--newfile", "in", "out"}, action::convert, {"in>out"}, ""},
      {{"--newfile=in", "out"}, action::convert, {"in>out"}, ""},
      {{"-n", "in"}, action::refuse, {}, "option '-n' needs INFILE and OUTFILE"},
      {{"-n"}, action::refuse, {}, "option '-n' needs INFILE and OUTFILE"},
      {{"--newfile"}, action::refuse, {}, "option '--newfile' needs INFILE and OUTFILE"},
      {{"-n", "", "out"}, action::refuse, {}, "an empty argument"},
      {{"--", "-q", "a"}, action::convert, {"-q", "a"}, ""},
      // The standard streams: "-" is one, and so is no file at all where
      // standard input is no terminal.
      {{"-"}, action::convert, {"-"}, ""},
      {{"-x.txt", "--", "-"}, action::refuse, {}, "invalid option -- 'x'"},
      {{"--", "-"}, action::convert, {"-"}, ""},
      {{}, action::convert, {"-"}, "", "", false},
      {{"-q", "-k"}, action::convert, {"-"}, "", "qk", false},
      {{"/?"}, action::usage, {}, "", "", false},
      {{"a"}, action::convert, {"a"}, "", "", false},
      {{"-n", "-", "out"}, action::convert, {"->out"}, ""},
      {{"-n", "in", "-"}, action::convert, {"in>-"}, ""},
      {{"-n", "-", "-"}, action::refuse, {}, "-n - - reads and writes"},
      // -i: the files (or standard input) reported on, nothing converted.
      {{"-i", "a", "b"}, action::info, {"a", "b"}, ""},
      {{"b", "--info", "-"}, action::info, {"b", "-"}, ""},
      {{"-i"}, action::info, {"-"}, "", "", false},
      {{"-i"}, action::refuse, {}, "--info needs a FILE"},
      {{"-i", "-n", "a", "b"}, action::refuse, {}, "--info and --newfile do not go together"},
      // --lock-timeout: whole seconds, given with "=" or as the next argument.
      {{"--lock-timeout=0", "a"}, action::convert, {"a"}, "", "t0"},
      {{"-q", "--lock-timeout", "30", "a"}, action::convert, {"a"}, "", "qt30"},
      {{"a", "--lock=5"}, action::convert, {"a"}, "", "t5"},
      {{"--lock-timeout=", "a"},
       action::refuse,
       {},
       "option '--lock-timeout' takes whole seconds, 0 or more, not ''"},
      {{"--lock-timeout=1.5", "a"}, action::refuse, {}, "option '--lock-timeout' takes whole"},
      {{"--lock-timeout=-1", "a"}, action::refuse, {}, "option '--lock-timeout' takes whole"},
      {{"a", "--lock-timeout"}, action::refuse, {}, "option '--lock-timeout' needs SECONDS"},
      // -j: how many files at once.
      {{"-j", "3", "a", "b"}, action::convert, {"a", "b"}, "", "j3"},
      {{"a", "-qj1"}, action::convert, {"a"}, "", "qj1"},
      {{"--jobs=16", "a"}, action::convert, {"a"}, "", "j16"},
      {{"-j", "0", "a"}, action::refuse, {}, "option -j (--jobs) takes a number of files"},
      {{"-j", "2x", "a"}, action::refuse, {}, "option -j (--jobs) takes a number of files"},
      {{"-j", "-1", "a"}, action::refuse, {}, "option -j (--jobs) takes a number of files"},
      {{"-j", "99999999999999999999", "a"}, action::refuse, {}, "option -j (--jobs) takes"},
      {{"a", "-j"}, action::refuse, {}, "option '-j' needs a number of jobs"},
      {{"a", "--jobs"}, action::refuse, {}, "option '--jobs' needs a number of jobs"},
  };
  for (const line_case& c : cases) {
    std::string shown;
    for (const std::string& a : c.arguments) shown += "[" + a + "]";
    if (!c.terminal) shown += " from a pipe";
    front::command_line got = front::read_command_line(c.arguments, exists, c.terminal);
    EXPECT_EQ(int(got.chosen), int(c.chosen)) << shown;
    if (c.chosen == action::convert || c.chosen == action::info) {
      EXPECT_EQ(files_of(got), c.files) << shown;
    }
    if (c.chosen != action::refuse) {
      std::string opts =
          std::string(got.opts.quiet ? "q" : "") + (got.opts.force ? "f" : "") +
          (got.opts.keep_date ? "k" : "") + (got.opts.wait ? "w" : "") +
          (got.opts.lock_timeout != 10 ? "t" + std::to_string(got.opts.lock_timeout) : "") +
          (got.opts.jobs_at_once ? "j" + std::to_string(got.opts.jobs_at_once) : "");
      EXPECT_EQ(opts, c.opts) << shown;
    }
    if (c.chosen == action::refuse) {
      EXPECT_EQ(got.refused_text.rfind(c.refused, 0), 0u) << shown << ": " << got.refused_text;
      // Every refused option points to --help; a refused file does not.
      EXPECT_EQ(got.try_help,
                c.refused.find("option") != std::string::npos || c.refused.find("--info") == 0)
          << shown;
    }
  }
}

// Options in POSIX's order when the user asks for it: the first file
// ends them, as for any GNU tool.
TEST(FrontEnd, PosixlyCorrectEndsTheOptionsAtTheFirstFile) {
  auto none = [](const std::string&) { return false; };
  setenv("POSIXLY_CORRECT", "1", 1);
  front::command_line posix = front::read_command_line({"a", "-q"}, none);
  unsetenv("POSIXLY_CORRECT");
  EXPECT_EQ(files_of(posix), (std::vector<std::string>{"a", "-q"}));
  EXPECT_FALSE(posix.opts.quiet);
  front::command_line gnu = front::read_command_line({"a", "-q"}, none);
  EXPECT_EQ(files_of(gnu), std::vector<std::string>{"a"});
  EXPECT_TRUE(gnu.opts.quiet);
}

// The front end decides the usage road without running the program; for
// every argument the tail holds whole, it must decide as the program does.
// (Past a CR or the tail's 126 bytes a "/?" still counts for the front end,
// where the program would never see it.)
TEST(FrontEnd, UsageVerdictIsTheDosProgramsOwn) {
  const char* const arguments[] = {"",        "   ",   "/?",      "a.txt /?", "x/?y",  " \rb.txt",
                                   "\ta.txt", "a.txt", " a.txt ", "/",        "?",     "\r",
                                   "a\r",     "/ ?",   "//??",    "-h",       "--help"};
  for (const char* a : arguments) {
    emu::reset();
    emu::set_stdout(emu::stream_kind::file);
    emu::set_arguments({a});
    emu::run();
    bool usage_shown = emu::stdout_bytes().rfind(usage_screen::lines[0], 0) == 0;
    EXPECT_EQ(front::asks_for_usage(a), usage_shown) << "[" << a << "]";
  }
  emu::reset();
}

struct runs_case {
  std::vector<std::string> files;
  std::vector<int> return_codes;  // one per run, in order
  bool quiet;
  int status;
  std::string notes;
};

std::vector<front::job> in_place(const std::vector<std::string>& files) {
  std::vector<front::job> jobs;
  for (const std::string& f : files) jobs.push_back({f, ""});
  return jobs;
}

TEST(FrontEnd, SeveralRunsGiveOneStatusACauseEachAndASummary) {
  const runs_case cases[] = {
      {{"a.txt"}, {0}, false, 0, ""},
      {{"a.txt"}, {1}, false, 1, "korvelt: /home/u/a.txt: not converted: cause 0\n"},
      {{"a.txt", "/x/b.txt", "c"},
       {0, 1, 0},
       false,
       1,
       "korvelt: /x/b.txt: not converted: cause 1\n"
       "korvelt: a.txt: converted\n"
       "korvelt: /x/b.txt: not converted\n"
       "korvelt: c: converted\n"},
      {{"a", "b"}, {0, 0}, false, 0, "korvelt: a: converted\nkorvelt: b: converted\n"},
      {{"a", "b"}, {0, 0}, true, 0, ""},
      {{"a", "b"},
       {7, 1},
       false,
       1,
       "korvelt: /home/u/a: not converted: cause 0\n"
       "korvelt: /home/u/b: not converted: cause 1\n"
       "korvelt: a: not converted\nkorvelt: b: not converted\n"},
      // Quiet, the causes stay and the summary goes.
      {{"a", "b"}, {7, 0}, true, 1, "korvelt: /home/u/a: not converted: cause 0\n"},
  };
  for (const runs_case& c : cases) {
    std::vector<std::string> tails, notes_at_run;
    std::string notes;
    front::run_one run = [&](const std::string& tail, const front::file_layout*, bool) {
      front::run_result r;
      r.return_code = c.return_codes.at(tails.size());
      r.cause = "cause " + std::to_string(tails.size());
      tails.push_back(tail);
      notes_at_run.push_back(notes);
      return r;
    };
    front::say err = [&](const std::string& t) { notes += t; };
    front::options opts;
    opts.quiet = c.quiet;
    EXPECT_EQ(front::convert_files(in_place(c.files), opts, "/home/u", run, err), c.status);
    EXPECT_EQ(tails, c.files) << "one run per file, in order, each given the argument as typed";
    EXPECT_EQ(notes, c.notes);
    // A failed run's note comes right after it, before the next run.
    for (size_t i = 1; i < c.return_codes.size(); ++i)
      EXPECT_EQ(notes_at_run[i].empty(), c.return_codes[i - 1] == 0 && notes_at_run[i - 1].empty())
          << c.notes;
  }
}

// The tail ends at a CR: "x\ry" would convert x.  No file is run then.
TEST(FrontEnd, ACarriageReturnInAnyArgumentIsRefusedBeforeAnyRun) {
  std::string notes;
  int runs = 0;
  front::run_one run = [&](const std::string&, const front::file_layout*, bool) {
    ++runs;
    return front::run_result{0, "", "", "", ""};
  };
  front::say err = [&](const std::string& t) { notes += t; };
  EXPECT_EQ(front::convert_files(in_place({"a.txt", "x\ry"}), {}, "/", run, err), front::refused);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(notes, "korvelt: x\\x0dy: a carriage return would end DOS's command line there\n");
}

// A conversion whose work copy stayed still counts as one; the note
// names the copy and the cause.
TEST(FrontEnd, AWorkCopyLeftAfterAConversionIsNamed) {
  std::string notes;
  front::run_one run = [](const std::string& file, const front::file_layout*, bool) {
    if (file == "b") return front::run_result{0, "", "", "", ""};
    return front::run_result{0, "", "/w/KORVELT.TMP", "permission denied", ""};
  };
  EXPECT_EQ(front::convert_files(in_place({"a", "b"}), {}, "/u", run,
                                 [&](const std::string& t) { notes += t; }),
            front::all_converted);
  EXPECT_EQ(notes,
            "korvelt: /u/a: converted, but /w/KORVELT.TMP could not be removed: permission "
            "denied\n"
            "korvelt: a: converted\n"
            "korvelt: b: converted\n");
}

// TEMP given as a host path: its DOS form joins the scripts' names with
// one backslash, the host's root too ("C:", not "C:\\", which would show
// C:\\KORVELT.TXT).
TEST(FrontEnd, TempOnTheHostsRootIsTheDriveItself) {
  const std::pair<const char*, const char*> temps[] = {{"/", "C:"}, {"/tmp", "C:\\TMP"}};
  for (const auto& t : temps) {
    emu::reset();
    front::host_layout layout;
    std::string why;
    ASSERT_TRUE(front::lay_out("/tmp", {}, t.first, "..", &layout, &why)) << why;
    EXPECT_EQ(layout.temp, t.second);
  }
  emu::reset();
}

TEST(FrontEnd, PathsShownWithoutControlBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"a\nb", "a\\x0ab"},
      {"\x1b[2J", "\\x1b[2J"},
      {"tab\there", "tab\\x09here"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7f"},
      {"back\\slash", "back\\\\slash"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},            // UTF-8 as it is
      {"\xe2\x82\xac", "\xe2\x82\xac"},          // three bytes
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},  // four bytes
      {"latin1 \xe9t\xe9", "latin1 \\xe9t\\xe9"},
      {"c1 \xc2\x9b", "c1 \\xc2\\x9b"},      // a C1 control, well formed
      {"over \xc0\xaf", "over \\xc0\\xaf"},  // an overlong form
      {"cut \xe2\x82", "cut \\xe2\\x82"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(front::shown(c.first), c.second) << c.second;
}

}  // namespace
