// The host's file calls that change what is on disk, made by the emulated
// PC and by korvelt alike through this one table: the data a file holds
// (write, reservation, clone, kernel copy, cut), its names (create, link,
// rename, unlink, directories) and what is made durable (the syncs).
// Through the test bench (platform/host_calls_bench.h) a test can fail any
// call of a kind in turn, or watch every call and stop the process at one
// as a power cut would, knowing from the syncs what had reached the disk.
// Without a test, each call is the host's own.
#ifndef KORVELT_PLATFORM_HOST_CALLS_H
#define KORVELT_PLATFORM_HOST_CALLS_H

#include <fcntl.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace host_calls {

enum class kind : uint8_t {
  write,            // pwrite or write
  fallocate,        // a reservation, or a hole punched back
  clone,            // FICLONE
  copy_file_range,  // the kernel's copy
  sendfile,
  sync_file_range,  // starts a writeback; makes nothing durable
  fdatasync,
  link,
  rename,
  fsync,     // of a file or a directory
  create,    // open with O_CREAT or O_TMPFILE, mkdir
  truncate,  // ftruncate
  unlink,    // of a file or a directory
};
constexpr int kinds = 13;

int open_at(int dir, const char* name, int flags, mode_t mode = 0);
int make_directory(int dir, const char* name, mode_t mode);
ssize_t write_at(int fd, const void* bytes, size_t count, off_t at);
ssize_t write_on(int fd, const void* bytes, size_t count);
int allocate(int fd, int mode, off_t at, off_t length);
int clone_file(int dst, int src);
ssize_t copy_range(int src, loff_t* in, int dst, loff_t* out, size_t count);
ssize_t send_file(int dst, int src, off_t* in, size_t count);
int sync_range(int fd, off_t at, off_t count, unsigned flags);
int sync_data(int fd);
int sync_all(int fd);
int cut(int fd, off_t length);
int link_at(int from_dir, const char* from, int to_dir, const char* to, int flags);
int rename_at(int from_dir, const char* from, int to_dir, const char* to);
int unlink_at(int dir, const char* name, int flags);

// All count bytes through write_at from offset at, or through write_on
// from the file's position when at is -1; false, errno set (ENOSPC where
// the host wrote nothing), if not all went.
bool write_whole(int fd, const void* bytes, size_t count, off_t at = -1);

// ------------------------------------------------------ the bench's door

// A call as the table sees it: the descriptor it works on (or the
// directory and name), a second directory and name for link and rename.
struct event {
  kind call;
  int fd = -1;
  int dir = AT_FDCWD;
  const char* name = nullptr;
  int dir2 = AT_FDCWD;
  const char* name2 = nullptr;
  int flags = 0;
};

// The test bench's part in the table (platform/host_calls_bench.h), which
// only tests link and which attaches itself: before a call, 0 to let it
// go ahead, -1 to cut a write short, or the errno it fails with; after
// it, its result; and the machine's faults cleared with the machine.
// korvelt never has it: each call is the host's own.
struct bench_door {
  int (*before)(const event& e, bool writes_bytes);
  void (*after)(const event& e, long result);
  void (*clear_machine)();
};
void attach_bench(const bench_door* door);
// A fresh machine's: its faults and counts cleared, where a bench is attached.
void clear_machine_faults();

}  // namespace host_calls

#endif
