// Host I/O under the emulated DOS: open files on one host file share one
// large buffer, so a DOS call of a few hundred bytes is a copy and
// different handles on one file always agree.  Space for what the buffer
// holds is reserved on the host as it fills, so a full disk is met by the
// very write that fills it.  Also the host's errors and refusals in DOS's
// terms.
#include "platform/emu/host_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/emu/host_program.h"
#include "platform/host_calls.h"

namespace emu::detail {

call_cause g_call_cause;

void note_call_host(const std::string& dir, const std::string& last, const std::string& host) {
  static std::string held;
  if (!host.empty())
    held = host;
  else if (!dir.empty())
    held = dir == "/" ? "/" + last : dir + "/" + last;
  else
    return;
  g_call_cause.host = held.c_str();
}

namespace {

// Disk space is reserved ahead of the writes in steps as large as the file
// so far, at most this, so that a file never holds much more reserved than
// it will be.
constexpr uint64_t kReserve = uint64_t{4} * 1024 * 1024;
constexpr uint64_t kPage = 4096;

constexpr uint64_t whole_pages(uint64_t n) { return (n + kPage - 1) / kPage * kPage; }

// Never destroyed: what is open at the process's end stays reachable.
std::vector<host_file*>& g_host_files = *new std::vector<host_file*>;

bool reserve_to(host_file* h, uint64_t end) {
  if (end <= h->reserved) return true;
  uint64_t from = std::max(h->reserved, h->allocated);
  if (end <= from ||
      ::host_calls::allocate(h->wr, FALLOC_FL_KEEP_SIZE, off_t(from), off_t(end - from)) == 0) {
    h->reserved = end;
    h->allocated = std::max(h->allocated, end);
    return true;
  }
  if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL || errno == ENODEV) {
    h->can_reserve = false;
    return true;
  }
  g_call_cause.host_error = errno_now();
  return false;
}

// On tmpfs a reservation allocates and zeroes the memory that the write
// fills anyway.  There, while the file system reports four times the step
// free (what the buffer holds written out first, so that the report counts
// it), the report stands in for the reservation; nearer full, the space is
// reserved as elsewhere, and the write that fills it is short.
bool enough_free(host_file* h, uint64_t end) {
  if (h->counts_free < 0) h->counts_free = on_file_system(h->wr, {0x01021994}) ? 1 : 0;
  if (!h->counts_free || flush(h) != host_errno::none) return false;
  struct statfs fs;
  if (fstatfs(h->wr, &fs)) return false;
  uint64_t free_bytes = uint64_t(fs.f_bavail) * uint64_t(fs.f_bsize);
  if ((end - h->reserved) * 4 > free_bytes) return false;
  h->reserved = end;
  return true;
}

// How far the file can grow towards `end`: reserved ahead in a step as
// large as the file, and on a full disk the last 4 KiB step that still fits.
uint64_t reachable(host_file* h, uint64_t end) {
  if (!h->can_reserve || end <= h->reserved) return end;
  uint64_t ahead = whole_pages(end + std::min(std::max(end, kPage), kReserve));
  if (enough_free(h, ahead)) return end;
  if (reserve_to(h, ahead) || reserve_to(h, end)) return end;
  uint64_t lo = h->reserved;
  uint64_t hi = end;
  while (hi - lo > kPage) {
    uint64_t mid = (lo + (hi - lo) / 2) & ~(kPage - 1);
    if (mid <= lo) break;
    if (reserve_to(h, mid))
      lo = mid;
    else
      hi = mid;
  }
  return lo;
}

// What fallocate took past the file's last page goes back.  A hole punched
// past the end is no hole (ext4 leaves the blocks), a cut to the same
// length frees them.
void give_back_reserve(host_file* h) {
  // Where the cut fails the blocks stay held: space lost, no byte.
  bool cut = h->wr >= 0 && h->allocated > whole_pages(h->size) &&
             ::host_calls::cut(h->wr, off_t(h->size)) == 0;
  (void)cut;
  h->reserved = h->allocated = h->size;
}

}  // namespace

void put_in_window(host_file* h, size_t off, const void* bytes, size_t count) {
  std::memcpy(h->buf + off, bytes, count);
  if (h->dirty_lo == h->dirty_hi) {
    h->dirty_lo = off;
    h->dirty_hi = off + count;
  } else {
    h->dirty_lo = std::min(h->dirty_lo, off);
    h->dirty_hi = std::max(h->dirty_hi, off + count);
  }
  h->len = std::max(h->len, off + count);
}

host_errno flush(host_file* h) {
  size_t lo = h->dirty_lo;
  size_t hi = h->dirty_hi;
  h->dirty_lo = h->dirty_hi = 0;
  while (lo < hi) {
    ssize_t n = ::host_calls::write_at(h->wr, h->buf + lo, hi - lo, off_t(h->win + lo));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      h->pending = n < 0 ? errno_now() : host_error(ENOSPC);
      // What the host holds now is the truth; the lost bytes are told later.
      struct stat st;
      if (fstat(h->wr, &st) == 0) h->size = uint64_t(st.st_size);
      h->len = 0;
      return h->pending;
    }
    lo += size_t(n);
  }
  return host_errno::none;
}

host_file* find_host_file(dev_t dev, ino_t ino) {
  for (host_file* h : g_host_files)
    if (h->dev == dev && h->ino == ino) return h;
  return nullptr;
}

static bool ensure_buffer(host_file* h) {
  if (!h->buf) h->buf = static_cast<uint8_t*>(::operator new(kBlock, std::nothrow));
  return h->buf != nullptr;
}

// Takes over an open descriptor; the host file keeps what it needs.
host_file* attach(int fd, uint8_t access, const struct stat& st) {
  host_file* h = find_host_file(st.st_dev, st.st_ino);
  if (!h) {
    h = new host_file;
    h->dev = st.st_dev;
    h->ino = st.st_ino;
    h->size = uint64_t(st.st_size);
    h->reserved = h->allocated = h->size;
    g_host_files.push_back(h);
  }
  bool reads = access != 1;
  bool writes = access != 0;
  bool fd_used = false;
  if (reads && h->rd < 0) {
    h->rd = fd;
    fd_used = true;
  }
  if (writes && h->wr < 0) {
    h->wr = fd;
    fd_used = true;
  }
  if (!fd_used) close(fd);
  ++h->refs;
  return h;
}

host_errno detach(host_file* h) {
  host_errno err = host_errno::none;
  if (--h->refs > 0) return err;
  if (h->wr >= 0) {
    err = flush(h);
    give_back_reserve(h);
  }
  if (h->rd >= 0) close(h->rd);
  if (h->wr >= 0 && h->wr != h->rd) close(h->wr);
  ::operator delete(h->buf);
  g_host_files.erase(std::find(g_host_files.begin(), g_host_files.end(), h));
  delete h;
  return err;
}

// A host error met while writing: a full disk is a short write, not an error.
dos_error write_error(host_errno e) {
  g_call_cause.host_error = e;
  if (no_room(e)) return dos_error::none;
  if (e == host_error(EACCES) || e == host_error(EPERM) || e == host_error(EROFS))
    return dos_error::access_denied;
  return dos_error::write_fault;
}

namespace {

// A write of no bytes: the file ends at pos.  A DOS error or 0.
dos_error cut_at(host_file* h, uint64_t pos) {
  if (host_errno e = flush(h); e != host_errno::none) {
    h->pending = host_errno::none;
    return write_error(e);
  }
  if (::host_calls::cut(h->wr, off_t(pos))) return write_error(errno_now());
  h->size = pos;
  if (h->reserved > h->size) h->reserved = h->size;
  if (h->allocated > h->size) h->allocated = h->size;
  if (h->win + h->len > pos) h->len = pos > h->win ? size_t(pos - h->win) : 0;
  return dos_error::none;
}

// The window moved to start at pos, what it holds written out first.
host_errno move_window(host_file* h, uint64_t pos) {
  host_errno e = flush(h);
  if (e != host_errno::none) {
    h->pending = host_errno::none;
    return e;
  }
  h->win = pos;
  h->len = 0;
  return e;
}

// The window read afresh from pos: none or the DOS error; *got is 0 at the
// host file's end.
dos_error read_window(host_file* h, uint64_t pos, size_t* got) {
  flush(h);  // a refusal stays pending for the writer
  if (!ensure_buffer(h)) return dos_error::not_enough_memory;
  h->win = pos;
  h->len = 0;
  ssize_t r;
  do r = pread(h->rd, h->buf, kBlock, off_t(h->win));
  while (r < 0 && errno == EINTR);
  if (r < 0)
    return errno == EACCES || errno == EPERM ? dos_error::access_denied : dos_error::read_fault;
  h->len = *got = size_t(r);
  return dos_error::none;
}

}  // namespace

dos_error buffered_write(host_file* h, uint64_t* pos, bool* written, const uint8_t* p, uint32_t n,
                         uint32_t* done) {
  *done = 0;
  if (h->pending != host_errno::none) {
    host_errno e = h->pending;
    h->pending = host_errno::none;
    return write_error(e);
  }
  *written = true;
  if (n == 0) return cut_at(h, *pos);
  if (!ensure_buffer(h)) return dos_error::not_enough_memory;
  uint64_t end = *pos + n;
  uint64_t reach = reachable(h, end);
  if (h->pending != host_errno::none) {
    // Buffered bytes the host refused while the space was looked at.
    host_errno e = h->pending;
    h->pending = host_errno::none;
    return write_error(e);
  }
  if (reach < end) n = reach > *pos ? uint32_t(reach - *pos) : 0;
  while (n) {
    if (!(h->win <= *pos && *pos <= h->win + h->len && *pos < h->win + kBlock)) {
      host_errno e = move_window(h, *pos);
      if (e != host_errno::none) return *done ? dos_error::none : write_error(e);
    }
    size_t off = size_t(*pos - h->win);
    size_t c = std::min<size_t>(n, kBlock - off);
    put_in_window(h, off, p, c);
    *pos += c;
    h->size = std::max(h->size, *pos);
    p += c;
    n -= uint32_t(c);
    *done += uint32_t(c);
  }
  return dos_error::none;
}

dos_error buffered_read(host_file* h, uint64_t* pos, uint8_t* p, uint32_t n, uint32_t* done) {
  *done = 0;
  while (n && *pos < h->size) {
    if (!(h->win <= *pos && *pos < h->win + h->len)) {
      size_t got = 0;
      if (dos_error e = read_window(h, *pos, &got); e != dos_error::none)
        return *done ? dos_error::none : e;
      if (got == 0) break;
    }
    size_t off = size_t(*pos - h->win);
    size_t c = std::min<uint64_t>({uint64_t(n), uint64_t(h->len - off), h->size - *pos});
    std::memcpy(p, h->buf + off, c);
    *pos += c;
    p += c;
    n -= uint32_t(c);
    *done += uint32_t(c);
  }
  return dos_error::none;
}

host_errno truncate_host_file(host_file* h) {
  flush(h);
  h->pending = host_errno::none;
  if (::host_calls::cut(h->wr, 0)) return errno_now();
  h->size = 0;
  h->len = 0;
  h->reserved = h->allocated = 0;
  return host_errno::none;
}

bool read_only(const struct stat& st) { return !(st.st_mode & S_IWUSR); }

bool on_file_system(int fd, std::initializer_list<unsigned long> types) {
#ifdef __linux__
  struct statfs fs;
  if (fstatfs(fd, &fs)) return false;
  return std::find(types.begin(), types.end(), static_cast<unsigned long>(fs.f_type)) !=
         types.end();
#else
  (void)fd;
  (void)types;
  return false;
#endif
}

bool pseudo_file(int fd) {
  return on_file_system(fd, {
                                0x9FA0,      // proc
                                0x62656572,  // sysfs
                                0x64626720,  // debugfs
                                0x74726163,  // tracefs
                                0x73636673,  // securityfs
                                0x0027E0EB,  // cgroup
                                0x63677270,  // cgroup2
                                0x62656570,  // configfs
                                0xDE5E81E4,  // efivarfs
                                0xCAFE4A11,  // bpf
                                0x6165676C,  // pstore
                                0xF97CFF8C,  // selinuxfs
                                0x42494E4D,  // binfmt_misc
                            });
}

bool pseudo_file(int fd, dev_t dev) {
  // A device's file system stays what it is while it is mounted.
  static dev_t last_dev = 0;
  static bool last_seen = false;
  static bool last_pseudo = false;
  if (!last_seen || dev != last_dev) {
    last_pseudo = pseudo_file(fd);
    last_dev = dev;
    last_seen = true;
  }
  return last_pseudo;
}

bool write_refused(const std::string& dir, const struct stat& lst, const struct stat& st) {
  if (S_ISLNK(lst.st_mode) && lst.st_uid != geteuid()) return true;
  if (st.st_uid == geteuid()) return false;
  // A work file that another user put there is theirs to change.
  if (is_work_directory(dir)) return true;
  struct stat dst;
  if (stat(dir.c_str(), &dst)) return false;
  return (dst.st_mode & S_ISVTX) && (dst.st_mode & S_IWOTH);
}

dos_error dos_error_of(host_errno e, dos_error missing) {
  g_call_cause.host_error = e;
  switch (errno_value(e)) {
    case ENOENT:
      return missing;
    case ENOTDIR:
    case ENAMETOOLONG:
      return dos_error::path_not_found;
    case EMFILE:
    case ENFILE:
      return dos_error::too_many_open_files;
    default:
      return dos_error::access_denied;  // EACCES, EPERM, EROFS, ELOOP (a refused link) and the rest
  }
}

host_errno sync_host_file(dev_t dev, ino_t ino) {
  host_file* h = find_host_file(dev, ino);
  if (!h) return host_errno::none;
  host_errno e = h->wr >= 0 ? flush(h) : host_errno::none;
  h->len = 0;
  struct stat st;
  if (fstat(h->rd >= 0 ? h->rd : h->wr, &st) == 0) {
    h->size = uint64_t(st.st_size);
    h->reserved = h->allocated = h->size;
  }
  return e;
}

}  // namespace emu::detail
