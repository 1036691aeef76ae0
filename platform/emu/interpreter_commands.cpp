// The interpreter's COPY, DEL and ECHO.  COPY works on the host files
// under the drives' names, never leaving an existing destination cut short
// or torn.
#include <errno.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/emu/calls.h"
#include "platform/emu/handles.h"
#include "platform/emu/host_io.h"
#include "platform/emu/host_program.h"
#include "platform/emu/interpreter.h"
#include "platform/emu/listing.h"
#include "platform/emu/resolve.h"
#include "platform/emu/safe_copy.h"
#include "platform/emu/short_names.h"
#include "platform/emu/target_gate.h"
#include "platform/host_calls.h"

namespace emu::detail {

namespace {

void say_copied(unsigned n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%9u file(s) copied", n);
  interpreter::say(buf);
}

// The DOS form of the directory that r names, ending in a backslash.
std::string dos_dir_named(const resolved& r) {
  return dos_dir(r) + (r.last.empty() ? "" : r.last + "\\");
}

// ------------------------------------------------------------ copying

// unreserved: in place over a file with holes, on a file system that
// cannot reserve the blocks to fill them.
// several_links, symbolic_link: a destination in a shared work directory
// that a fresh file may not replace.
enum class copy_result {
  copied,
  onto_itself,
  access_denied,
  no_space,
  unreserved,
  failed,
  not_found,
  several_links,
  symbolic_link
};

// What COPY says when a fault failed one of its steps.
copy_result step_failure(dos_error error) {
  if (error == dos_error::file_not_found || error == dos_error::path_not_found)
    return copy_result::not_found;
  if (error == dos_error::access_denied) return copy_result::access_denied;
  return copy_result::failed;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The bytes an in-kernel copy moves a call, and after which the
// writeback of what it wrote is started.
constexpr uint64_t kernel_step = 8 << 20;

// Starts writing out [from, to) of dst when an fdatasync will follow, so
// that the disk works while the copy goes on and the sync waits less.
void start_writeback(int dst, bool durable, uint64_t from, uint64_t to) {
  if (durable && to > from)
    ::host_calls::sync_range(dst, off_t(from), off_t(to - from), SYNC_FILE_RANGE_WRITE);
}

// An in-kernel copy the kernel will not do here; the next way is tried.
bool kernel_refused(int e) {
  return e == EXDEV || e == EINVAL || e == ENOSYS || e == EOPNOTSUPP || e == EBADF;
}

// dst as a clone of src, sharing its blocks, where the file system can.
bool clone_file(int src, int dst) { return ::host_calls::clone_file(dst, src) == 0; }

// How a copy goes on from *pos: false on a host error; *pos stops short
// of size where this way is refused.
enum class moved { on, refused, failed };

// The kernel's steps of a copy, each step(at, count) moving up to count
// bytes at offset at.  A source shorter than it was ends the copy.
template <class Step>
moved move_by_kernel_steps(int dst, uint64_t* pos, uint64_t size, bool durable, Step step) {
  while (*pos < size) {
    ssize_t n = step(*pos, size_t(std::min(size - *pos, kernel_step)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kernel_refused(errno) ? moved::refused : moved::failed;
    if (n == 0) *pos = size;
    start_writeback(dst, durable, *pos, *pos + uint64_t(n));
    *pos += uint64_t(n);
  }
  return moved::on;
}

// copy_file_range: within a file system, and across where the kernel
// allows.
moved move_in_kernel(int src, int dst, uint64_t* pos, uint64_t size, bool durable) {
  return move_by_kernel_steps(dst, pos, size, durable, [&](uint64_t at, size_t count) {
    loff_t in = loff_t(at);
    loff_t out = loff_t(at);
    return ::host_calls::copy_range(src, &in, dst, &out, count);
  });
}

// sendfile, which goes across file systems; it writes at dst's offset.
moved move_by_sendfile(int src, int dst, uint64_t* pos, uint64_t size, bool durable) {
  if (lseek(dst, off_t(*pos), SEEK_SET) != off_t(*pos)) return moved::refused;
  return move_by_kernel_steps(dst, pos, size, durable, [&](uint64_t at, size_t count) {
    off_t in = off_t(at);
    return ::host_calls::send_file(dst, src, &in, count);
  });
}

// Bytes [*pos, size) of src into dst at the same offsets, through a
// buffer.
moved move_through_buffer(int src, int dst, uint64_t* pos, uint64_t size, bool durable) {
  std::unique_ptr<uint8_t[]> buf(new uint8_t[1 << 20]);
  while (*pos < size) {
    ssize_t r =
        pread(src, buf.get(), size_t(std::min<uint64_t>(size - *pos, 1 << 20)), off_t(*pos));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return moved::failed;
    if (r == 0) return moved::on;
    for (ssize_t done = 0; done < r;) {
      ssize_t w = ::host_calls::write_at(dst, buf.get() + done, size_t(r - done),
                                         off_t(*pos + uint64_t(done)));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return moved::failed;
      done += w;
    }
    start_writeback(dst, durable, *pos, *pos + uint64_t(r));
    *pos += uint64_t(r);
  }
  return moved::on;
}

// Moves `size` bytes from src to dst at offset 0, the fastest way the host
// allows: the kernel's copy, else sendfile, else through a buffer.
// `durable`: an fdatasync follows.  False on a host error.
bool move_bytes(int src, int dst, uint64_t size, bool durable) {
  uint64_t pos = 0;
  moved m = move_in_kernel(src, dst, &pos, size, durable);
  if (m == moved::refused) m = move_by_sendfile(src, dst, &pos, size, durable);
  if (m == moved::refused) m = move_through_buffer(src, dst, &pos, size, durable);
  return m == moved::on;
}

// Space for `size` bytes of the file behind fd (st) reserved with
// fallocate: yes, no (the disk is full; what the attempt took beyond the
// file's end given back), or unknown where the file system cannot reserve.
enum class reserved { yes, no, unknown };
reserved reserve(int fd, uint64_t size, const struct stat& st) {
  if (size == 0 || ::host_calls::allocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(size)) == 0)
    return reserved::yes;
  if (errno != ENOSPC && errno != EDQUOT && errno != EFBIG) return reserved::unknown;
  if (uint64_t(st.st_size) < size)
    ::host_calls::allocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, st.st_size,
                           off_t(size - uint64_t(st.st_size)));
  return reserved::no;
}

// On tmpfs a reservation allocates and zeroes the memory that the copy
// fills anyway: while the file system reports four times the size free,
// the report stands in for it (as for the program's own writes).
bool plenty_free_in_memory(int fd, uint64_t size) {
  if (!on_file_system(fd, {0x01021994})) return false;
  struct statvfs vfs;
  return fstatvfs(fd, &vfs) == 0 && uint64_t(vfs.f_bavail) * vfs.f_frsize / 4 >= size;
}

// Room for `size` bytes in the file behind fd: reserved with fallocate, or
// at least seen free on the file system.
bool room_for(int fd, uint64_t size, const struct stat& st) {
  if (plenty_free_in_memory(fd, size)) return true;
  reserved r = reserve(fd, size, st);
  if (r != reserved::unknown) return r == reserved::yes;
  struct statvfs vfs;
  if (fstatvfs(fd, &vfs)) return true;
  uint64_t held = uint64_t(st.st_blocks) * 512;
  uint64_t need = size > held ? size - held : 0;
  return uint64_t(vfs.f_bavail) * vfs.f_frsize >= need + (1 << 20);
}

// Whether writing `size` bytes over the file behind fd (st) from its start
// takes no block it does not have: every byte below its end is on disk, no
// hole, and size does not pass the end.
bool no_new_blocks(int fd, uint64_t size, const struct stat& st) {
  if (size > uint64_t(st.st_size)) return false;
  std::vector<uint8_t> buf(sizeof(struct fiemap) + 256 * sizeof(struct fiemap_extent));
  auto* map = reinterpret_cast<struct fiemap*>(buf.data());
  uint64_t covered = 0;
  while (covered < size) {
    std::memset(buf.data(), 0, buf.size());
    map->fm_start = covered;
    map->fm_length = size - covered;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = 256;
    if (ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
      // No extent map: the holes as lseek and the block count tell them.
      off_t hole = lseek(fd, 0, SEEK_HOLE);
      return hole >= off_t(size) && uint64_t(st.st_blocks) * 512 >= uint64_t(st.st_size);
    }
    if (map->fm_mapped_extents == 0) return false;
    for (uint32_t i = 0; i < map->fm_mapped_extents; ++i) {
      const struct fiemap_extent& e = map->fm_extents[i];
      // Data held only in memory still needs its blocks.
      if (e.fe_logical > covered || (e.fe_flags & FIEMAP_EXTENT_DELALLOC)) return false;
      covered = std::max<uint64_t>(covered, e.fe_logical + e.fe_length);
      if ((e.fe_flags & FIEMAP_EXTENT_LAST) && covered < size) return false;
    }
  }
  return true;
}

// Room for writing `size` bytes over an existing file in place: its
// blocks reserved; where the file system cannot reserve, only over a file
// that needs no new block.  A write cut short by a full disk would leave
// it half converted.
copy_result room_in_place(int fd, uint64_t size, const struct stat& st) {
  reserved r = reserve(fd, size, st);
  if (r == reserved::yes) return copy_result::copied;
  if (r != reserved::unknown) return copy_result::no_space;
  return no_new_blocks(fd, size, st) ? copy_result::copied : copy_result::unreserved;
}

// A step of COPY: the call it stands for passes the gate, marked as the
// interpreter's, and `work` does it there, so that the log tells what
// COPY did.
template <class Work>
dos_error copy_step(uint8_t ah, uint8_t al, const std::string& name, uint16_t cx, Work work) {
  call_record c;
  c.ah = ah;
  c.al = al;
  c.name = name;
  c.cx = cx;
  c.by_interpreter = true;
  return through_gate(c, work);
}

// The block that one 3Fh and 40h pair of COPY moves.
constexpr uint32_t copy_block = 0x8000;

// One file copied onto a DOS destination, never leaving an existing
// destination cut short, half-written or torn: the room is made sure of
// first; then the bytes go to a new file that takes the old one's place by
// a rename (the 56h step), or, where a rename would change the file's
// links, owner or attributes, in place, the file keeping its inode and the
// ending signals held off.
class file_copy {
 public:
  file_copy(const std::string& src_host, const std::string& src_name, const resolved& dst,
            const std::string& dst_name)
      : src_host_(src_host), src_name_(src_name), dst_(dst), dst_name_(dst_name) {}
  file_copy(const file_copy&) = delete;
  file_copy& operator=(const file_copy&) = delete;
  ~file_copy() { give_up(); }

  copy_result run() {
    if (onto_itself()) return copy_result::onto_itself;
    // The run's target that was not there when it began stays so.
    if (is_absent_target(dst_.dir, dst_.last)) return copy_result::not_found;
    if (step(0x3D, 0, src_name_, 0, [this] { return open_source(); }) ||
        step(dst_.exists ? 0x3D : 0x3C, dst_.exists ? 1 : 0, dst_name_, 0,
             [this] { return open_destination(); }))
      return outcome_;
    // A clone takes no room of its own: only a copy is made sure of room
    // first.  In place the room is made sure of before anything else.
    bool in_place = held_ != nullptr;
    bool quiet = !gate_watched && !view_dirty;
    bool cloned = quiet && !in_place && clone_file(src_, fd_);
    if (!cloned && !in_place && !room_for(fd_, size_, fd_st_)) {
      // No room for a new file beside it: written over, as DOS writes it,
      // since the converted file is never longer.
      if (!replacing_) return copy_result::no_space;
      write_in_place_instead();
      in_place = true;
    }
    if (!cloned && in_place) {
      copy_result room = prepare_in_place();
      if (room != copy_result::copied) return room;
    }
    if (!move_blocks(cloned)) {
      end_guarded(in_place_end::failed, error_);
      return outcome_;
    }
    if (in_place && grown_meanwhile()) return outcome_;
    if (step(0x3E, 0, std::string(), 0, [this] { return close_destination(); }) ||
        step(0x3E, 0, std::string(), 0, [this] { return close_source(); }))
      return outcome_;
    if (replacing_ && step(0x56, 0, dst_name_, 0, [this] { return take_place(); })) return outcome_;
    done_ = true;
    if (on_target_) {
      target_copy_record().done = true;
      target_copy_record().sync_error = sync_error_;
    }
    return copy_result::copied;
  }

 private:
  // A step whose work gives none or the DOS error it logs, having set
  // outcome_; a fault that fails the step decides outcome_ itself.
  template <class Work>
  bool step(uint8_t ah, uint8_t al, const std::string& name, uint16_t cx, Work work) {
    dos_error err = copy_step(ah, al, name, cx, [&](call_record&) { return work(); });
    if (err != dos_error::none && outcome_ == copy_result::copied) outcome_ = step_failure(err);
    return err != dos_error::none;
  }

  dos_error refuse(copy_result why, dos_error error) {
    outcome_ = why;
    return error;
  }

  // COPY names no file onto itself, before it opens anything.
  bool onto_itself() const {
    struct stat a;
    struct stat b;
    return dst_.exists && stat(src_host_.c_str(), &a) == 0 && stat(dst_.host.c_str(), &b) == 0 &&
           same_file(a, b);
  }

  dos_error open_source() {
    if (stat(src_host_.c_str(), &sst_) || !S_ISREG(sst_.st_mode))
      return refuse(copy_result::not_found, dos_error::file_not_found);
    sync_host_file(sst_.st_dev, sst_.st_ino);
    src_ = open(src_host_.c_str(), O_RDONLY | O_CLOEXEC);
    if (src_ < 0)
      return errno == ENOENT ? refuse(copy_result::not_found, dos_error::file_not_found)
                             : refuse(copy_result::access_denied, dos_error::access_denied);
    if (fstat(src_, &sst_) || target_replaced(src_host_, sst_))
      return refuse(copy_result::failed, dos_error::access_denied);
    size_ = uint64_t(sst_.st_size);
    return dos_error::none;
  }

  dos_error open_destination() { return dst_.exists ? open_existing() : create_new(); }

  dos_error open_existing() {
    struct stat lst;
    bool lstat_ok = lstat(dst_.host.c_str(), &lst) == 0;
    bool link = lstat_ok && S_ISLNK(lst.st_mode);
    if (stat(dst_.host.c_str(), &old_st_) || same_file(sst_, old_st_) ||
        !S_ISREG(old_st_.st_mode) || read_only(old_st_) ||
        (lstat_ok && write_refused(dst_.dir, lst, old_st_)))
      return refuse(copy_result::access_denied, dos_error::access_denied);
    // Where others may plant a work file, only a fresh file takes its place.
    shared_ =
        is_shared_work_directory(dst_.dir) && !holds_target_lock(old_st_.st_dev, old_st_.st_ino);
    if (shared_ && (link || old_st_.st_nlink != 1))
      return refuse(link ? copy_result::symbolic_link : copy_result::several_links,
                    dos_error::access_denied);
    old_ = open(dst_.host.c_str(), O_WRONLY | O_CLOEXEC | (link ? 0 : O_NOFOLLOW));
    if (old_ < 0) return refuse(copy_result::access_denied, dos_error::access_denied);
    sync_host_file(old_st_.st_dev, old_st_.st_ino);
    synced_ = true;
    // Bytes added to the target since the program read it would be lost,
    // and another file in its place is not the target.
    if (fstat(old_, &old_st_) || target_replaced(dst_.host, old_st_) ||
        !unchanged_since_opened(dst_.host, old_st_))
      return refuse(copy_result::access_denied, dos_error::access_denied);
    on_target_ = holds_target_lock(old_st_.st_dev, old_st_.st_ino);
    // A check of the target still going on beside the run has its say
    // before a byte of it changes.
    if (on_target_ && !target_may_be_written())
      return refuse(copy_result::access_denied, dos_error::access_denied);
    if (on_target_) {
      target_copy_record() = target_copy();
      target_copy_record().tried = true;
    }
    if (begin_replacement(dst_.host, old_, old_st_, &next_)) {
      replacing_ = true;
      fd_ = next_.fd;
      fstat(fd_, &fd_st_);
    } else if (shared_) {
      return refuse(copy_result::failed, dos_error::access_denied);
    } else {
      // In place, a signal would leave the file half written: it waits.
      held_.reset(new signals_held);
      if (on_target_) target_copy_record().in_place = true;
      fd_ = old_;
      fd_st_ = old_st_;
    }
    return dos_error::none;
  }

  dos_error create_new() {
    std::string host = host_join(dst_.dir, dst_.last);
    fd_ = ::host_calls::open_at(AT_FDCWD, host.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0)
      return errno == ENOSPC ? refuse(copy_result::no_space, dos_error::access_denied)
                             : refuse(copy_result::access_denied, dos_error::access_denied);
    created_ = host;
    entry_changed(host);
    fstat(fd_, &fd_st_);
    return dos_error::none;
  }

  // In place the room is made sure of before anything is written, after
  // the program around the machine has kept what it needs: the
  // reservation changes the file's change time.
  copy_result prepare_in_place() {
    if (!begin_guarded()) return outcome_;
    copy_result room = room_in_place(fd_, size_, fd_st_);
    if (room != copy_result::copied) end_guarded(in_place_end::abandoned, 0);
    return room;
  }

  // The new file beside the old one given up: the bytes go over the old.
  void write_in_place_instead() {
    fd_ = -1;
    replacing_ = false;
    abandon_replacement(&next_);
    held_.reset(new signals_held);
    fd_ = old_;
    fd_st_ = old_st_;
    if (on_target_) target_copy_record().in_place = true;
  }

  // The run's target written in place: the program around the machine
  // keeps what it needs to put the original back first, and the target
  // must still be as the program read it.
  bool begin_guarded() {
    guarded_ = holds_target_lock(old_st_.st_dev, old_st_.st_ino);
    if (!guarded_) return true;
    struct stat now;
    if (fstat(old_, &now) != 0 || !unchanged_since_opened(dst_.host, now)) {
      guarded_ = false;
      refuse(copy_result::access_denied, dos_error::access_denied);
      return false;
    }
    if (begin_in_place(src_, old_)) return true;
    error_ = errno;
    guarded_ = false;
    refuse(copy_result::failed, dos_error::access_denied);
    return false;
  }

  void end_guarded(in_place_end how, int error) {
    if (!guarded_) return;
    guarded_ = false;
    end_in_place(old_, how, error);
  }

  // Bytes another program added while the copy wrote: cutting the file to
  // the converted size would drop them, so it is left as it is.
  bool grown_meanwhile() {
    struct stat now;
    uint64_t expected = std::max<uint64_t>(size_, uint64_t(old_st_.st_size));
    if (fstat(fd_, &now) != 0 || uint64_t(now.st_size) == expected) return false;
    end_guarded(in_place_end::grown, 0);
    refuse(copy_result::access_denied, dos_error::access_denied);
    return true;
  }

  // The bytes, a 3Fh and a 40h for each block.  With nothing armed or
  // logged they move at once (or were cloned already), each step only
  // counted.
  bool move_blocks(bool cloned) {
    uint64_t blocks = (size_ + copy_block - 1) / copy_block;
    if (!gate_watched && !view_dirty) {
      for (uint64_t i = 0; i < 2 * blocks; ++i) number_call();
      // In place, the target is synced before its backup may go.
      if (cloned || move_bytes(src_, fd_, size_, replacing_ || held_ != nullptr)) return true;
      error_ = errno;
      outcome_ = errno == ENOSPC ? copy_result::no_space : copy_result::failed;
      return false;
    }
    std::unique_ptr<uint8_t[]> buf(new uint8_t[copy_block]);
    for (uint64_t at = 0; at < size_; at += copy_block) {
      auto n = uint16_t(std::min<uint64_t>(size_ - at, copy_block));
      if (!move_block(buf.get(), at, n)) return false;
    }
    return true;
  }

  bool move_block(uint8_t* buf, uint64_t at, uint16_t n) {
    call_record c;
    c.ah = 0x3F;
    c.cx = n;
    c.by_interpreter = true;
    dos_error err = through_gate(c, [&](call_record& r) {
      ssize_t got = pread(src_, buf, n, off_t(at));
      if (got != ssize_t(n)) {
        error_ = got < 0 ? errno : EIO;
        return refuse(copy_result::failed, dos_error::read_fault);
      }
      r.result = n;
      return dos_error::none;
    });
    if (err == dos_error::none) {
      c.ah = 0x40;
      c.result = 0;
      err = through_gate(c, [&](call_record& r) {
        uint32_t put = 0;
        dos_error e = write_under_short_write(n, true, &put, [&](uint16_t room, uint32_t* w) {
          ssize_t wrote = ::host_calls::write_at(fd_, buf, room, off_t(at));
          if (wrote < 0) {
            error_ = errno;
            return refuse(errno == ENOSPC ? copy_result::no_space : copy_result::failed,
                          dos_error::write_fault);
          }
          *w = uint32_t(wrote);
          return dos_error::none;
        });
        r.result = uint16_t(put);
        // A write cut short: the disk is full.
        if (e == dos_error::none && put < n) {
          error_ = ENOSPC;
          outcome_ = copy_result::no_space;
        }
        return e;
      });
    }
    if (err != dos_error::none && outcome_ == copy_result::copied) outcome_ = step_failure(err);
    return err == dos_error::none && outcome_ == copy_result::copied;
  }

  // The file's end and the source's times, as the close gives them; in
  // place, all of it on disk before the close.
  dos_error close_destination() {
    bool in_place = held_ != nullptr;
    if (::host_calls::cut(fd_, off_t(size_))) return failed_in_place(errno);
    struct timespec times[2] = {sst_.st_atim, sst_.st_mtim};
    futimens(fd_, times);
    if (in_place && ::host_calls::sync_data(fd_) != 0 && errno != EINVAL)
      return failed_in_place(errno);
    if (in_place) end_guarded(in_place_end::written, 0);
    if (!replacing_) {
      if (fd_ == old_) old_ = -1;
      close_fd(&fd_);
    }
    held_.reset();
    return dos_error::none;
  }

  dos_error failed_in_place(int error) {
    error_ = error;
    end_guarded(in_place_end::failed, error);
    return refuse(error == ENOSPC ? copy_result::no_space : copy_result::failed,
                  dos_error::write_fault);
  }

  dos_error close_source() {
    close_fd(&src_);
    return dos_error::none;
  }

  dos_error take_place() {
    // The replacement is closed, whether it took the old file's place or not.
    fd_ = -1;
    replacing_ = false;
    if (!finish_replacement(&next_, &sync_error_)) {
      error_ = errno;
      return refuse(copy_result::failed, dos_error::access_denied);
    }
    return dos_error::none;
  }

  static void close_fd(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }

  // What a copy that did not end well leaves: nothing of its own.
  void give_up() {
    end_guarded(in_place_end::failed, error_);
    if (on_target_ && !done_) target_copy_record().host_errno = error_;
    if (replacing_) {
      fd_ = -1;
      abandon_replacement(&next_);
    }
    if (fd_ == old_) fd_ = -1;
    close_fd(&fd_);
    close_fd(&old_);
    close_fd(&src_);
    held_.reset();
    if (!done_ && !created_.empty() && ::host_calls::unlink_at(AT_FDCWD, created_.c_str(), 0) == 0)
      entry_changed(created_);
    if (synced_) sync_host_file(old_st_.st_dev, old_st_.st_ino);
  }

  const std::string& src_host_;
  const std::string& src_name_;
  const resolved& dst_;
  const std::string& dst_name_;
  copy_result outcome_ = copy_result::copied;
  int src_ = -1;
  int old_ = -1;  // an existing destination
  int fd_ = -1;   // the file the bytes go to: a new one, or the existing in place
  struct stat sst_ {};
  struct stat old_st_ {};
  struct stat fd_st_ {};
  uint64_t size_ = 0;
  replacement next_;
  bool replacing_ = false;
  bool shared_ = false;  // the destination is in a shared work directory
  bool synced_ = false;
  bool done_ = false;
  bool on_target_ = false;  // onto the run's locked target
  bool guarded_ = false;    // the program around the machine is told of this in-place write
  int sync_error_ = 0;      // the rename's directory could not be synced
  int error_ = 0;           // the host's error that ended the copy
  std::string created_;
  std::unique_ptr<signals_held> held_;
};

// A host copy that failed, told as the call its failure stands for: a
// write cut short when there was no room, else the destination's open.
void note_copy_failure(copy_result r, const std::string& to, const resolved& target) {
  bool no_room = r == copy_result::no_space || r == copy_result::unreserved;
  host_errno cause = no_room                    ? host_error(ENOSPC)
                     : r == copy_result::failed ? errno_now()
                                                : host_errno::none;
  call_record c;
  c.ah = no_room ? 0x40 : 0x3D;
  c.al = no_room ? 0 : 1;
  c.name = to;
  c.by_interpreter = true;
  g_call_cause = call_cause();
  g_call_cause.host_error = cause;
  if (r == copy_result::unreserved) g_call_cause.why = refusal::unreserved_holes;
  if (r == copy_result::several_links) g_call_cause.why = refusal::several_links;
  if (r == copy_result::symbolic_link) g_call_cause.why = refusal::symbolic_link;
  note_call_host(target.dir, target.last, target.exists ? target.host : "");
  dos_error error = no_room                       ? dos_error::none
                    : r == copy_result::not_found ? dos_error::file_not_found
                                                  : dos_error::access_denied;
  note_failed(c, error);
}

// The destination name for a source under a pattern such as *.BAK.
std::string apply_pattern(const std::string& pattern, const std::string& name) {
  auto split = [](const std::string& n, std::string* base, std::string* ext) {
    size_t dot = n.find('.');
    *base = n.substr(0, dot);
    *ext = dot == std::string::npos ? "" : n.substr(dot + 1);
  };
  std::string pb;
  std::string pe;
  std::string nb;
  std::string ne;
  split(pattern, &pb, &pe);
  split(name, &nb, &ne);
  auto part = [](const std::string& p, const std::string& n, size_t width) {
    std::string r;
    for (size_t i = 0; i < p.size() && r.size() < width; ++i) {
      if (p[i] == '*') {
        if (i < n.size()) r += n.substr(i, width - r.size());
        break;
      }
      if (p[i] == '?') {
        if (i < n.size()) r += n[i];
      } else {
        r += p[i];
      }
    }
    return r;
  };
  std::string b = part(pb, nb, 8);
  std::string e = part(pe, ne, 3);
  return e.empty() ? b : b + "." + e;
}

}  // namespace

// -------------------------------------------------------- commands
void interpreter::echo_command(const std::string& args) {
  size_t i = 0;
  while (i < args.size() && blank(args[i])) ++i;
  if (i == args.size() && (args.empty() || blank(args[0]))) {
    say(echo ? "ECHO is on" : "ECHO is off");
    return;
  }
  std::string text = args.empty() ? "" : args.substr(1);
  std::string word = upper_name(args.substr(i));
  while (!word.empty() && blank(word.back())) word.pop_back();
  if (!args.empty() && blank(args[0]) && (word == "ON" || word == "OFF")) {
    echo = word == "ON";
    return;
  }
  say(text);
}

std::vector<std::string> interpreter::words(const std::string& args) {
  std::vector<std::string> w;
  std::string piece;
  for (size_t i = 0; i <= args.size(); ++i) {
    char c = i < args.size() ? args[i] : ' ';
    if (blank(c) || c == ',' || c == ';' || c == '=') {
      if (!piece.empty()) w.push_back(piece);
      piece.clear();
    } else if (c == '/') {
      // A switch starts a word of its own, also right after a name.
      if (!piece.empty()) w.push_back(piece);
      piece = "/";
    } else {
      piece += c;
    }
  }
  return w;
}

bool interpreter::is_switch(const std::string& w) {
  std::string u = upper_name(w);
  return u == "/A" || u == "/B" || u == "/V" || u == "/Y" || u == "/-Y" || u == "/P";
}

// The names of a COPY or DEL line, switches left out; false, with the
// complaint said, when there are none or more than most.
bool interpreter::names_of(const std::string& args, size_t most, std::vector<std::string>* names) {
  for (const std::string& w : words(args)) {
    if (is_switch(w)) continue;
    if (w[0] == '/') {
      say("Invalid switch - " + w);
      return false;
    }
    names->push_back(w);
  }
  if (names->empty()) {
    say("Required parameter missing");
    return false;
  }
  if (names->size() > most) {
    say("Too many parameters - " + (*names)[most]);
    return false;
  }
  return true;
}

// The files that a COPY or DEL name stands for, a directory for all of
// its files; false when it stands for none (a device, say).
bool interpreter::files_named(const std::string& name, resolved* r, std::vector<found>* matches) {
  dos_error e = resolve(name, true, r);
  if (e == dos_error::none && r->is_dir) e = resolve(dos_dir_named(*r) + "*.*", true, r);
  return e == dos_error::none && !r->device && find_all(*r, 0, matches) == dos_error::none;
}

// A COPY or DEL line's names and the files that its first stands for
// (none when it stands for no file): false, with the complaint said, when
// the names are refused.
bool interpreter::line_files(const std::string& args, size_t most, line_targets* t) {
  if (!names_of(args, most, &t->names)) return false;
  if (!files_named(t->names[0], &t->r, &t->matches)) t->matches.clear();
  return true;
}

namespace {

// What COPY says of a file it could not copy.
void say_failure(copy_result r, const std::string& src_name) {
  if (r == copy_result::onto_itself)
    interpreter::say("File cannot be copied onto itself");
  else if (r == copy_result::access_denied || r == copy_result::several_links ||
           r == copy_result::symbolic_link)
    interpreter::say("Access denied");
  else if (r == copy_result::no_space || r == copy_result::unreserved)
    interpreter::say("Insufficient disk space");
  else if (r == copy_result::not_found)
    interpreter::say("File not found - " + src_name);
  else
    interpreter::say("File creation error");
}

// The DOS name a file copied into a directory or under a pattern takes;
// "" when the destination names the file itself.
std::string name_in(const resolved& dst, bool into_dir, const std::string& dst_dir,
                    const std::string& short_name) {
  if (into_dir) return dst_dir + short_name;
  if (dst.wild) return dst_dir + apply_pattern(dst.last, short_name);
  return std::string();
}

// A file COPY could not copy: the record of why, and what COPY says.
void fail_copy(copy_result r, const std::string& src_name, const std::string& to,
               const resolved& target) {
  if (r != copy_result::onto_itself) note_copy_failure(r, to, target);
  say_failure(r, src_name);
}

// A COPY refused before any file: its complaint, and no file copied.
void refuse_copy(const std::string& complaint) {
  interpreter::say(complaint);
  say_copied(0);
}

}  // namespace

void interpreter::copy_command(const std::string& args) {
  line_targets t;
  if (!line_files(args, 2, &t)) return;
  const std::vector<std::string>& names = t.names;
  const resolved& src = t.r;
  const std::vector<found>& matches = t.matches;
  if (matches.empty()) return refuse_copy("File not found - " + upper_name(names[0]));
  resolved dst;
  if (resolve(names.size() > 1 ? names[1] : std::string("."), true, &dst) != dos_error::none)
    return refuse_copy("Path not found");
  bool into_dir = dst.is_dir;
  if (!into_dir && !dst.wild && matches.size() > 1)
    return refuse_copy("Cannot copy several files onto one");
  unsigned copied = 0;
  const std::string src_dir = dos_dir(src);
  const std::string dst_dir = into_dir ? dos_dir_named(dst) : dos_dir(dst);
  for (const found& f : matches) {
    resolved target = dst;
    std::string dst_name = name_in(dst, into_dir, dst_dir, f.short_name);
    if (!dst_name.empty() && resolve(dst_name, false, &target) != dos_error::none) {
      say("Path not found");
      break;
    }
    if (target.device) {
      if (copy_to_device(f.host, src_dir + f.short_name, dst_name.empty() ? names[1] : dst_name))
        ++copied;
      continue;
    }
    if (src.wild) say(src_dir + f.short_name);
    const std::string to = dos_dir(target) + target.last;
    copy_result r = file_copy(f.host, src_dir + f.short_name, target, to).run();
    if (r != copy_result::copied) {
      fail_copy(r, src_dir + f.short_name, to, target);
      break;
    }
    ++copied;
  }
  say_copied(copied);
}

// COPY onto NUL, CON and the other devices goes through the device.
bool interpreter::copy_to_device(const std::string& src_host, const std::string& src_name,
                                 const std::string& device) {
  int fd = -1;
  auto close_source = [&](call_record&) {
    if (fd >= 0) close(fd);
    fd = -1;
    return dos_error::none;
  };
  dos_error opened = copy_step(0x3D, 0, src_name, 0, [&](call_record&) {
    fd = open(src_host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) return dos_error::none;
    return errno == ENOENT ? dos_error::file_not_found : dos_error::access_denied;
  });
  if (opened != dos_error::none) return false;
  call_record quietly;
  uint16_t h;
  if (call_open(device, 1, &h) != dos_error::none) return close_source(quietly) != dos_error::none;
  bool ok = true;
  for (bool more = true; more;) {
    uint8_t buf[4096];
    uint16_t got = 0;
    dos_error read_error = copy_step(0x3F, 0, std::string(), sizeof buf, [&](call_record& r) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0) return dos_error::read_fault;
      r.result = got = uint16_t(n);
      return dos_error::none;
    });
    ok = read_error == dos_error::none;
    uint16_t done;
    more = ok && got > 0;
    if (more) more = ok = call_write(h, buf, got, &done) == dos_error::none && done == got;
  }
  call_close(h);
  copy_step(0x3E, 0, std::string(), 0, close_source);
  close_source(quietly);  // when a fault failed that step
  return ok;
}

bool interpreter::every_name(const std::string& pattern) {
  size_t dot = pattern.find('.');
  std::string base = pattern.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : pattern.substr(dot + 1);
  auto all = [](const std::string& p, size_t width) {
    return !p.empty() && p.find_first_not_of("?*") == std::string::npos &&
           (p.find('*') != std::string::npos || p.size() == width);
  };
  return all(base, 8) && all(ext, 3);
}

void interpreter::del_command(const std::string& args) {
  line_targets t;
  if (!line_files(args, 1, &t)) return;
  const resolved& r = t.r;
  if (t.matches.empty()) {
    say("File not found");
    return;
  }
  if (every_name(r.last)) {
    out("All files in directory will be deleted!\r\nAre you sure (Y/N)?");
    int answer = -1;
    int c;
    // The answer is a line; console input ends it with CR LF.
    while ((c = read_standard_input()) >= 0 && c != '\n')
      if (answer < 0 && c != '\r' && !blank(char(c))) answer = c;
    say("");
    if (answer != 'Y' && answer != 'y') return;
  }
  const std::string dir = dos_dir(r);
  for (const found& f : t.matches) {
    dos_error err = call_delete(dir + f.short_name);
    if (err == dos_error::access_denied)
      say("Access denied");
    else if (err != dos_error::none)
      say("File not found");
  }
}
}  // namespace emu::detail
