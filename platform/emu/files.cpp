// Handles, devices and the file functions of the emulated DOS.
//
// Each program has 20 handles that lead to open files; open files on one
// host file share one large buffer, so a DOS call of a few hundred bytes is
// a copy and different handles on one file always agree.  Space for what
// the buffer holds is reserved on the host as it fills, so a full disk is
// met by the very write that fills it.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <new>

#include "platform/emu/fs_internal.h"
#include "platform/emu/fs_state.h"
#include "platform/emu/machine.h"

namespace emu::fs {

namespace {

// A 16-bit DOS count is at most 65535 bytes, so once the window starts at the file position one
// buffer holds a whole call.
constexpr size_t kBlock = 64 * 1024;
// Disk space is reserved this far ahead of what is written.
constexpr size_t kReserve = 4 * 1024 * 1024;

// One exists for each device and inode pair in use, however many entries lead to it. It owns its
// descriptors and buffer, and refs counts disk entries, not handles. When the last entry goes,
// detach flushes, closes and frees it.
struct host_file {
  dev_t dev;
  ino_t ino;
  int rd = -1, wr = -1;  // descriptors that read and write it (may be one)
  int refs = 0;
  uint64_t size = 0;  // as DOS sees it, buffered bytes included
  uint8_t* buf = nullptr;
  uint64_t win = 0;  // the buffer holds bytes [win, win + len)
  size_t len = 0;
  // Offsets into buf, not into the file. Equal values mean nothing waits to be written. One range
  // covers all changed bytes, so clean bytes between two writes are written again with them.
  size_t dirty_lo = 0, dirty_hi = 0;
  uint64_t reserved = 0;  // host space is held up to here
  bool can_reserve = true;
  int pending = 0;  // errno of buffered bytes the host refused, not yet told
};

// The kinds capture and empty_in serve the emulated streams, host_in and host_out the process's
// own descriptors.
enum class kind { disk, device, capture, empty_in, host_in, host_out };

// An open file in the DOS sense, with its own position and access. Handles made by duplication or
// inherited by a child share one entry and so move one position; refs counts those handles.
struct entry {
  kind k;
  device_kind dev = no_device;
  int refs = 1;
  // 0 reads, 1 writes, 2 does both, as in the low bits of the 3Dh access byte.
  uint8_t access = 2;
  host_file* hf = nullptr;
  uint64_t pos = 0;
  uint16_t info = 0;
  bool written = false;
  int fd = -1;       // host_in, host_out: the process's own descriptor
  std::string line;  // CON in cooked mode, host_in: bytes read ahead
  size_t line_pos = 0;
};

// Never destroyed: what is open at the process's end stays reachable.
std::vector<entry*>& g_sft = *new std::vector<entry*>;
std::vector<host_file*>& g_host_files = *new std::vector<host_file*>;
// A deque: a program's DTA may point into its own entry, which must not move.
std::deque<process> g_procs;
std::string g_capture;
stream_kind g_out_kind = stream_kind::console;
stream_kind g_in_kind = stream_kind::console;
// While true, handles 0 to 2 lead to the process's own descriptors of the same numbers; set_stdout
// and set_stdin turn it off.
bool g_host_stdio = true;
uint16_t g_extended = 0;

// --------------------------------------------------------- host files

int flush(host_file* h) {
  size_t lo = h->dirty_lo, hi = h->dirty_hi;
  // The range is emptied before the bytes are written, so bytes the host refuses are dropped and
  // not tried again by the next flush.
  h->dirty_lo = h->dirty_hi = 0;
  while (lo < hi) {
    ssize_t n = pwrite(h->wr, h->buf + lo, hi - lo, off_t(h->win + lo));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing without an error is treated as a full disk, which also keeps
      // the loop from spinning.
      h->pending = n < 0 ? errno : ENOSPC;
      // What the host holds now is the truth; the lost bytes are told later.
      struct stat st;
      if (fstat(h->wr, &st) == 0) h->size = uint64_t(st.st_size);
      // The buffer no longer agrees with the host, so the next access must start a new window.
      h->len = 0;
      return h->pending;
    }
    lo += size_t(n);
  }
  return 0;
}

// False means that the host refused the space. A file system that cannot reserve at all counts as
// success and is not asked again, so there a full disk shows only when the buffer is flushed.
bool reserve_to(host_file* h, uint64_t end) {
  if (end <= h->reserved) return true;
  // KEEP_SIZE leaves the length of the host file alone, so other programs do not see the reserved
  // space as data.
  if (fallocate(h->wr, FALLOC_FL_KEEP_SIZE, off_t(h->reserved), off_t(end - h->reserved)) == 0) {
    h->reserved = end;
    return true;
  }
  if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL || errno == ENODEV) {
    h->can_reserve = false;
    return true;
  }
  return false;
}

// How far the file can grow towards `end`: reserved in whole blocks ahead,
// and on a full disk the last 4 KiB step that still fits.
uint64_t reachable(host_file* h, uint64_t end) {
  if (!h->can_reserve || end <= h->reserved) return end;
  // Rounds up to a multiple of 4 MiB: an end of 5,000,000 asks for 8,388,608, and later writes
  // below that need no host call.
  uint64_t ahead = (end + kReserve - 1) / kReserve * kReserve;
  if (reserve_to(h, ahead) || reserve_to(h, end)) return end;
  // A bisection in which lo is held and hi has been refused. Each success also raises h->reserved,
  // so the next try asks only for the bytes beyond it.
  uint64_t lo = h->reserved, hi = end;
  while (hi - lo > 4096) {
    uint64_t mid = (lo + (hi - lo) / 2) & ~uint64_t(4095);
    // Rounding down can land on lo: between 4096 and 10000 the middle is 7048, which becomes 4096.
    // Without this break the loop would repeat that step forever.
    if (mid <= lo) break;
    if (reserve_to(h, mid))
      lo = mid;
    else
      hi = mid;
  }
  return lo;
}

void give_back_reserve(host_file* h) {
  // Blocks reserved beyond the end would stay allocated to the file after it is closed, so they
  // are punched out. The size must be final by now.
  if (h->wr >= 0 && h->reserved > h->size)
    fallocate(h->wr, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(h->size),
              off_t(h->reserved - h->size));
  h->reserved = h->size;
}

host_file* find_host_file(dev_t dev, ino_t ino) {
  for (host_file* h : g_host_files)
    if (h->dev == dev && h->ino == ino) return h;
  return nullptr;
}

// The buffer is made at the first transfer, so files merely opened cost none. False means no
// memory, which callers report as DOS error 8.
bool ensure_buffer(host_file* h) {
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
    // Reservation starts at the present end, so overwriting existing bytes asks for no space.
    h->reserved = h->size;
    g_host_files.push_back(h);
  }
  bool reads = access != 1, writes = access != 0;
  bool kept = false;
  // A read-write descriptor can fill both places, which is why detach compares the two before
  // closing them.
  if (reads && h->rd < 0) {
    h->rd = fd;
    kept = true;
  }
  if (writes && h->wr < 0) {
    h->wr = fd;
    kept = true;
  }
  // Another entry already brought what is needed, so this descriptor is surplus. Callers must not
  // use fd after attach, for it may be closed here.
  if (!kept) close(fd);
  ++h->refs;
  return h;
}

int detach(host_file* h) {
  int err = 0;
  if (--h->refs > 0) return 0;
  if (h->wr >= 0) {
    // Flushing comes before the reserve is given back, since a refused flush changes the size that
    // marks where the reserve begins.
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
int write_error(int e) {
  // DOS reports a full disk as success with fewer bytes done than asked, so callers must compare
  // the counts.
  if (e == ENOSPC || e == EDQUOT || e == EFBIG) return 0;
  if (e == EACCES || e == EPERM || e == EROFS) return 5;
  return 29;  // write fault
}

int disk_write(entry* f, const uint8_t* p, uint32_t n, uint32_t* done) {
  host_file* h = f->hf;
  *done = 0;
  // Bytes accepted by an earlier call were lost when the buffer was flushed. This call reports
  // that once and writes nothing itself; when the cause was a full disk, it looks like a write of
  // zero bytes.
  if (h->pending) {
    int e = h->pending;
    h->pending = 0;
    return write_error(e);
  }
  f->written = true;
  // In DOS a write of no bytes sets the file's length to the current position, cutting or
  // extending it.
  if (n == 0) {
    // Buffered bytes go out first, or a later flush could write them back beyond the new end.
    if (int e = flush(h)) {
      h->pending = 0;
      return write_error(e);
    }
    if (ftruncate(h->wr, off_t(f->pos))) return write_error(errno);
    h->size = f->pos;
    if (h->reserved > h->size) h->reserved = h->size;
    // The window keeps only what lies before the new end. With win 1000 and len 500, a position of
    // 1200 leaves 200 bytes and one of 800 leaves none.
    if (h->win + h->len > f->pos) h->len = f->pos > h->win ? size_t(f->pos - h->win) : 0;
    return 0;
  }
  if (!ensure_buffer(h)) return 8;
  uint64_t end = f->pos + n;
  uint64_t reach = reachable(h, end);
  // The disk cannot hold it all, so the count is cut: at position 12000 with 600 bytes wanted and
  // a reach of 12288, 288 are written. At zero the loop is skipped and the caller sees success
  // with nothing done.
  if (reach < end) n = reach > f->pos ? uint32_t(reach - f->pos) : 0;
  while (n) {
    // A write may start inside the bytes held or exactly at their end, if room is left. Starting
    // further on would leave a gap of bytes never read, which a flush or a read would take for
    // file data.
    if (!(h->win <= f->pos && f->pos <= h->win + h->len && f->pos < h->win + kBlock)) {
      if (int e = flush(h)) {
        h->pending = 0;
        // Bytes already taken count as a short write; the error is returned only if there were
        // none.
        return *done ? 0 : write_error(e);
      }
      // Nothing is read in first. The new window is empty and holds just what is written, and a
      // read beyond that loads a window of its own.
      h->win = f->pos;
      h->len = 0;
    }
    size_t off = size_t(f->pos - h->win);
    size_t c = std::min<size_t>(n, kBlock - off);
    std::memcpy(h->buf + off, p, c);
    if (h->dirty_lo == h->dirty_hi) {
      h->dirty_lo = off;
      h->dirty_hi = off + c;
    } else {
      h->dirty_lo = std::min(h->dirty_lo, off);
      h->dirty_hi = std::max(h->dirty_hi, off + c);
    }
    // Overwriting inside the window must not shorten it, so len only grows here.
    h->len = std::max(h->len, off + c);
    f->pos += c;
    h->size = std::max(h->size, f->pos);
    p += c;
    n -= uint32_t(c);
    *done += uint32_t(c);
  }
  return 0;
}

int disk_read(entry* f, uint8_t* p, uint32_t n, uint32_t* done) {
  host_file* h = f->hf;
  *done = 0;
  while (n && f->pos < h->size) {
    // Stricter than the test in disk_write: a position at the end of the held bytes has nothing to
    // copy and needs a new window.
    if (!(h->win <= f->pos && f->pos < h->win + h->len)) {
      flush(h);  // a refusal stays pending for the writer
      if (!ensure_buffer(h)) return 8;
      h->win = f->pos;
      h->len = 0;
      ssize_t r;
      do r = pread(h->rd, h->buf, kBlock, off_t(h->win));
      while (r < 0 && errno == EINTR);
      // Bytes already copied make this a short read; otherwise the error is 5 for a refusal or 30,
      // read fault.
      if (r < 0) return *done ? 0 : (errno == EACCES || errno == EPERM ? 5 : 30);
      // The host file is shorter than the size kept here, so the read ends as at the end of the
      // file.
      if (r == 0) break;
      h->len = size_t(r);
    }
    size_t off = size_t(f->pos - h->win);
    size_t c = std::min<uint64_t>({uint64_t(n), uint64_t(h->len - off), h->size - f->pos});
    std::memcpy(p, h->buf + off, c);
    f->pos += c;
    p += c;
    n -= uint32_t(c);
    *done += uint32_t(c);
  }
  return 0;
}

// ------------------------------------------------------------ devices

uint16_t device_info(device_kind d) {
  // Each word has bit 7 set, which marks a device, and bit 5 clear, so devices start in cooked
  // mode.
  switch (d) {
    case dev_con:
      return 0x80D3;
    case dev_nul:
      return 0x80C4;
    case dev_prn:
      return 0xA0C0;
    default:
      return 0x80C0;
  }
}

entry* new_device(device_kind d) {
  entry* f = new entry;
  f->k = kind::device;
  f->dev = d;
  f->info = device_info(d);
  return f;
}

// CON in cooked mode reads a whole line with echo and editing, as DOS does.
void read_console_line(entry* f) {
  f->line.clear();
  f->line_pos = 0;
  for (;;) {
    int k = detail::read_key();
    // No more keys: what was typed stays in the line without a line end, and an empty line makes
    // the read return zero bytes.
    if (k < 0) break;
    if (k == 13) {
      f->line += "\r\n";
      detail::console_out(13);
      detail::console_out(10);
      return;
    }
    if (k == 8) {
      if (!f->line.empty()) {
        f->line.pop_back();
        // Step back, blank the character, step back again, so that it vanishes from the screen
        // too.
        detail::console_out(8);
        detail::console_out(' ');
        detail::console_out(8);
      }
      continue;
    }
    f->line += char(k);
    // Ctrl-Z does not end the line. Its byte stays in the text for the program to find and is
    // shown as two characters.
    if (k == 26) {
      detail::console_out('^');
      detail::console_out('Z');
    } else {
      detail::console_out(uint8_t(k));
    }
  }
}

int device_read(entry* f, uint8_t* p, uint32_t n, uint32_t* done) {
  *done = 0;
  // Other devices have no input, so a read succeeds with zero bytes, which a program takes as the
  // end of the file.
  if (f->dev != dev_con) return 0;
  // Raw mode takes keys one by one without echo or editing and waits for the full count unless the
  // keys run out.
  if (f->info & 0x20) {
    while (*done < n) {
      int k = detail::read_key();
      if (k < 0) break;
      p[(*done)++] = uint8_t(k);
    }
    return 0;
  }
  // A new line is read only when the last is used up. After DIR and Enter the line has 5 bytes; a
  // read of 3 gets DIR and the next read gets the CR and LF.
  if (f->line_pos >= f->line.size()) read_console_line(f);
  while (*done < n && f->line_pos < f->line.size()) p[(*done)++] = uint8_t(f->line[f->line_pos++]);
  return 0;
}

int entry_write(entry* f, const uint8_t* p, uint32_t n, uint32_t* done) {
  *done = 0;
  switch (f->k) {
    case kind::disk:
      return disk_write(f, p, n, done);
    case kind::device:
      // Output to devices other than CON is dropped but reported as fully written.
      if (f->dev == dev_con)
        for (uint32_t i = 0; i < n; ++i) detail::console_out(p[i]);
      *done = n;
      return 0;
    case kind::capture:
      g_capture.append(reinterpret_cast<const char*>(p), n);
      *done = n;
      return 0;
    case kind::empty_in:
      return 5;
    case kind::host_in:
      return 5;
    case kind::host_out:
      while (*done < n) {
        ssize_t w = write(f->fd, p + *done, n - *done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return *done || w == 0 ? 0 : write_error(errno);
        *done += uint32_t(w);
      }
      return 0;
  }
  return 5;
}

int entry_read(entry* f, uint8_t* p, uint32_t n, uint32_t* done) {
  *done = 0;
  switch (f->k) {
    case kind::disk:
      return disk_read(f, p, n, done);
    case kind::device:
      return device_read(f, p, n, done);
    case kind::host_in:
      while (*done < n) {
        // Up to 64 KiB is read ahead into the entry, so small DOS reads need few host calls. The
        // loop goes on until the count is met or input ends, so a pipe that delivers slowly does
        // not give a short read.
        if (f->line_pos >= f->line.size()) {
          char chunk[65536];
          ssize_t r = read(f->fd, chunk, sizeof chunk);
          if (r < 0 && errno == EINTR) continue;
          if (r <= 0) return *done || r == 0 ? 0 : 30;
          f->line.assign(chunk, size_t(r));
          f->line_pos = 0;
        }
        size_t c = std::min<size_t>(n - *done, f->line.size() - f->line_pos);
        std::memcpy(p + *done, f->line.data() + f->line_pos, c);
        f->line_pos += c;
        *done += uint32_t(c);
      }
      return 0;
    // The remaining kinds have no input and read as an empty file.
    default:
      return 0;
  }
}

int release(int16_t index) {
  entry* f = g_sft[size_t(index)];
  int err = 0;
  // Every close of a writable handle flushes, even when other handles keep the entry open, so the
  // program closing it hears of lost bytes.
  if (f->k == kind::disk && f->access != 0 && f->hf->wr >= 0) {
    int e = flush(f->hf);
    if (!e && f->hf->pending) e = f->hf->pending;
    f->hf->pending = 0;
    // A close has no byte count to fall short, so a full disk, which disk_write reports as
    // success, must be an error here.
    if (e) err = (e == ENOSPC || e == EDQUOT || e == EFBIG) ? 29 : write_error(e);
  }
  if (--f->refs > 0) return err;
  if (f->k == kind::disk) {
    int e = detach(f->hf);
    if (e && !err) err = 29;
  }
  delete f;
  g_sft[size_t(index)] = nullptr;
  return err;
}

// Handle tables store indexes into g_sft, so entries never move; a freed place stays null until it
// is used again.
int16_t add_entry(entry* f) {
  for (size_t i = 0; i < g_sft.size(); ++i)
    if (!g_sft[i]) {
      g_sft[i] = f;
      return int16_t(i);
    }
  g_sft.push_back(f);
  return int16_t(g_sft.size() - 1);
}

int free_slot() {
  process& p = current_process();
  // The lowest free handle is taken, as DOS does. Programs rely on this when they close a standard
  // handle and open a file in its place.
  for (int i = 0; i < 20; ++i)
    if (p.jft[i] < 0) return i;
  return -1;
}

entry* entry_of(uint16_t handle) {
  if (handle >= 20) return nullptr;
  int16_t i = current_process().jft[handle];
  return i < 0 ? nullptr : g_sft[size_t(i)];
}

// The caller must have checked free_slot first, since there is no test here for a full table. The
// open and create paths check before they touch the host, so a full table creates no file.
uint16_t install(entry* f) {
  int slot = free_slot();
  current_process().jft[slot] = add_entry(f);
  return uint16_t(slot);
}

entry* disk_entry(int fd, uint8_t access, const struct stat& st, char drive) {
  entry* f = new entry;
  f->k = kind::disk;
  f->access = access;
  f->hf = attach(fd, access, st);
  // The low bits hold the drive, A being 0, so a file on C: gets 0x0042. Bit 6 means not written
  // to, and device_info_call clears it in its answer once there was a write.
  f->info = uint16_t(0x0040 | (drive - 'A'));
  return f;
}

int open_resolved(const resolved& r, uint8_t access, bool truncate, uint16_t* handle) {
  if (r.is_dir) return 5;
  struct stat lst, st;
  if (lstat(r.host.c_str(), &lst)) return dos_error_of(errno);
  bool link = S_ISLNK(lst.st_mode);
  // A link that leads nowhere is an existing name without a file: creating over it is refused with
  // 5, opening it finds nothing and gives 2.
  if (stat(r.host.c_str(), &st)) return link ? (truncate ? 5 : 2) : dos_error_of(errno);
  if (!S_ISREG(st.st_mode)) return 5;
  if (access != 0 && (read_only(st) || write_refused(r.dir, lst, st))) return 5;
  int flags = (access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR) | O_CLOEXEC;
  // If the name was no link a moment ago, it must not have become one by now; the open then fails
  // with ELOOP, which becomes error 5.
  if (!link) flags |= O_NOFOLLOW;
  int fd = open(r.host.c_str(), flags);
  if (fd < 0) return dos_error_of(errno);
  // The name may lead elsewhere since the stat above, so type, identity and size are taken from
  // the open descriptor.
  struct stat now;
  if (fstat(fd, &now) || !S_ISREG(now.st_mode)) {
    close(fd);
    return 5;
  }
  entry* f = disk_entry(fd, access, now, r.drive);
  if (truncate) {
    host_file* h = f->hf;
    // This empties the dirty range, so old bytes cannot reappear after the cut. An error is
    // ignored because those bytes are about to go anyway.
    flush(h);
    h->pending = 0;
    if (ftruncate(h->wr, 0)) {
      int e = errno;
      // The entry is placed in the table only so that release can undo the open completely; no
      // handle ever leads to it.
      int16_t i = add_entry(f);
      release(i);
      return dos_error_of(e);
    }
    h->size = 0;
    h->len = 0;
    // Cutting the file to nothing also frees its blocks, so space must be reserved again from the
    // start.
    h->reserved = 0;
  }
  *handle = install(f);
  return 0;
}

void build_standard_handles();

}  // namespace

// ------------------------------------------------------------ shared

process& current_process() {
  // The first program's record is made on demand, so there is one even after close_all_entries.
  // Its DTA pointer is set only once the record has its final place.
  if (g_procs.empty()) {
    g_procs.emplace_back();
    process& p = g_procs.back();
    std::fill(std::begin(p.jft), std::end(p.jft), int16_t(-1));
    p.dta = p.default_dta;
  }
  return g_procs.back();
}

bool read_only(const struct stat& st) { return !(st.st_mode & S_IWUSR); }

// Refuses what mode bits alone might allow: links owned by another user, and another user's files
// in a sticky directory that all can write to, as /tmp usually is.
bool write_refused(const std::string& dir, const struct stat& lst, const struct stat& st) {
  if (S_ISLNK(lst.st_mode) && lst.st_uid != geteuid()) return true;
  if (st.st_uid == geteuid()) return false;
  struct stat dst;
  if (stat(dir.c_str(), &dst)) return false;
  return (dst.st_mode & S_ISVTX) && (dst.st_mode & S_IWOTH);
}

// What a missing name means depends on the call: create_file passes 3, since when creating a file
// only a missing directory can cause ENOENT.
int dos_error_of(int e, int missing) {
  switch (e) {
    case ENOENT:
      return missing;
    case ENOTDIR:
    case ENAMETOOLONG:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    default:
      return 5;  // EACCES, EPERM, EROFS, ELOOP (a refused link) and the rest
  }
}

void note_error(uint16_t code) { g_extended = code; }

// True means the call must end with *err; false lets it go ahead, which is also the outcome of a
// critical error answered with retry or ignore.
bool gate(uint8_t ah, uint8_t al, uint16_t* err) {
  fault f;
  if (!detail::take_fault(ah, al, &f)) return false;
  if (f.critical) {
    if (detail::logging()) log_dos(ah, al, 0, 0, 0, nullptr, 83, 0);
    uint8_t answer = detail::deliver_critical(f.critical_code, f.disk, f.device_attribute);
    if (answer == 2) dos_exit(0);
    if (answer == 3) {
      note_error(83);
      *err = 83;
      return true;
    }
    return false;  // retry or ignore: the call goes ahead
  }
  if (!f.dos_error) return false;
  *err = f.dos_error;
  note_error(f.extended_error ? f.extended_error : f.dos_error);
  return true;
}

void log_dos(uint8_t ah, uint8_t al, uint16_t bx, uint16_t cx, uint16_t dx, const char* name,
             uint16_t error, uint16_t result) {
  call c{0x21, ah, al, bx, cx, dx, name ? std::string(name) : std::string(), error, result};
  detail::log_call(c);
}

int open_file(const std::string& name, uint8_t access, uint16_t* handle) {
  // The upper bits ask for sharing and inheritance and are dropped: 0x42 opens as 2. Of what
  // remains, 3 to 7 are invalid and give error 12.
  access &= 7;
  if (access > 2) return 12;
  resolved r;
  if (int e = resolve(name, false, &r)) return e;
  if (free_slot() < 0) return 4;
  if (r.device) {
    entry* f = new_device(r.device);
    f->access = access;
    *handle = install(f);
    return 0;
  }
  if (r.virtual_z) return r.exists ? 5 : 2;
  if (!r.exists) return 2;
  return open_resolved(r, access, false, handle);
}

int create_file(const std::string& name, uint16_t* handle) {
  resolved r;
  if (int e = resolve(name, true, &r)) return e;
  if (r.wild) return 3;
  if (free_slot() < 0) return 4;
  if (r.device) {
    *handle = install(new_device(r.device));
    return 0;
  }
  if (r.virtual_z || r.last.empty()) return 5;
  if (r.exists) return open_resolved(r, 2, true, handle);
  std::string host = host_join(r.dir, r.last);
  // O_EXCL makes this fail if the name has appeared since it was resolved, so a file made
  // meanwhile is not overwritten.
  int fd = open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return dos_error_of(errno, 3);
  struct stat st;
  fstat(fd, &st);
  *handle = install(disk_entry(fd, 2, st, r.drive));
  return 0;
}

int close_file(uint16_t handle) {
  if (!entry_of(handle)) return 6;
  int16_t i = current_process().jft[handle];
  // The handle is freed even when release reports an error, so a failed close cannot be repeated.
  current_process().jft[handle] = -1;
  return release(i);
}

int read_file(uint16_t handle, void* buffer, uint32_t count, uint32_t* done) {
  *done = 0;
  entry* f = entry_of(handle);
  if (!f) return 6;
  if (f->access == 1) return 5;
  return entry_read(f, static_cast<uint8_t*>(buffer), count, done);
}

int write_file(uint16_t handle, const void* buffer, uint32_t count, uint32_t* done) {
  *done = 0;
  entry* f = entry_of(handle);
  if (!f) return 6;
  if (f->access == 0) return 5;
  return entry_write(f, static_cast<const uint8_t*>(buffer), count, done);
}

int delete_file(const std::string& name) {
  resolved r;
  if (int e = resolve(name, false, &r)) return e;
  if (r.device || r.virtual_z) return 5;
  if (!r.exists) return 2;
  if (r.is_dir) return 5;
  struct stat st;
  // The host lets a read-only file be unlinked if its directory is writable, but DOS refuses, so
  // the test is made here.
  if (stat(r.host.c_str(), &st) == 0 && read_only(st)) return 5;
  if (unlink(r.host.c_str())) return dos_error_of(errno);
  return 0;
}

int seek_end(uint16_t handle) {
  entry* f = entry_of(handle);
  if (!f) return 6;
  if (f->k == kind::disk) f->pos = f->hf->size;
  return 0;
}

int seek_to(uint16_t handle, uint64_t position) {
  entry* f = entry_of(handle);
  if (!f) return 6;
  // A position beyond the end is accepted. Reading there gives nothing, and a write of no bytes
  // extends the file to it.
  if (f->k == kind::disk) f->pos = position;
  return 0;
}

int duplicate_handle(uint16_t handle, uint16_t* copy) {
  entry* f = entry_of(handle);
  if (!f) return 6;
  int slot = free_slot();
  if (slot < 0) return 4;
  current_process().jft[slot] = current_process().jft[handle];
  ++f->refs;
  *copy = uint16_t(slot);
  return 0;
}

int force_handle(uint16_t handle, uint16_t to) {
  entry* f = entry_of(handle);
  if (!f || to >= 20) return 6;
  if (entry_of(to)) close_file(to);
  current_process().jft[to] = current_process().jft[handle];
  ++f->refs;
  return 0;
}

void begin_child() {
  process child = current_process();
  // The child's copied table leads to the same entries, so each handle counts as one more
  // reference and the parent's files outlive the child's closing.
  for (int16_t i : child.jft)
    if (i >= 0) ++g_sft[size_t(i)]->refs;
  // The copied pointer would still lead to the parent's DTA. The child's is set after the push,
  // when its record has its final address.
  child.dta = nullptr;
  g_procs.push_back(child);
  g_procs.back().dta = g_procs.back().default_dta;
}

void end_child() {
  // The first program's record is never removed here.
  if (g_procs.size() < 2) return;
  for (uint16_t h = 0; h < 20; ++h) close_file(h);
  g_procs.pop_back();
}

// Writes out what is buffered and then forgets it, so that later reads see what the host holds.
// The result is a host errno, not a DOS error.
int sync_host_file(dev_t dev, ino_t ino) {
  host_file* h = find_host_file(dev, ino);
  if (!h) return 0;
  int e = h->wr >= 0 ? flush(h) : 0;
  h->len = 0;
  struct stat st;
  if (fstat(h->rd >= 0 ? h->rd : h->wr, &st) == 0) {
    h->size = uint64_t(st.st_size);
    h->reserved = h->size;
  }
  return e;
}

namespace {

void close_all_entries() {
  // The tables are wiped first and each entry is then given a single reference, so one release
  // frees it however many handles shared it.
  for (process& p : g_procs)
    for (int16_t& i : p.jft) i = -1;
  for (size_t i = 0; i < g_sft.size(); ++i) {
    if (!g_sft[i]) continue;
    g_sft[i]->refs = 1;
    release(int16_t(i));
  }
  g_sft.clear();
  g_procs.clear();
}

bool is_dev_null(int fd) {
  struct stat a, b;
  // The device number is compared, so a null device opened under another name is recognised too.
  return fstat(fd, &a) == 0 && S_ISCHR(a.st_mode) && stat("/dev/null", &b) == 0 &&
         a.st_rdev == b.st_rdev;
}

// A standard handle that is no device: a file on the current drive to DOS.
entry* stream_entry(kind k, bool output) {
  entry* f = new entry;
  f->k = k;
  f->access = output ? 1 : 0;
  f->info = uint16_t(0x0040 | (g_current_drive - 'A'));
  return f;
}

entry* host_entry(int fd, bool output) {
  struct stat st;
  // A descriptor closed before the program started acts as NUL.
  if (fstat(fd, &st)) return new_device(dev_nul);
  if (isatty(fd)) return new_device(dev_con);
  if (is_dev_null(fd)) return new_device(dev_nul);
  entry* f = stream_entry(output ? kind::host_out : kind::host_in, output);
  // The descriptor stays the process's own: release closes only disk files, so closing the DOS
  // handle leaves it open.
  f->fd = fd;
  return f;
}

entry* emulated_entry(stream_kind k, bool output) {
  if (k == stream_kind::console) return new_device(dev_con);
  if (k == stream_kind::null_device) return new_device(dev_nul);
  return stream_entry(output ? kind::capture : kind::empty_in, output);
}

entry* standard_entry(uint16_t handle) {
  if (g_host_stdio) return host_entry(handle, handle != 0);
  return emulated_entry(handle == 0 ? g_in_kind : g_out_kind, handle != 0);
}

// Puts a fresh standard handle in place of whatever the handle was.
void replace_standard(uint16_t handle, entry* f) {
  if (entry_of(handle)) close_file(handle);
  current_process().jft[handle] = add_entry(f);
}

void build_standard_handles() {
  process& p = current_process();
  for (uint16_t h = 0; h < 20; ++h)
    if (p.jft[h] >= 0) close_file(h);
  replace_standard(0, standard_entry(0));
  replace_standard(1, standard_entry(1));
  // Host output and error streams may lead to different places, so here handle 2 gets an entry of
  // its own.
  if (g_host_stdio)
    replace_standard(2, standard_entry(2));
  else
    force_handle(1, 2);  // as DOS has them: handles 1 and 2 are one open device or file
  replace_standard(3, new_device(dev_aux));
  replace_standard(4, new_device(dev_prn));
}

void rebuild_output() {
  replace_standard(1, standard_entry(1));
  // Handle 2 still leads to the old entry and must be pointed at the new one.
  force_handle(1, 2);
}

}  // namespace
}  // namespace emu::fs

// ------------------------------------------------------------ emu.h

namespace emu {

using namespace emu::fs;

void set_stdout(stream_kind kind) {
  // Leaving host mode replaces all handles, not just the output, since handle 0 would otherwise
  // still read from the process.
  if (g_host_stdio) {
    g_host_stdio = false;
    build_standard_handles();
  }
  g_out_kind = kind;
  g_capture.clear();
  rebuild_output();
}

void set_stdin(stream_kind kind) {
  if (g_host_stdio) {
    g_host_stdio = false;
    build_standard_handles();
  }
  g_in_kind = kind;
  replace_standard(0, standard_entry(0));
}

std::string stdout_bytes() { return g_capture; }

void use_host_standard_handles() {
  g_host_stdio = true;
  build_standard_handles();
}

}  // namespace emu

// ------------------------------------------------------------ machine.h

namespace emu::detail {

using namespace emu::fs;

void write_standard_output(const uint8_t* bytes, uint16_t count) {
  entry* f = entry_of(1);
  uint32_t done;
  // With handle 1 closed the bytes are dropped, and a write error goes unreported.
  if (f) entry_write(f, bytes, count, &done);
}

int read_standard_input() {
  entry* f = entry_of(0);
  uint8_t b;
  uint32_t done = 0;
  // A closed handle, an error and the end of input all give -1, which no byte value from 0 to 255
  // can be confused with.
  if (!f || entry_read(f, &b, 1, &done) || done == 0) return -1;
  return b;
}

static bool is_console(uint16_t handle) {
  entry* f = entry_of(handle);
  return f && f->k == kind::device && f->dev == dev_con;
}

bool stdout_is_console() { return is_console(1); }
bool stdin_is_console() { return is_console(0); }

void reset_handles() { build_standard_handles(); }

void reset_files() {
  close_all_entries();
  reset_drives();
  reset_searches();
  g_host_stdio = false;
  g_out_kind = stream_kind::console;
  g_in_kind = stream_kind::console;
  g_capture.clear();
  g_extended = 0;
  build_standard_handles();
}

void close_program_handles() {
  // Closing a handle that is not open just returns 6, so no test is needed.
  for (uint16_t h = 0; h < 20; ++h) close_file(h);
}

bool lock_directory(const std::string& host_directory) {
  static std::vector<std::pair<dev_t, ino_t>> held;
  int fd = open(host_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st)) {
    close(fd);
    return false;
  }
  // An flock belongs to one opening of the directory, so locking it through a second descriptor
  // would wait forever on this same process. Directories already held are therefore found first.
  for (const auto& h : held)
    if (h.first == st.st_dev && h.second == st.st_ino) {
      close(fd);
      return true;
    }
  // Waits until any other holder lets go; a signal merely restarts the wait.
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      close(fd);
      return false;
    }
  }
  held.emplace_back(st.st_dev, st.st_ino);
  return true;  // fd stays open: the lock lasts as long as the process
}

}  // namespace emu::detail

// ------------------------------------------------------------ int 21h

using namespace emu;
using namespace emu::fs;

uint16_t dos_create(const char* name, uint16_t attributes, uint16_t* handle) {
  *handle = 0;
  uint16_t err = dos_call(0x3C, 0, [&] { return create_file(name, handle); });
  // The attributes are only logged; create_file does not receive them.
  if (detail::logging()) log_dos(0x3C, 0, 0, attributes, 0, name, err, err ? 0 : *handle);
  return err;
}

uint16_t dos_open(const char* name, uint8_t access, uint16_t* handle) {
  *handle = 0;
  uint16_t err = dos_call(0x3D, access, [&] { return open_file(name, access, handle); });
  if (detail::logging()) log_dos(0x3D, access, 0, 0, 0, name, err, err ? 0 : *handle);
  return err;
}

uint16_t dos_close(uint16_t handle) {
  uint16_t err = dos_call(0x3E, 0, [&] { return close_file(handle); });
  if (detail::logging()) log_dos(0x3E, 0, handle, 0, 0, nullptr, err, 0);
  return err;
}

uint16_t dos_read(uint16_t handle, void* buffer, uint16_t count, uint16_t* done) {
  *done = 0;
  uint16_t err = dos_call(0x3F, 0, [&] {
    uint32_t d = 0;
    int e = read_file(handle, buffer, count, &d);
    *done = uint16_t(d);
    return e;
  });
  if (detail::logging()) log_dos(0x3F, 0, handle, count, 0, nullptr, err, *done);
  return err;
}

uint16_t dos_write(uint16_t handle, const void* buffer, uint16_t count, uint16_t* done) {
  *done = 0;
  uint16_t err = dos_call(0x40, 0, [&] {
    int32_t budget = detail::short_write_budget();
    uint16_t n = count;
    // A negative budget means no limit. With 100 left, a write of 512 bytes is cut to 100 and the
    // program sees a short write.
    if (budget >= 0 && budget < int32_t(n)) n = uint16_t(budget);
    uint32_t d = 0;
    // A count cut to zero must not reach write_file, where zero bytes means truncate; the call
    // just succeeds with nothing written.
    int e = (count > 0 && n == 0) ? 0 : write_file(handle, buffer, n, &d);
    if (budget >= 0) detail::spend_short_write(uint16_t(d));
    *done = uint16_t(d);
    return e;
  });
  if (detail::logging()) log_dos(0x40, 0, handle, count, 0, nullptr, err, *done);
  return err;
}

uint16_t dos_delete(const char* name) {
  uint16_t err = dos_call(0x41, 0, [&] { return delete_file(name); });
  if (detail::logging()) log_dos(0x41, 0, 0, 0, 0, name, err, 0);
  return err;
}

static uint16_t device_info_call(uint16_t handle, uint16_t* info) {
  entry* f = entry_of(handle);
  if (!f) return 6;
  uint16_t v = f->info;
  if (f->k == kind::disk) v = f->written ? uint16_t(v & ~0x40) : v;
  *info = v;
  return 0;
}

uint16_t dos_get_device_info(uint16_t handle, uint16_t* info) {
  *info = 0;
  uint16_t err = dos_call(0x44, 0x00, [&] { return device_info_call(handle, info); });
  if (detail::logging()) log_dos(0x44, 0x00, handle, 0, *info, nullptr, err, *info);
  return err;
}

static uint16_t set_device_info_call(uint16_t handle, uint16_t info) {
  entry* f = entry_of(handle);
  if (!f) return 6;
  // Only devices can be changed, and the high byte must be zero; anything else is error 1, invalid
  // function.
  if (!(f->info & 0x80) || (info >> 8) != 0) return 1;
  // The high byte is kept and bit 7 forced on, so a device stays one. For CON, 0x80D3 with 0x00F3
  // gives 0x80F3, whose bit 5 switches device_read to raw mode.
  f->info = uint16_t((f->info & 0xFF00) | (info & 0xFF) | 0x80);
  return 0;
}

uint16_t dos_set_device_info(uint16_t handle, uint16_t info) {
  uint16_t err = dos_call(0x44, 0x01, [&] { return set_device_info_call(handle, info); });
  if (detail::logging()) log_dos(0x44, 0x01, handle, 0, info, nullptr, err, 0);
  return err;
}

uint16_t dos_extended_error() {
  uint16_t err;
  if (gate(0x59, 0, &err)) return err;
  // Reading the code does not clear it, and here it becomes the function's result rather than an
  // error of this call.
  uint16_t v = g_extended;
  if (detail::logging()) log_dos(0x59, 0, 0, 0, 0, nullptr, 0, v);
  return v;
}
