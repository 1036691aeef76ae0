// The table of the host's file calls, and the door of its test bench.
#include "platform/host_calls.h"

#include <errno.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <vector>

namespace host_calls {

namespace {

const bench_door* g_bench = nullptr;

enum : int { go_ahead = 0, cut_short = -1 };

// What the bench makes of this call: go_ahead, cut short (-1), or an
// errno.
int strike(const event& e, bool writes_bytes) {
  return g_bench ? g_bench->before(e, writes_bytes) : go_ahead;
}

template <class Result>
Result after(const event& e, Result r) {
  if (g_bench) g_bench->after(e, long(r));
  return r;
}

// Part of a write that a full disk cut short.
size_t part(size_t count) { return count / 2; }

event on_fd(kind k, int fd) {
  event e;
  e.call = k;
  e.fd = fd;
  return e;
}

event on_name(kind k, int dir, const char* name, int flags = 0) {
  event e;
  e.call = k;
  e.dir = dir;
  e.name = name;
  e.flags = flags;
  return e;
}

bool creates(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

}  // namespace

int open_at(int dir, const char* name, int flags, mode_t mode) {
  if (!creates(flags)) return openat(dir, name, flags, mode);
  event e = on_name(kind::create, dir, name, flags);
  if (int s = strike(e, false)) {
    errno = s > 0 ? s : ENOSPC;
    return -1;
  }
  return after(e, openat(dir, name, flags, mode));
}

int make_directory(int dir, const char* name, mode_t mode) {
  event e = on_name(kind::create, dir, name, O_DIRECTORY);
  if (int s = strike(e, false)) {
    errno = s > 0 ? s : ENOSPC;
    return -1;
  }
  return after(e, mkdirat(dir, name, mode));
}

ssize_t write_at(int fd, const void* bytes, size_t count, off_t at) {
  event e = on_fd(kind::write, fd);
  int s = strike(e, true);
  if (s > 0) {
    errno = s;
    return -1;
  }
  return after(e, pwrite(fd, bytes, s == cut_short ? part(count) : count, at));
}

ssize_t write_on(int fd, const void* bytes, size_t count) {
  event e = on_fd(kind::write, fd);
  int s = strike(e, true);
  if (s > 0) {
    errno = s;
    return -1;
  }
  return after(e, write(fd, bytes, s == cut_short ? part(count) : count));
}

int allocate(int fd, int mode, off_t at, off_t length) {
  event e = on_fd(kind::fallocate, fd);
  if (int s = strike(e, false)) {
    errno = s > 0 ? s : ENOSPC;
    return -1;
  }
  return after(e, fallocate(fd, mode, at, length));
}

int clone_file(int dst, int src) {
  event e = on_fd(kind::clone, dst);
  if (int s = strike(e, false)) {
    errno = s > 0 ? s : ENOSPC;
    return -1;
  }
  return after(e, ioctl(dst, FICLONE, src));
}

ssize_t copy_range(int src, loff_t* in, int dst, loff_t* out, size_t count) {
  event e = on_fd(kind::copy_file_range, dst);
  int s = strike(e, true);
  if (s > 0) {
    errno = s;
    return -1;
  }
  return after(e, copy_file_range(src, in, dst, out, s == cut_short ? part(count) : count, 0));
}

ssize_t send_file(int dst, int src, off_t* in, size_t count) {
  event e = on_fd(kind::sendfile, dst);
  int s = strike(e, true);
  if (s > 0) {
    errno = s;
    return -1;
  }
  return after(e, sendfile(dst, src, in, s == cut_short ? part(count) : count));
}

int sync_range(int fd, off_t at, off_t count, unsigned flags) {
  event e = on_fd(kind::sync_file_range, fd);
  if (int s = strike(e, false)) {
    errno = s > 0 ? s : EIO;
    return -1;
  }
  return after(e, sync_file_range(fd, at, count, flags));
}

int sync_data(int fd) {
  event e = on_fd(kind::fdatasync, fd);
  if (int s = strike(e, false)) {
    errno = s > 0 ? s : EIO;
    return -1;
  }
  return after(e, fdatasync(fd));
}

int sync_all(int fd) {
  event e = on_fd(kind::fsync, fd);
  if (int s = strike(e, false)) {
    errno = s > 0 ? s : EIO;
    return -1;
  }
  return after(e, fsync(fd));
}

int cut(int fd, off_t length) {
  event e = on_fd(kind::truncate, fd);
  if (int s = strike(e, false)) {
    errno = s > 0 ? s : ENOSPC;
    return -1;
  }
  return after(e, ftruncate(fd, length));
}

int link_at(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  event e = on_name(kind::link, from_dir, from, flags);
  e.dir2 = to_dir;
  e.name2 = to;
  if (int s = strike(e, false)) {
    errno = s > 0 ? s : ENOSPC;
    return -1;
  }
  return after(e, linkat(from_dir, from, to_dir, to, flags));
}

int rename_at(int from_dir, const char* from, int to_dir, const char* to) {
  event e = on_name(kind::rename, from_dir, from);
  e.dir2 = to_dir;
  e.name2 = to;
  if (int s = strike(e, false)) {
    errno = s > 0 ? s : ENOSPC;
    return -1;
  }
  return after(e, renameat(from_dir, from, to_dir, to));
}

int unlink_at(int dir, const char* name, int flags) {
  event e = on_name(kind::unlink, dir, name, flags);
  if (int s = strike(e, false)) {
    errno = s > 0 ? s : EIO;
    return -1;
  }
  return after(e, unlinkat(dir, name, flags));
}

bool write_whole(int fd, const void* bytes, size_t count, off_t at) {
  const char* p = static_cast<const char*>(bytes);
  while (count > 0) {
    ssize_t w = at < 0 ? write_on(fd, p, count) : write_at(fd, p, count, at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = ENOSPC;
      return false;
    }
    p += w;
    count -= size_t(w);
    if (at >= 0) at += w;
  }
  return true;
}

void attach_bench(const bench_door* door) { g_bench = door; }

void clear_machine_faults() {
  if (g_bench) g_bench->clear_machine();
}

}  // namespace host_calls
