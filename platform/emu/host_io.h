#include "platform/dos_errors.h"
// Host I/O under the emulated DOS: the shared buffer of each open host
// file, and the host's errors and refusals in DOS's terms.
#ifndef KORVELT_PLATFORM_EMU_HOST_IO_H
#define KORVELT_PLATFORM_EMU_HOST_IO_H

#include <errno.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <initializer_list>
#include <string>

#include "platform/emu/emu.h"

namespace emu::detail {

// A host errno, a type of its own so that it never passes for a DOS error
// (or a DOS error for it); none when the host gave no error.
enum class host_errno : int { none = 0 };
inline host_errno errno_now() { return host_errno{errno}; }
constexpr host_errno host_error(int e) { return host_errno{e}; }
constexpr int errno_value(host_errno e) { return static_cast<int>(e); }
// A full disk or quota, or a file grown past its limit.
constexpr bool no_room(host_errno e) {
  return e == host_error(ENOSPC) || e == host_error(EDQUOT) || e == host_error(EFBIG);
}

constexpr size_t kBlock = size_t{256} * 1024;  // one host file's buffer

struct host_file {
  dev_t dev;
  ino_t ino;
  int rd = -1, wr = -1;  // descriptors that read and write it (may be one)
  int refs = 0;
  uint64_t size = 0;  // as DOS sees it, buffered bytes included
  uint8_t* buf = nullptr;
  uint64_t win = 0;  // the buffer holds bytes [win, win + len)
  size_t len = 0;
  size_t dirty_lo = 0, dirty_hi = 0;
  uint64_t reserved = 0;   // host space is held up to here
  uint64_t allocated = 0;  // of which fallocate took up to here
  bool can_reserve = true;
  // Whether the host's free space stands in for a reservation (tmpfs); -1
  // until asked.
  int8_t counts_free = -1;
  host_errno pending = host_errno::none;  // of buffered bytes the host refused, not yet told
};

// The host file open on this inode, or null.
host_file* find_host_file(dev_t dev, ino_t ino);
// Takes over an open descriptor; the host file keeps what it needs.
host_file* attach(int fd, uint8_t access, const struct stat& st);
// Drops one reference; the last writes out and closes.
host_errno detach(host_file* h);
// Writes out the buffered bytes.
host_errno flush(host_file* h);
// Copies bytes into the buffer at this offset of its window, marking them
// to be written out.
void put_in_window(host_file* h, size_t off, const void* bytes, size_t count);
// Cuts the file to nothing.
host_errno truncate_host_file(host_file* h);
// A host error met while writing, as DOS's error: a full disk is a short
// write (0), not an error.
dos_error write_error(host_errno e);
// Reads and writes at *pos through the buffer; DOS errors.
dos_error buffered_write(host_file* h, uint64_t* pos, bool* written, const uint8_t* p, uint32_t n,
                         uint32_t* done);
dos_error buffered_read(host_file* h, uint64_t* pos, uint8_t* p, uint32_t n, uint32_t* done);

// Writes out and forgets whatever the emulated DOS holds for a host file,
// so that it can be read or changed under the emulated DOS's feet.
host_errno sync_host_file(dev_t dev, ino_t ino);

// Refusals for writing into an existing host file: a symbolic link that
// another user owns, or a file that another user owns in the work
// directory or in a sticky world-writable directory.  `dir` holds the entry; `lst` and `st` are
// its lstat and stat, which the caller has already taken.
bool write_refused(const std::string& dir, const struct stat& lst, const struct stat& st);
// Whether a host file is DOS read-only (no owner write permission).
bool read_only(const struct stat& st);
// Whether the host file system of this descriptor is one of these types
// (statfs magic numbers); false where the host cannot say.
bool on_file_system(int fd, std::initializer_list<unsigned long> types);
// Whether an open host file is the kernel's (proc, sysfs and the like):
// its size is not its bytes, and what is written to it is a command.  To
// DOS it is no disk file.
bool pseudo_file(int fd);
// The same for a file on the device dev, asked of the host once a device.
bool pseudo_file(int fd, dev_t dev);

// Maps a host errno to a DOS error code, and notes the errno as the
// cause under the call's error.
dos_error dos_error_of(host_errno e, dos_error missing = dos_error::file_not_found);

// What lies under the DOS error of the call under way: the host's errno
// (dos_error_of and write_error note it), or the emulated DOS's own reason
// for refusing it.  The gate clears it as each call begins.
struct call_cause {
  host_errno host_error = host_errno::none;
  refusal why = refusal::none;
  const char* host = nullptr;  // the host entry the call's name led to, or its handle was on
};
// Notes the host entry a DOS name led to (dir and last as the look-up left
// them), for the record of a call that fails.
void note_call_host(const std::string& dir, const std::string& last, const std::string& host);
extern call_cause g_call_cause;
inline dos_error refused_for(refusal why, dos_error error) {
  g_call_cause.why = why;
  return error;
}

}  // namespace emu::detail

#endif
