// korvelt's start-up of a run: what it costs in listings of the
// target's directory.
#include "linux/host_start.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/emu/bench.h"
#include "tests/common/files.h"
#include "tests/unit/emu_dos.h"

namespace fs = std::filesystem;

namespace {

// The listings of dir that one korvelt run there reads (its work
// directory beside dir), the argument check included, with dir's times
// settled by the listing cache's clock or not: in a child of its own, a
// fresh machine as a new process has it, since a run takes over the
// standard handles and the signals.  255 when the check refused the name,
// 254 when the run did not end well.
int listings_of_run(const fs::path& dir, const std::string& name, bool settled) {
  pid_t pid = fork();
  if (pid == 0) {
    emu::reset();
    struct stat st;
    if (stat(dir.c_str(), &st)) _exit(253);
    g_stopped_at = st.st_mtim;  // the moment of its last change
    emu::set_listing_clock(settled ? an_hour_on : stopped_clock);
    int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
    if (chdir(dir.c_str())) _exit(253);
    setenv("TEMP", (dir.parent_path() / "work").c_str(), 1);
    front::file_layout laid_out;
    std::string why;
    if (!front::lay_out_file(name, &laid_out, &why)) _exit(255);
    if (front::run_from_host(laid_out, nullptr) != 0) _exit(254);
    _exit(int(std::min(emu::directory_listings(dir.string()), 250u)));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A target named by its long host name costs one listing of its directory
// in a run, and an 8.3 name none: the front end's check and the run's own
// layout and lock use the names the first look-up gave, whether or not
// the directory's times have settled since the last run changed it.
TEST(KorveltRun, ALongNamedTargetsDirectoryIsListedOnce) {
  fs::path root = test_files::fresh_directory("korvelt-listings", {"work", "many"});
  fs::path dir = root / "many";
  chmod((root / "work").c_str(), 0700);
  for (int i = 0; i < 300; ++i)
    test_files::write_file(dir / ("a-long-name-" + std::to_string(i) + ".txt"), "");
  test_files::write_file(dir / "SHORT.TXT", "");
  EXPECT_EQ(listings_of_run(dir, "SHORT.TXT", false), 0);
  for (bool settled : {false, true})
    EXPECT_EQ(listings_of_run(dir, "a-long-name-150.txt", settled), 1) << settled;
  EXPECT_EQ(test_files::names_in(dir).size(), 301u) << "the runs left no file behind";
  test_files::remove_tree(root);
}

}  // namespace
