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

// Borrowed, not copied: the attached door must stay alive while calls can still be made. While
// this is null, strike lets every call go ahead and after only hands back the result.
const bench_door* g_bench = nullptr;

// Errno values are positive, so one int can carry all three answers: 0, -1 or the errno to fail
// with.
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

// O_TMPFILE contains the O_DIRECTORY bit, so the whole mask is compared; testing for any shared
// bit would count a plain directory open as a create.
bool creates(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

// A call the bench may fail, with its own errno (fallback where it only
// means a full disk), before the host makes it.
template <class Call>
auto through(const event& e, int fallback, Call call) -> decltype(call()) {
  // A struck call never reaches the host, and the bench's after is not told of it. A cut_short
  // answer has no meaning here, so it becomes the fallback errno.
  if (int s = strike(e, false)) {
    errno = s > 0 ? s : fallback;
    return -1;
  }
  return after(e, call());
}

// A call that writes count bytes: the bench may fail it, or let only part
// of them through.
template <class Call>
ssize_t writing(const event& e, size_t count, Call call) {
  int s = strike(e, true);
  if (s > 0) {
    errno = s;
    return -1;
  }
  // A cut write still goes to the host with half its bytes, 4096 becoming 2048, and after sees
  // what that shorter call returned. A count of 1 becomes 0.
  return after(e, call(s == cut_short ? part(count) : count));
}

event on_two_names(kind k, int from_dir, const char* from, int to_dir, const char* to,
                   int flags = 0) {
  event e = on_name(k, from_dir, from, flags);
  e.dir2 = to_dir;
  e.name2 = to;
  return e;
}

}  // namespace

int open_at(int dir, const char* name, int flags, mode_t mode) {
  // An open that creates nothing goes straight to the host, unseen by the bench.
  if (!creates(flags)) return openat(dir, name, flags, mode);
  return through(on_name(kind::create, dir, name, flags), ENOSPC,
                 [&] { return openat(dir, name, flags, mode); });
}

int make_directory(int dir, const char* name, mode_t mode) {
  // Shares kind::create with open_at; O_DIRECTORY goes only into the event, as mkdirat takes no
  // flags.
  return through(on_name(kind::create, dir, name, O_DIRECTORY), ENOSPC,
                 [&] { return mkdirat(dir, name, mode); });
}

ssize_t write_at(int fd, const void* bytes, size_t count, off_t at) {
  return writing(on_fd(kind::write, fd), count, [&](size_t n) { return pwrite(fd, bytes, n, at); });
}

ssize_t write_on(int fd, const void* bytes, size_t count) {
  return writing(on_fd(kind::write, fd), count, [&](size_t n) { return write(fd, bytes, n); });
}

int allocate(int fd, int mode, off_t at, off_t length) {
  return through(on_fd(kind::fallocate, fd), ENOSPC,
                 [&] { return fallocate(fd, mode, at, length); });
}

// The event names only dst, the file that changes; src is merely read.
int clone_file(int dst, int src) {
  return through(on_fd(kind::clone, dst), ENOSPC, [&] { return ioctl(dst, FICLONE, src); });
}

ssize_t copy_range(int src, loff_t* in, int dst, loff_t* out, size_t count) {
  return writing(on_fd(kind::copy_file_range, dst), count,
                 [&](size_t n) { return copy_file_range(src, in, dst, out, n, 0); });
}

ssize_t send_file(int dst, int src, off_t* in, size_t count) {
  return writing(on_fd(kind::sendfile, dst), count,
                 [&](size_t n) { return sendfile(dst, src, in, n); });
}

int sync_range(int fd, off_t at, off_t count, unsigned flags) {
  return through(on_fd(kind::sync_file_range, fd), EIO,
                 [&] { return sync_file_range(fd, at, count, flags); });
}

int sync_data(int fd) {
  return through(on_fd(kind::fdatasync, fd), EIO, [&] { return fdatasync(fd); });
}

int sync_all(int fd) {
  return through(on_fd(kind::fsync, fd), EIO, [&] { return fsync(fd); });
}

int cut(int fd, off_t length) {
  return through(on_fd(kind::truncate, fd), ENOSPC, [&] { return ftruncate(fd, length); });
}

int link_at(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  return through(on_two_names(kind::link, from_dir, from, to_dir, to, flags), ENOSPC,
                 [&] { return linkat(from_dir, from, to_dir, to, flags); });
}

int rename_at(int from_dir, const char* from, int to_dir, const char* to) {
  return through(on_two_names(kind::rename, from_dir, from, to_dir, to), ENOSPC,
                 [&] { return renameat(from_dir, from, to_dir, to); });
}

int unlink_at(int dir, const char* name, int flags) {
  return through(on_name(kind::unlink, dir, name, flags), EIO,
                 [&] { return unlinkat(dir, name, flags); });
}

// A count of 0 succeeds without a call. On failure the bytes already written stay in the file, and
// the caller is not told how many.
bool write_whole(int fd, const void* bytes, size_t count, off_t at) {
  const char* p = static_cast<const char*>(bytes);
  while (count > 0) {
    ssize_t w = at < 0 ? write_on(fd, p, count) : write_at(fd, p, count, at);
    // An interrupted call wrote nothing, so the same bytes are tried again from the same place.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A return of 0 sets no errno, so one is supplied. If the bench cuts every call, 8 bytes go
      // as 4, 2 and 1, then 0 ends the loop here.
      if (w == 0) errno = ENOSPC;
      return false;
    }
    p += w;
    count -= size_t(w);
    // After 4 of 10 bytes at offset 100, the next call writes 6 at 104. A negative at stays as it
    // is, since write moves the file's own position.
    if (at >= 0) at += w;
  }
  return true;
}

// Replaces any earlier door; null detaches it.
void attach_bench(const bench_door* door) { g_bench = door; }

void clear_machine_faults() {
  if (g_bench) g_bench->clear_machine();
}

}  // namespace host_calls
