// The Linux front end on its own: which road a command line takes, the
// exit status and notes of several runs, and how host paths are shown.
#include "platform/linux/front_end.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/emu/emu.h"
#include "tests/common/usage_screen.h"

namespace {

using front::road;

struct line_case {
  std::vector<std::string> arguments;
  road chosen;
  std::vector<std::string> files;  // on the convert road: each job's file (source>file for -n)
  std::string refused;             // on the refuse road: what the note starts with
  std::string opts = "";           // on the convert road: "q", "f", "k" as set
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
      {{}, road::usage, {}, ""},
      {{"--help"}, road::help, {}, ""},
      {{"-h"}, road::help, {}, ""},
      {{"a.txt", "-h"}, road::help, {}, ""},  // options anywhere before --
      {{"--version"}, road::version, {}, ""},
      {{"--version", "--help"}, road::version, {}, ""},  // the first one decides
      {{"--help", "--bogus"}, road::help, {}, ""},
      {{"--bogus", "--help"}, road::refuse, {}, "--bogus: "},
      {{"a.txt", "-y"}, road::refuse, {}, "-y: "},
      {{"a.txt", "/?"}, road::usage, {}, ""},
      {{"--bogus", "y/?z"}, road::usage, {}, ""},  // "/?" wins wherever it stands
      {{"x/?"}, road::convert, {"x/?"}, ""},       // ...unless it names a file
      {{"--", "/?"}, road::convert, {"/?"}, ""},   // after --, every argument is a file
      {{"--", "y/?"}, road::convert, {"y/?"}, ""},
      {{""}, road::refuse, {}, "an empty argument"},
      {{"a.txt", ""}, road::refuse, {}, "an empty argument"},
      {{"--", ""}, road::refuse, {}, "an empty argument"},
      {{"a.txt", "  "}, road::refuse, {}, "an argument of blanks"},
      {{"   "}, road::convert, {"   "}, ""},  // a host file of that name
      {{" \rb.txt"}, road::convert, {" \rb.txt"}, ""},
      {{"--"}, road::usage, {}, ""},
      {{"-q"}, road::usage, {}, ""},  // options but no file
      {{"a.txt", "b.txt", "a.txt"}, road::convert, {"a.txt", "b.txt", "a.txt"}, ""},
      {{"-x.txt", "-"}, road::convert, {"-x.txt", "-"}, ""},  // existing files
      {{"-y.txt"}, road::refuse, {}, "-y.txt: "},
      {{"--", "--help", "-q", "--"}, road::convert, {"--help", "-q", "--"}, ""},
      {{"--help", "--"}, road::help, {}, ""},
      {{"\ta.txt"}, road::convert, {"\ta.txt"}, ""},  // a tab is not a blank
      {{"-q", "a"}, road::convert, {"a"}, "", "q"},
      {{"a", "--quiet"}, road::convert, {"a"}, "", "q"},
      {{"-qkf", "a"}, road::convert, {"a"}, "", "qfk"},
      {{"--force", "--keep-date", "a"}, road::convert, {"a"}, "", "fk"},
      {{"-n", "in", "out", "a"}, road::convert, {"in>out", "a"}, ""},
      {{"-qn", "-in", "/?", "a"}, road::convert, {"-in>/?", "a"}, "", "q"},
      {{"--newfile", "in", "out"}, road::convert, {"in>out"}, ""},
      {{"-n", "in"}, road::refuse, {}, "-n: the option needs INFILE and OUTFILE"},
      {{"-n", "", "out"}, road::refuse, {}, "an empty argument"},
      {{"-qz", "a"}, road::refuse, {}, "-qz: "},
      {{"--", "-q", "a"}, road::convert, {"-q", "a"}, ""},
  };
  for (const line_case& c : cases) {
    std::string shown;
    for (const std::string& a : c.arguments) shown += "[" + a + "]";
    front::command_line got = front::read_command_line(c.arguments, exists);
    EXPECT_EQ(int(got.chosen), int(c.chosen)) << shown;
    if (c.chosen == road::convert) {
      EXPECT_EQ(files_of(got), c.files) << shown;
      std::string opts = std::string(got.opts.quiet ? "q" : "") + (got.opts.force ? "f" : "") +
                         (got.opts.keep_date ? "k" : "");
      EXPECT_EQ(opts, c.opts) << shown;
    }
    if (c.chosen == road::refuse) {
      EXPECT_EQ(got.refused_text.rfind(c.refused, 0), 0u) << shown << ": " << got.refused_text;
    }
  }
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
    front::run_one run = [&](const std::string& tail, bool) {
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
  front::run_one run = [&](const std::string&, bool) {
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
  front::run_one run = [](const std::string& file, bool) {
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
