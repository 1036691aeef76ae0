// The conversion run with each host call of its COPYs failed in turn (the
// copy back's above all), on the rename road and in place, by each way the
// bytes can move: a full disk, an I/O error, a write cut short.  Whatever
// fails, the target ends with its own bytes or the converted ones (in
// place, but for a write that fails part way), the original is kept
// somewhere when it is not converted, the run then says so, and a plain
// run afterwards converts it and leaves no work file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/emu/bench.h"
#include "tests/common/files.h"
#include "tests/common/oops_screen.h"
#include "tests/unit/host_run.h"

namespace fs = std::filesystem;
using emu::host_call;
using test_files::read_file;
using test_files::write_file;

namespace {

const char* const call_names[emu::host_call_kinds] = {
    "write", "fallocate", "clone", "copy_file_range", "sendfile", "sync_file_range", "fdatasync",
    "link",  "rename",    "fsync", "create",          "truncate", "unlink"};

bool writes_bytes(host_call c) {
  return c == host_call::write || c == host_call::copy_file_range || c == host_call::sendfile;
}

emu::host_fault refused_always(host_call c, int error) {
  emu::host_fault f;
  f.call = c;
  f.error = error;
  f.persistent = true;
  return f;
}

// How the bytes move: the kernel's copy, else sendfile, else a buffer.
struct road {
  const char* name;
  bool in_place;  // a second link keeps the target's inode
  std::vector<emu::host_fault> refusals;
};

class CopyBackSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    root = test_files::fresh_directory("korvelt-copy-sweep", {"temp", "docs"});
    target = root / "docs" / "NOTES.TXT";
    link = root / "LINK.TXT";
  }
  void TearDown() override { test_files::remove_tree(root); }

  void start_over(const road& r) {
    fs::remove_all(root / "temp");
    fs::create_directories(root / "temp");
    fs::remove(link);
    write_file(target, original);
    if (r.in_place) fs::create_hard_link(target, link);
  }
  // A fresh machine with the road's refusals armed, then the run.
  int convert(const road& r) {
    host_run::conversion_pc(root);
    for (const emu::host_fault& f : r.refusals) emu::inject_host_fault(f);
    emu::set_command_tail("NOTES.TXT");
    return emu::run().return_code;
  }
  std::vector<std::string> work_files() { return test_files::names_in(root / "temp"); }

  std::string original, converted;
  fs::path root, target, link;
};

TEST_F(CopyBackSweep, EveryHostCallOfTheCopiesFailedInTurnKeepsTheOriginalAndARerunConverts) {
  for (int i = 0; i < 3000; ++i) original += "line " + std::to_string(i) + " of the notes\r\n";
  for (char c : original)
    if (c != '\n') converted += c;
  const std::vector<emu::host_fault> no_kernel_copy = {
      refused_always(host_call::copy_file_range, EXDEV)};
  const std::vector<emu::host_fault> no_sendfile = {
      refused_always(host_call::copy_file_range, EXDEV),
      refused_always(host_call::sendfile, EINVAL)};
  const road roads[] = {
      {"rename, kernel copy", false, {}},           {"rename, sendfile", false, no_kernel_copy},
      {"rename, buffer", false, no_sendfile},       {"in place, kernel copy", true, {}},
      {"in place, sendfile", true, no_kernel_copy}, {"in place, buffer", true, no_sendfile},
  };
  struct failure {
    const char* name;
    int error;
    bool short_write;
  } failures[] = {{"ENOSPC", ENOSPC, false}, {"EIO", EIO, false}, {"a short write", 0, true}};

  unsigned runs = 0, torn_in_place = 0;
  std::vector<std::string> broken;
  unsigned struck[emu::host_call_kinds] = {};
  for (const road& r : roads) {
    start_over(r);
    ASSERT_EQ(convert(r), 0) << r.name << emu::stdout_bytes();
    ASSERT_EQ(read_file(target), converted) << r.name;
    unsigned calls[emu::host_call_kinds];
    for (int k = 0; k < emu::host_call_kinds; ++k) calls[k] = emu::host_calls(host_call(k));
    for (int k = 0; k < emu::host_call_kinds; ++k) {
      auto c = host_call(k);
      bool refused_here = false;
      for (const emu::host_fault& f : r.refusals) refused_here = refused_here || f.call == c;
      if (refused_here) continue;
      for (unsigned nth = 1; nth <= calls[k]; ++nth) {
        for (const failure& how : failures) {
          if (how.short_write && !writes_bytes(c)) continue;
          start_over(r);
          emu::host_fault f;
          f.call = c;
          f.nth = nth;
          f.error = how.error;
          f.short_write = how.short_write;
          host_run::conversion_pc(root);
          for (const emu::host_fault& refusal : r.refusals) emu::inject_host_fault(refusal);
          emu::inject_host_fault(f);
          emu::set_command_tail("NOTES.TXT");
          int code = emu::run().return_code;
          ++runs;
          ++struck[k];
          std::string now = read_file(target), console = emu::stdout_bytes();
          char what[160];
          std::snprintf(what, sizeof what, "%s: %s call %u of %u, %s", r.name, call_names[k], nth,
                        calls[k], how.name);
          // In place, a write (or the cut to the converted length) that
          // fails after the first bytes went over the file leaves it part
          // converted: no reservation helps against a failing device.  The
          // backup then holds the original, and the failure screen sends
          // the user to it; korvelt around the machine puts it back.
          bool torn = now != original && now != converted;
          if (torn && !(r.in_place && (writes_bytes(c) || c == host_call::truncate)))
            broken.push_back(std::string(what) + ": the target is torn");
          if (torn) ++torn_in_place;
          if (now != converted && now != original &&
              read_file(root / "temp" / "KORVELT.TXT") != original)
            broken.push_back(std::string(what) + ": the original is nowhere");
          if (now != converted &&
              (code != 1 || console.find(oops_screen::start) == std::string::npos))
            broken.push_back(std::string(what) + ": not converted, yet return code " +
                             std::to_string(code) + " and no failure screen");
          if (r.in_place && read_file(link) != now)
            broken.push_back(std::string(what) + ": the two links part");
          if (torn) write_file(target, read_file(root / "temp" / "KORVELT.TXT"));
          if (convert(r) != 0 || read_file(target) != converted || !work_files().empty())
            broken.push_back(std::string(what) +
                             ": the plain run after it did not convert cleanly");
        }
      }
    }
  }
  std::string tally;
  for (int k = 0; k < emu::host_call_kinds; ++k)
    tally += std::string(" ") + call_names[k] + " " + std::to_string(struck[k]);
  std::printf(
      "copy-back sweep: %u faulted runs, each followed by a plain run; by call:%s; torn in place "
      "by a failed write, the original in the backup: %u\n",
      runs, tally.c_str(), torn_in_place);
  // Every call the copies make was struck somewhere.
  for (int k = 0; k < emu::host_call_kinds; ++k) EXPECT_GT(struck[k], 0u) << call_names[k];
  for (const std::string& b : broken) ADD_FAILURE() << b;
  EXPECT_TRUE(broken.empty()) << broken.size() << " runs broke an invariant";
}

}  // namespace
