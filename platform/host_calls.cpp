// The table of the host's file calls, with its faults and its watcher.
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

struct armed {
  fault f;
  unsigned from;  // the count of its kind when it was armed
};

struct faults_of {
  std::vector<armed> faults;
  unsigned count[kinds] = {};
  bool full = false;  // a short write has filled the disk
};

// Never destroyed: a run may end the process from anywhere.
faults_of* const g_owners = new faults_of[2];
watcher g_watcher;

enum : int { go_ahead = 0, cut_short = -1 };

faults_of& of(owner by) { return g_owners[by == owner::machine ? 0 : 1]; }

int strike_one(faults_of& o, kind c, bool writes_bytes) {
  unsigned n = ++o.count[int(c)];
  if (o.full && writes_bytes) return ENOSPC;
  for (const armed& a : o.faults) {
    if (a.f.call != c) continue;
    unsigned nth = a.from + a.f.nth;
    if (n != nth && !(a.f.persistent && n > nth)) continue;
    if (a.f.short_write) {
      if (!writes_bytes) continue;
      o.full = true;
      return cut_short;
    }
    return a.f.error;
  }
  return go_ahead;
}

// What the armed faults and the watcher make of this call: go_ahead,
// cut_short, or an errno.
int strike(const event& e, bool writes_bytes) {
  int machine = strike_one(of(owner::machine), e.call, writes_bytes);
  int test = strike_one(of(owner::test), e.call, writes_bytes);
  int watched = g_watcher.before ? g_watcher.before(e) : go_ahead;
  if (machine > 0 || machine == cut_short) return machine;
  if (test != go_ahead) return test;
  return watched;
}

template <class Result>
Result after(const event& e, Result r) {
  if (g_watcher.after) g_watcher.after(e, long(r));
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

void arm(const fault& f, owner by) {
  faults_of& o = of(by);
  o.faults.push_back({f, o.count[int(f.call)]});
}

void clear(owner by) { of(by) = faults_of(); }

unsigned count(kind k, owner by) { return of(by).count[int(k)]; }

void watch(const watcher& w) { g_watcher = w; }

}  // namespace host_calls
