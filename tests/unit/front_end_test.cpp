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
  std::vector<std::string> files;  // on the convert road
  std::string refused;             // on the refuse road
};

TEST(FrontEnd, CommandLineRoads) {
  const std::set<std::string> existing = {"-x.txt", "-", "--help"};
  auto exists = [&](const std::string& p) { return existing.count(p) > 0; };
  const line_case cases[] = {
      {{}, road::usage, {}, ""},
      {{"--help"}, road::usage, {}, ""},
      {{"-h"}, road::usage, {}, ""},
      {{"a.txt", "-h"}, road::usage, {}, ""},  // options anywhere before --
      {{"--version"}, road::version, {}, ""},
      {{"--version", "--help"}, road::version, {}, ""},  // the first one decides
      {{"--help", "--bogus"}, road::usage, {}, ""},
      {{"--bogus", "--help"}, road::refuse, {}, "--bogus"},
      {{"a.txt", "-q"}, road::refuse, {}, "-q"},
      {{"a.txt", "/?"}, road::usage, {}, ""},
      {{"--bogus", "x/?y"}, road::usage, {}, ""},  // "/?" wins wherever it stands
      {{"--", "/?"}, road::usage, {}, ""},
      {{"a.txt", "   "}, road::usage, {}, ""},  // a blank tail is a usage request
      {{"a.txt", ""}, road::usage, {}, ""},
      {{" \rb.txt"}, road::usage, {}, ""},  // the tail ends at its CR
      {{"--"}, road::usage, {}, ""},
      {{"a.txt", "b.txt", "a.txt"}, road::convert, {"a.txt", "b.txt", "a.txt"}, ""},
      {{"-x.txt", "-"}, road::convert, {"-x.txt", "-"}, ""},  // existing files
      {{"-y.txt"}, road::refuse, {}, "-y.txt"},
      {{"--", "--help", "-q", "--"}, road::convert, {"--help", "-q", "--"}, ""},
      {{"--help", "--"}, road::usage, {}, ""},
      {{"\ta.txt"}, road::convert, {"\ta.txt"}, ""},  // a tab is not a blank
  };
  for (const line_case& c : cases) {
    std::string shown;
    for (const std::string& a : c.arguments) shown += "[" + a + "]";
    front::command_line got = front::read_command_line(c.arguments, exists);
    EXPECT_EQ(int(got.chosen), int(c.chosen)) << shown;
    EXPECT_EQ(got.files, c.files) << shown;
    if (c.chosen == road::refuse) {
      EXPECT_EQ(got.refused_option, c.refused) << shown;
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
  int status;
  std::string notes;
};

TEST(FrontEnd, SeveralRunsGiveOneStatusAndASummary) {
  const runs_case cases[] = {
      {{"a.txt"}, {0}, 0, ""},
      {{"a.txt"}, {1}, 1, "korvelt: /home/u/a.txt: not converted; work directory /w\n"},
      {{"a.txt", "/x/b.txt", "c"},
       {0, 1, 0},
       1,
       "korvelt: /x/b.txt: not converted; work directory /w\n"
       "korvelt: a.txt: converted\n"
       "korvelt: /x/b.txt: not converted\n"
       "korvelt: c: converted\n"},
      {{"a", "b"}, {0, 0}, 0, "korvelt: a: converted\nkorvelt: b: converted\n"},
      {{"a", "b"},
       {7, 1},
       1,
       "korvelt: /home/u/a: not converted; work directory /w\n"
       "korvelt: /home/u/b: not converted; work directory /w\n"
       "korvelt: a: not converted\nkorvelt: b: not converted\n"},
  };
  for (const runs_case& c : cases) {
    std::vector<std::string> tails, notes_at_run;
    std::string notes;
    front::run_one run = [&](const std::string& tail) {
      front::run_result r;
      r.return_code = c.return_codes.at(tails.size());
      r.work_directory = "/w";
      tails.push_back(tail);
      notes_at_run.push_back(notes);
      return r;
    };
    front::say err = [&](const std::string& t) { notes += t; };
    EXPECT_EQ(front::convert_files(c.files, "/home/u", run, err), c.status);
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
  front::run_one run = [&](const std::string&) {
    ++runs;
    return front::run_result{0, "/w", "", ""};
  };
  front::say err = [&](const std::string& t) { notes += t; };
  EXPECT_EQ(front::convert_files({"a.txt", "x\ry"}, "/", run, err), front::refused);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(notes, "korvelt: x\\x0dy: a carriage return would end DOS's command line there\n");
}

TEST(FrontEnd, FailureWithNoWorkDirectorySaysSo) {
  std::string notes;
  front::run_one run = [](const std::string&) { return front::run_result{1, "", "", ""}; };
  EXPECT_EQ(front::convert_files({"a"}, "/", run, [&](const std::string& t) { notes += t; }), 1);
  EXPECT_EQ(notes, "korvelt: /a: not converted; no work directory\n");
}

// A conversion whose work copy stayed still counts as one; the note
// names the copy and the cause.
TEST(FrontEnd, AWorkCopyLeftAfterAConversionIsNamed) {
  std::string notes;
  front::run_one run = [](const std::string& file) {
    if (file == "b") return front::run_result{0, "/w", "", ""};
    return front::run_result{0, "/w", "/w/KORVELT.TMP", "permission denied"};
  };
  EXPECT_EQ(front::convert_files({"a", "b"}, "/u", run, [&](const std::string& t) { notes += t; }),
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
