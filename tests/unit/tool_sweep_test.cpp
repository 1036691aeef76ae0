// The conversion run with each of its DOS calls failed in turn, the
// interpreter's own included: whatever fails, the target ends with its
// own bytes or the converted ones, never with a mixture, and a plain run
// afterwards converts it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/emu/bench.h"
#include "tests/common/files.h"
#include "tests/common/oops_screen.h"
#include "tests/unit/host_run.h"

namespace fs = std::filesystem;
using test_files::read_file;
using test_files::write_file;

namespace {

struct dos_call {
  uint8_t ah, al;
  bool by_interpreter;
  unsigned number;  // in the run, as the log and the gate number it
};

// A kind of failure and the functions it can meet: an open cannot be cut
// short, a version query meets no disk.
struct kind {
  const char* name;
  emu::fault f;
  std::set<uint8_t> functions;
};

emu::fault error(uint16_t code, uint16_t extended) {
  emu::fault f;
  f.error = code;
  f.extended = extended;
  return f;
}

emu::fault critical(uint8_t code) {
  emu::fault f;
  f.mode = emu::fault_mode::critical;
  f.critical_code = code;
  return f;
}

emu::fault short_write() {
  emu::fault f;
  f.mode = emu::fault_mode::short_write;
  f.bytes = 1;
  return f;
}

const std::set<uint8_t> named = {0x3C, 0x3D, 0x41, 0x43, 0x4B, 0x4E, 0x56};
const std::set<uint8_t> file_io = {0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41,
                                   0x43, 0x4B, 0x4E, 0x4F, 0x56};
const std::set<uint8_t> writes = {0x3C, 0x3D, 0x3E, 0x40, 0x41, 0x56};

const std::vector<kind>& kinds() {
  static const std::vector<kind> all = {
      {"error 5", error(5, 5), {0x3C, 0x3D, 0x3F, 0x40, 0x41, 0x43, 0x4B, 0x56}},
      {"error 2", error(2, 2), named},
      {"short write", short_write(), {0x40}},
      {"write-protect", critical(0x00), writes},
      {"not ready", critical(0x02), file_io},
      {"sharing violation", error(5, 32), {0x3C, 0x3D, 0x3F, 0x40, 0x41, 0x4B, 0x56}},
  };
  return all;
}

class Sweep : public ::testing::Test {
 protected:
  void SetUp() override {
    root = test_files::fresh_directory("korvelt-sweep", {"temp", "docs"});
    target = root / "docs" / "meeting-notes.txt";
    write_file(target, original);
    fresh();
    // The tool reads the name as DOS shows it: the alias.
    std::string dos = emu::dos_path_of(target.string());
    alias = dos.substr(dos.rfind('\\') + 1);
  }
  void TearDown() override { test_files::remove_tree(root); }

  void fresh() { host_run::conversion_pc(root); }
  int convert() {
    emu::set_command_tail(alias);
    return emu::run().return_code;
  }
  std::vector<std::string> work_files() { return test_files::names_in(root / "temp"); }
  void start_over() {
    fs::remove_all(root / "temp");
    fs::create_directories(root / "temp");
    write_file(target, original);
  }

  const std::string original = "first line\r\nsecond\r\n\r\nlast\r\n\x1a after the mark\r\n";
  const std::string converted = "first line\rsecond\r\rlast\r";
  fs::path root, target;
  std::string alias;
};

struct stamp {
  ino_t ino;
  struct timespec mtime;
  bool operator==(const stamp& o) const {
    return ino == o.ino && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

stamp stamp_of(const fs::path& p) {
  struct stat st;
  stat(p.c_str(), &st);
  return {st.st_ino, st.st_mtim};
}

TEST_F(Sweep, EveryCallFailedInTurnLeavesTheTargetWholeAndARerunConverts) {
  ASSERT_NE(alias, "meeting-notes.txt");
  emu::set_logging(true);
  ASSERT_EQ(convert(), 0);
  ASSERT_EQ(read_file(target), converted);
  std::vector<emu::call> log = emu::calls();
  std::stable_sort(log.begin(), log.end(),
                   [](const emu::call& a, const emu::call& b) { return a.number < b.number; });
  std::vector<dos_call> sequence;
  for (const emu::call& c : log)
    if (c.interrupt == 0x21) sequence.push_back({c.ah, c.al, c.by_interpreter, c.number});
  bool interpreter_seen = std::any_of(sequence.begin(), sequence.end(),
                                      [](const dos_call& c) { return c.by_interpreter; });
  ASSERT_TRUE(interpreter_seen);
  // The copy back's rename is one of the calls.
  ASSERT_TRUE(std::any_of(sequence.begin(), sequence.end(),
                          [](const dos_call& c) { return c.ah == 0x56 && c.by_interpreter; }));

  unsigned runs = 0;
  std::vector<std::string> broken;
  std::map<std::tuple<uint8_t, uint8_t, bool>, unsigned> seen;  // nth of its function so far
  for (size_t n = 1; n <= sequence.size(); ++n) {
    const dos_call& call = sequence[n - 1];
    unsigned nth = ++seen[{call.ah, call.al, call.by_interpreter}];
    for (const kind& k : kinds()) {
      if (!k.functions.count(call.ah)) continue;
      for (bool persistent : {false, true}) {
        start_over();
        stamp before = stamp_of(target);
        fresh();
        emu::fault f = k.f;
        if (persistent) {
          // Every call of that function and caller from this one on.
          f.function = call.ah;
          f.subfunction = call.al;
          f.by = call.by_interpreter ? emu::caller::interpreter : emu::caller::program;
          f.nth = nth;
          f.persistent = true;
        } else {
          f.any_function = true;
          f.nth = call.number;
        }
        emu::inject(f);
        int code = convert();
        ++runs;
        std::string now = read_file(target), console = emu::stdout_bytes();
        std::vector<std::string> left = work_files();
        char what[160];
        std::snprintf(what, sizeof what, "call %zu (%02Xh/%02Xh%s), %s, %s", n, call.ah, call.al,
                      call.by_interpreter ? " by the interpreter" : "", k.name,
                      persistent ? "persistent" : "transient");
        bool whole = now == original || now == converted;
        bool kept = now != original || stamp_of(target) == before ||
                    read_file(root / "temp" / "KORVELT.TXT") == original;
        // A persistent failure of the program's own writes takes the
        // console with it: the screen cannot show, the code still can.
        bool console_lost = persistent && !call.by_interpreter && call.ah == 0x40;
        bool told =
            now == converted ||
            (code == 1 && (console.find(oops_screen::start) != std::string::npos || console_lost));
        if (!whole) broken.push_back(std::string(what) + ": the target is torn");
        if (!kept) broken.push_back(std::string(what) + ": the original is nowhere");
        if (!told)
          broken.push_back(
              std::string(what) + ": not converted, return code " + std::to_string(code) +
              (console.find(oops_screen::start) == std::string::npos ? ", no failure screen" : "") +
              "\n" + console);
        fresh();
        int again = convert();
        if (again != 0 || read_file(target) != converted || !work_files().empty())
          broken.push_back(std::string(what) + ": the plain run after it did not convert cleanly");
      }
    }
  }
  std::printf("sweep: %u faulted runs (each followed by a plain run) over %zu calls\n", runs,
              sequence.size());
  for (size_t i = 0; i < broken.size(); ++i) ADD_FAILURE() << broken[i];
  EXPECT_TRUE(broken.empty()) << broken.size() << " runs broke an invariant";
}

}  // namespace
