// COPY's host calls under the host-fault hook.
#include "platform/emu/host_faults.h"

#include <errno.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <vector>

#include "platform/emu/emu.h"

namespace emu::detail {

namespace {

struct armed {
  host_fault f;
  unsigned from;  // the count of its kind when it was armed
};

struct host_fault_state {
  std::vector<armed> faults;
  unsigned count[host_call_kinds] = {};
  bool full = false;  // a short write has filled the disk
};

// Never destroyed: a run may end the process from anywhere.
host_fault_state& g = *new host_fault_state;

enum : int { go_ahead = 0, cut_short = -1 };

// What the armed faults make of this call: go_ahead, cut_short, or an errno.
int strike(host_call c, bool writes_bytes) {
  unsigned n = ++g.count[int(c)];
  if (g.full && writes_bytes) return ENOSPC;
  for (const armed& a : g.faults) {
    if (a.f.call != c) continue;
    unsigned nth = a.from + a.f.nth;
    if (n != nth && !(a.f.persistent && n > nth)) continue;
    if (a.f.short_write) {
      if (!writes_bytes) continue;
      g.full = true;
      return cut_short;
    }
    return a.f.error;
  }
  return go_ahead;
}

// Part of a write that a full disk cut short.
size_t part(size_t count) { return count / 2; }

}  // namespace

ssize_t copy_pwrite(int fd, const void* bytes, size_t count, off_t at) {
  int s = strike(host_call::write, true);
  if (s > 0) {
    errno = s;
    return -1;
  }
  return pwrite(fd, bytes, s == cut_short ? part(count) : count, at);
}

int copy_fallocate(int fd, int mode, off_t at, off_t length) {
  if (int e = strike(host_call::fallocate, false)) {
    errno = e;
    return -1;
  }
  return fallocate(fd, mode, at, length);
}

int copy_clone(int dst, int src) {
  if (int e = strike(host_call::clone, false)) {
    errno = e;
    return -1;
  }
  return ioctl(dst, FICLONE, src);
}

ssize_t copy_kernel_range(int src, loff_t* in, int dst, loff_t* out, size_t count) {
  int s = strike(host_call::copy_file_range, true);
  if (s > 0) {
    errno = s;
    return -1;
  }
  return copy_file_range(src, in, dst, out, s == cut_short ? part(count) : count, 0);
}

ssize_t copy_sendfile(int dst, int src, off_t* in, size_t count) {
  int s = strike(host_call::sendfile, true);
  if (s > 0) {
    errno = s;
    return -1;
  }
  return sendfile(dst, src, in, s == cut_short ? part(count) : count);
}

int copy_sync_file_range(int fd, off_t at, off_t count, unsigned flags) {
  if (int e = strike(host_call::sync_file_range, false)) {
    errno = e;
    return -1;
  }
  return sync_file_range(fd, at, count, flags);
}

int copy_fdatasync(int fd) {
  if (int e = strike(host_call::fdatasync, false)) {
    errno = e;
    return -1;
  }
  return fdatasync(fd);
}

int copy_linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  if (int e = strike(host_call::link, false)) {
    errno = e;
    return -1;
  }
  return linkat(from_dir, from, to_dir, to, flags);
}

int copy_renameat(int from_dir, const char* from, int to_dir, const char* to) {
  if (int e = strike(host_call::rename, false)) {
    errno = e;
    return -1;
  }
  return renameat(from_dir, from, to_dir, to);
}

int copy_fsync(int fd) {
  if (int e = strike(host_call::fsync, false)) {
    errno = e;
    return -1;
  }
  return fsync(fd);
}

void reset_host_faults() { clear_host_faults(); }

}  // namespace emu::detail

namespace emu {

void inject_host_fault(const host_fault& f) {
  detail::g.faults.push_back({f, detail::g.count[int(f.call)]});
}

void clear_host_faults() { detail::g = detail::host_fault_state(); }

unsigned host_calls(host_call c) { return detail::g.count[int(c)]; }

}  // namespace emu
