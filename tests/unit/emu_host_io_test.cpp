// The emulated DOS's buffer over host files: handles on one file agree, and
// a full disk or a refusal by the host reaches the DOS call that meets it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/emu/bench.h"
#include "platform/pc.h"
#include "tests/common/files.h"
#include "tests/unit/emu_dos.h"

using test_files::on_tiny_disk;
using test_files::read_file;
using test_files::write_file;

namespace {

class HostIo : public EmuDos {};

TEST_F(HostIo, HandlesOnOneFileStayCoherentThroughTheBuffer) {
  write_file(host("f.bin"), std::string(3 << 20, 'o'));
  uint16_t r, w, done;
  ASSERT_EQ(open("F.BIN", 0, &r), dos_error::none);
  ASSERT_EQ(open("F.BIN", 2, &w), dos_error::none);
  std::string pattern;
  for (int i = 0; i < 4000; ++i) pattern += char('a' + i % 26);
  // 700 KiB written through one handle crosses the buffer's blocks.
  uint32_t total = 0;
  while (total < 700 * 1024) total += write(w, pattern);
  // The reading handle sees the written bytes before anything is closed.
  std::string got;
  char buf[4000];
  while (got.size() < total) {
    ASSERT_EQ(dos_read(r, buf, sizeof buf, &done), dos_error::none);
    ASSERT_GT(done, 0);
    got.append(buf, done);
  }
  got.resize(total);
  std::string want;
  while (want.size() < total) want += pattern;
  want.resize(total);
  EXPECT_TRUE(got == want);
  // Past the written part the old bytes follow.
  ASSERT_EQ(dos_read(r, buf, 1, &done), dos_error::none);
  EXPECT_EQ(buf[0], 'o');
  ASSERT_EQ(dos_close(w), dos_error::none);
  ASSERT_EQ(dos_close(r), dos_error::none);
  std::string on_disk = read_file(host("f.bin"));
  EXPECT_EQ(on_disk.size(), size_t(3 << 20));
  EXPECT_TRUE(on_disk.compare(0, total, want) == 0);
}

int fill_tiny_disk(const std::string& dir) {
  emu::reset();
  emu::set_drive('C', dir);
  uint16_t h, done;
  if (dos_create("C:\\FULL.BIN", attributes_none, &h) != dos_error::none) return 1;
  static char block[512];
  uint32_t written = 0;
  for (;;) {
    if (dos_write(h, block, sizeof block, &done) != dos_error::none) return 2;
    written += done;
    if (done < sizeof block) break;
    if (written > (1 << 20)) return 3;  // never full
  }
  if (dos_close(h) != dos_error::none) return 4;
  struct stat st;
  if (stat((dir + "/FULL.BIN").c_str(), &st)) return 5;
  // What DOS reported written is on disk, nothing more, nothing less.
  if (uint32_t(st.st_size) != written) return 6;
  if (written == 0 || written > 64 * 1024) return 7;
  return 0;
}

TEST_F(HostIo, FullDiskIsAShortWriteOfTheCallThatMeetsIt) {
  int status = on_tiny_disk(dir, fill_tiny_disk);
  if (status < 0) GTEST_SKIP() << "no tmpfs can be mounted here";
  EXPECT_EQ(status, 0);
}

// Host bytes a file holds, its reservation included.
uint64_t held(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) ? ~uint64_t{0} : uint64_t(st.st_blocks) * 512;
}

// A file being written is reserved a step as large as itself, not a fixed
// stretch ahead (the step scripts are a few hundred bytes), and what is
// left over goes back at the close.
TEST_F(HostIo, AFileBeingWrittenHoldsAboutItsOwnSize) {
  for (size_t size : {size_t{181}, size_t{305}, size_t{4096}, size_t{40000}}) {
    SCOPED_TRACE(size);
    uint16_t h;
    ASSERT_EQ(dos_create("C:\\STEP.BAT", attributes_none, &h), dos_error::none);
    std::string bytes(size, 'x');
    for (size_t at = 0; at < size; at += 512) write(h, bytes.substr(at, 512));
    EXPECT_LE(held(host("STEP.BAT")), 2 * size + 8192);
    ASSERT_EQ(dos_close(h), dos_error::none);
    EXPECT_LE(held(host("STEP.BAT")), size + 4096);
    EXPECT_EQ(read_file(host("STEP.BAT")), bytes);
  }
}

// On tmpfs a reservation would be memory zeroed only to be written over:
// while the file system has plenty free, none is made, and the bytes stay
// in the buffer until it is written out.
int write_without_reserving(const std::string& dir) {
  emu::reset();
  emu::set_drive('C', dir);
  uint16_t h, done;
  if (dos_create("C:\\STEP.BAT", attributes_none, &h) != dos_error::none) return 1;
  static char line[305];
  if (dos_write(h, line, sizeof line, &done) != dos_error::none || done != sizeof line) return 2;
  if (held(dir + "/STEP.BAT") != 0) return 3;
  if (dos_close(h) != dos_error::none) return 4;
  if (held(dir + "/STEP.BAT") != 4096) return 5;
  return 0;
}

TEST_F(HostIo, OnTmpfsNothingIsReservedWhileItHasPlentyFree) {
  int status = on_tiny_disk(dir, write_without_reserving);
  if (status < 0) GTEST_SKIP() << "no tmpfs can be mounted here";
  EXPECT_EQ(status, 0);
}

// A host that refuses the buffered bytes only when they are written out
// (here a file size limit): some DOS call, the close at the latest, says so.
int write_past_a_size_limit(const std::string& dir) {
  signal(SIGXFSZ, SIG_IGN);
  // Below one buffer of the emulated DOS, so the refusal comes at write-out.
  struct rlimit limit = {30 * 1000, 30 * 1000};
  if (setrlimit(RLIMIT_FSIZE, &limit)) return 99;
  emu::reset();
  emu::set_drive('C', dir);
  uint16_t h, done;
  if (dos_create("C:\\LIMIT.BIN", attributes_none, &h) != dos_error::none) return 1;
  static char block[4096];
  uint32_t accepted = 0;
  bool refused = false;  // a later write told of the loss
  for (int i = 0; i < 10; ++i) {
    if (dos_write(h, block, sizeof block, &done) != dos_error::none) {
      refused = true;
      break;
    }
    accepted += done;
    if (done < sizeof block) break;
  }
  dos_error closed = dos_close(h);
  struct stat st;
  if (stat((dir + "/LIMIT.BIN").c_str(), &st)) return 2;
  if (accepted > uint32_t(st.st_size) && closed == dos_error::none && !refused)
    return 3;  // lost unreported
  return 0;
}

TEST_F(HostIo, AHostRefusalAtWriteOutIsReportedByTheClose) {
  pid_t pid = fork();
  if (pid == 0) _exit(write_past_a_size_limit(dir));
  int status;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
