// Handles and devices: each program's 20 handles lead to open files and
// devices, which programs share with their children; the standard handles
// on the console, a test's capture, or the host's own descriptors.
#include "platform/emu/handles.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/emu/drives.h"
#include "platform/emu/emu.h"
#include "platform/emu/host_io.h"
#include "platform/emu/host_program.h"
#include "platform/emu/keyboard.h"
#include "platform/emu/listing.h"
#include "platform/emu/resolve.h"
#include "platform/emu/short_names.h"
#include "platform/emu/target_gate.h"
#include "platform/emu/video.h"
#include "platform/emu/work_files.h"
#include "platform/host_calls.h"

namespace emu::detail {

namespace {

// Turns a handle number into an open entry in two steps: the running program's jft holds an index
// into g_sft, or -1 for a free handle, and g_sft holds the entries with a count of the handles
// that lead to them. Opening looks the name up, makes sure of a free handle, builds an entry and
// installs it. Reads and writes find the entry and branch on its kind; closing goes through
// release, which deletes the entry with its last handle. A child starts with a copy of its
// parent's table, so both move the same file positions.
struct program_handles {
  int16_t jft[20];
  uint8_t* dta;
  uint8_t default_dta[128];
};

// disk is a host file behind a buffer and device is one of the DOS devices. The other four serve
// as redirected standard handles: capture appends to g_capture, empty_in is at its end from the
// first read, host_in and host_out use the process's own descriptors.
enum class kind { disk, device, capture, empty_in, host_in, host_out };

struct entry {
  kind k;
  device_kind dev = no_device;
  // The number of handles, over all programs, that lead here. Whoever copies an index into a jft
  // must add one, or release deletes the entry while another handle still uses it.
  int refs = 1;
  // 0 reads, 1 writes, 2 does both. read_file refuses 1 and write_file refuses 0.
  uint8_t access = 2;
  host_file* hf = nullptr;
  // Kept here and not with the handle, so duplicated and inherited handles advance together.
  uint64_t pos = 0;
  // The word that device_info_of reports. Bit 0x80 marks a device, whose bit 0x20 then means raw
  // mode; without 0x80 the low bits are the drive number, A: being 0.
  uint16_t info = 0;
  bool written = false;
  int fd = -1;       // host_in, host_out: the process's own descriptor
  std::string line;  // CON in cooked mode, host_in: bytes read ahead
  size_t line_pos = 0;
  std::string host;  // a disk file's host path as it was opened
};

// Never destroyed: what is open at the process's end stays reachable.
std::vector<entry*>& g_sft = *new std::vector<entry*>;
// A deque: a program's DTA may point into its own entry, which must not move.
std::deque<program_handles> g_procs;
// Its last, the running program's: every handle call looks it up.
program_handles* g_current = nullptr;
std::string g_capture;
stream_kind g_out_kind = stream_kind::console;
stream_kind g_in_kind = stream_kind::console;
bool g_host_stdio = true;
// The host's standard output when korvelt has it take Unix line ends: a
// CR written last waits for the byte after it, and goes only if no LF
// comes.  The first host error that writing it met, across runs.
bool g_unix_line_ends = false;
bool g_cr_held = false;
int g_host_output_error = 0;

program_handles& current_program() {
  if (!g_current) {
    // The new element starts as all zeros, and 0 is a valid index into g_sft, so the table has to
    // be filled with -1 before anything looks a handle up.
    g_procs.emplace_back();
    program_handles& p = g_procs.back();
    std::fill(std::begin(p.jft), std::end(p.jft), int16_t(-1));
    p.dta = p.default_dta;
    g_current = &p;
  }
  return *g_current;
}

// ------------------------------------------------------------ devices

uint16_t device_info(device_kind d) {
  // All four have bit 0x80 set. CON's 0x80D3 has bit 0x20 clear, so the console starts in cooked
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
    int k = read_key();
    // Input has ended: what was typed so far stays in the line without a CR LF. If nothing was
    // typed the line is empty, and the read that asked for it returns 0 bytes.
    if (k < 0) break;
    // Enter is one key but two bytes for the program: "DIR" and Enter make a line of 5 bytes.
    if (k == 13) {
      f->line += "\r\n";
      console_out(13);
      console_out(10);
      return;
    }
    // Rubs out on screen by stepping back, writing a blank and stepping back again. On an empty
    // line it does nothing, so a prompt before the input stays.
    if (k == 8) {
      if (!f->line.empty()) {
        f->line.pop_back();
        console_out(8);
        console_out(' ');
        console_out(8);
      }
      continue;
    }
    f->line += char(k);
    // Ctrl-Z goes into the line as byte 26 and does not end it; only its echo differs.
    if (k == 26) {
      console_out('^');
      console_out('Z');
    } else {
      console_out(uint8_t(k));
    }
  }
}

dos_error device_read(entry* f, uint8_t* p, uint32_t n, uint32_t* done) {
  *done = 0;
  // Devices other than CON read as if at their end: success with 0 bytes.
  if (f->dev != dev_con) return dos_error::none;
  // Raw mode takes key by key, with no echo or editing here and no stop at Enter, until the count
  // is reached or input ends.
  if (f->info & 0x20) {
    while (*done < n) {
      int k = read_key();
      if (k < 0) break;
      p[(*done)++] = uint8_t(k);
    }
    return dos_error::none;
  }
  // A new line is asked for only when the last one is used up, so one read returns at most the
  // rest of one line. With "DIR" and Enter, a read of 3 gets "DIR" and the next gets CR LF without
  // waiting for a key.
  if (f->line_pos >= f->line.size()) read_console_line(f);
  while (*done < n && f->line_pos < f->line.size()) p[(*done)++] = uint8_t(f->line[f->line_pos++]);
  return dos_error::none;
}

// All n bytes to the host descriptor; 0 or the host's error.
int write_host(int fd, const uint8_t* p, size_t n) {
  if (gated_output(fd, p, n)) return 0;
  for (size_t put = 0; put < n;) {
    ssize_t w = write(fd, p + put, n - put);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return errno;
    if (w == 0) return EIO;
    put += size_t(w);
  }
  return 0;
}

// A write to the host's standard output, CR LF as LF where it takes Unix
// line ends; the count is all of the DOS write's bytes, or none.
dos_error host_output_write(entry* f, const uint8_t* p, uint32_t n, uint32_t* done) {
  int error = 0;
  if (!g_unix_line_ends || f->fd != 1) {
    error = write_host(f->fd, p, n);
  } else {
    std::string out;
    out.reserve(n + 1);
    for (uint32_t i = 0; i < n; ++i) {
      if (g_cr_held && p[i] != 10) out.push_back('\r');
      g_cr_held = p[i] == 13;
      if (!g_cr_held) out.push_back(char(p[i]));
    }
    error = write_host(f->fd, reinterpret_cast<const uint8_t*>(out.data()), out.size());
  }
  if (error == 0) {
    *done = n;
    return dos_error::none;
  }
  if (g_host_output_error == 0 && f->fd == 1) g_host_output_error = error;
  errno = error;
  return write_error(errno_now());
}

// A CR still held goes out when no more can follow it.
void release_held_cr(const entry* f) {
  if (f->k != kind::host_out || f->fd != 1 || !g_cr_held) return;
  g_cr_held = false;
  const uint8_t cr = 13;
  int error = write_host(1, &cr, 1);
  if (error != 0 && g_host_output_error == 0) g_host_output_error = error;
}

dos_error entry_write(entry* f, const uint8_t* p, uint32_t n, uint32_t* done) {
  *done = 0;
  switch (f->k) {
    case kind::disk:
      return buffered_write(f->hf, &f->pos, &f->written, p, n, done);
    case kind::device:
      if (f->dev == dev_con)
        for (uint32_t i = 0; i < n; ++i) console_out(p[i]);
      *done = n;
      return dos_error::none;
    case kind::capture:
      g_capture.append(reinterpret_cast<const char*>(p), n);
      *done = n;
      return dos_error::none;
    case kind::empty_in:
    case kind::host_in:
      return dos_error::access_denied;
    case kind::host_out:
      return host_output_write(f, p, n, done);
  }
  return dos_error::access_denied;
}

dos_error entry_read(entry* f, uint8_t* p, uint32_t n, uint32_t* done) {
  *done = 0;
  switch (f->k) {
    case kind::disk:
      return buffered_read(f->hf, &f->pos, p, n, done);
    case kind::device:
      return device_read(f, p, n, done);
    case kind::host_in:
      // Goes on until the whole count is there or the input ends, because a pipe may hand over
      // less than was asked: a count of 100 can take one read of 60 bytes and one of 40. Bytes
      // beyond the count stay in the entry for the next read, through whichever handle that comes.
      while (*done < n) {
        if (f->line_pos >= f->line.size()) {
          char chunk[65536];
          ssize_t r = read(f->fd, chunk, sizeof chunk);
          if (r < 0 && errno == EINTR) continue;
          // As with writing, bytes already delivered win over an error.
          if (r <= 0) return *done || r == 0 ? dos_error::none : dos_error::read_fault;
          f->line.assign(chunk, size_t(r));
          f->line_pos = 0;
        }
        size_t c = std::min<size_t>(n - *done, f->line.size() - f->line_pos);
        std::copy_n(f->line.data() + f->line_pos, c, p + *done);
        f->line_pos += c;
        *done += uint32_t(c);
      }
      return dos_error::none;
    // The remaining kinds have nothing to read, which shows as the end of the file.
    default:
      return dos_error::none;
  }
}

dos_error release(int16_t index) {
  entry* f = g_sft[size_t(index)];
  dos_error err = dos_error::none;
  if (f->k == kind::disk && f->access != 0 && f->hf->wr >= 0) {
    host_errno e = flush(f->hf);
    if (e == host_errno::none) e = f->hf->pending;
    f->hf->pending = host_errno::none;
    if (e != host_errno::none) err = no_room(e) ? dos_error::write_fault : write_error(e);
  }
  if (--f->refs > 0) return err;
  release_held_cr(f);
  if (f->k == kind::disk) {
    host_errno e = detach(f->hf);
    if (e != host_errno::none && err == dos_error::none) err = dos_error::write_fault;
  }
  delete f;
  g_sft[size_t(index)] = nullptr;
  return err;
}

int16_t add_entry(entry* f) {
  // Takes the first empty place before growing the table.
  for (size_t i = 0; i < g_sft.size(); ++i)
    if (!g_sft[i]) {
      g_sft[i] = f;
      return int16_t(i);
    }
  g_sft.push_back(f);
  return int16_t(g_sft.size() - 1);
}

// The lowest handle the running program has free; false when all 20 are
// taken.
bool free_slot(int* slot) {
  program_handles& p = current_program();
  for (int i = 0; i < 20; ++i) {
    if (p.jft[i] < 0) {
      *slot = i;
      return true;
    }
  }
  return false;
}

// Null for a number of 20 or more and for a free handle, which callers report as invalid_handle.
entry* entry_of(uint16_t handle) {
  if (handle >= 20) return nullptr;
  int16_t i = current_program().jft[handle];
  return i < 0 ? nullptr : g_sft[size_t(i)];
}

// The caller has made sure of a free handle.
uint16_t install(entry* f) {
  int slot = 0;
  free_slot(&slot);
  current_program().jft[slot] = add_entry(f);
  return uint16_t(slot);
}

entry* disk_entry(int fd, uint8_t access, const struct stat& st, char drive) {
  entry* f = new entry;
  f->k = kind::disk;
  f->access = access;
  f->hf = attach(fd, access, st);
  // Bit 0x40 says that nothing has been written yet. A file on C: starts as 0x0042.
  f->info = uint16_t(0x0040 | (drive - 'A'));
  return f;
}

// Whether an existing entry may be opened so: none, or the DOS error (with
// the refusal noted).  *link tells whether it is a symbolic link.
dos_error openable(const resolved& r, uint8_t access, bool truncate, bool* link) {
  if (r.is_dir) return refused_for(refusal::directory, dos_error::access_denied);
  struct stat lst;
  struct stat st;
  if (lstat(r.host.c_str(), &lst)) return dos_error_of(errno_now());
  *link = S_ISLNK(lst.st_mode);
  // Only a link leads anywhere but to itself.
  if (!*link)
    st = lst;
  else if (stat(r.host.c_str(), &st))
    return truncate ? dos_error::access_denied : dos_error::file_not_found;
  if (S_ISDIR(st.st_mode)) return refused_for(refusal::directory, dos_error::access_denied);
  if (!S_ISREG(st.st_mode)) return refused_for(refusal::not_a_disk_file, dos_error::access_denied);
  if (access != 0 && read_only(st))
    return refused_for(refusal::read_only, dos_error::access_denied);
  if (access != 0 && write_refused(r.dir, lst, st))
    return refused_for(refusal::others_file, dos_error::access_denied);
  return dos_error::none;
}

// Whether a host name leads to the file this run converts.  Through a
// link or a second name the target can be a work file that the program
// would cut or delete, by a name it cannot tell from another file's.
bool is_run_target(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 && holds_target_lock(st.st_dev, st.st_ino);
}

// The host file r names, opened as DOS opens it: -1 with *error if not.
int open_host(const resolved& r, uint8_t access, bool truncate, bool link, dos_error* error) {
  int fd = -1;
  // Where others may plant a work file, what is there is replaced instead.
  if (access != 0 && is_shared_work_directory(r.dir) && !is_run_target(r.host)) {
    *error = replace_work_file(r.host, !truncate, &fd);
    return fd;
  }
  int flags = (access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR) | O_CLOEXEC;
  if (!link) flags |= O_NOFOLLOW;
  fd = open(r.host.c_str(), flags);
  if (fd < 0) *error = dos_error_of(errno_now());
  return fd;
}

dos_error open_resolved(const resolved& r, uint8_t access, bool truncate, uint16_t* handle) {
  bool link = false;
  if (dos_error e = openable(r, access, truncate, &link); e != dos_error::none) return e;
  dos_error error = dos_error::none;
  int fd = open_host(r, access, truncate, link, &error);
  if (fd < 0) return error;
  struct stat now;
  // DOS sizes and positions are 32 bits: a larger file is none of DOS's.
  // The run's target is reached only as the very file it locked.
  bool seen = fstat(fd, &now) == 0;
  if (seen && target_replaced(r.host, now)) {
    close(fd);
    return dos_error::access_denied;
  }
  if (!seen || !S_ISREG(now.st_mode) || pseudo_file(fd, now.st_dev) ||
      uint64_t(now.st_size) > 0xFFFFFFFFU) {
    close(fd);
    return refused_for(
        uint64_t(now.st_size) > 0xFFFFFFFFU ? refusal::too_large : refusal::not_a_disk_file,
        dos_error::access_denied);
  }
  note_program_open(now);
  entry* f = disk_entry(fd, access, now, r.drive);
  f->host = r.host;
  if (truncate) {
    if (host_errno e = truncate_host_file(f->hf); e != host_errno::none) {
      int16_t i = add_entry(f);
      release(i);
      return dos_error_of(e);
    }
  }
  *handle = install(f);
  return dos_error::none;
}

void build_standard_handles();

}  // namespace

dos_error open_file(const std::string& name, uint8_t access, uint16_t* handle) {
  access &= 7;
  if (access > 2) return dos_error::invalid_access;
  resolved r;
  if (dos_error e = resolve(name, false, &r); e != dos_error::none) return e;
  if (!r.device && !r.virtual_z) note_call_host(r.dir, r.last, r.exists ? r.host : "");
  if (int slot = 0; !free_slot(&slot)) return dos_error::too_many_open_files;
  if (r.device) {
    entry* f = new_device(r.device);
    f->access = access;
    *handle = install(f);
    return dos_error::none;
  }
  if (r.virtual_z) return r.exists ? dos_error::access_denied : dos_error::file_not_found;
  if (!r.exists || is_absent_target(r.dir, r.last)) return dos_error::file_not_found;
  return open_resolved(r, access, false, handle);
}

dos_error create_file(const std::string& name, uint16_t* handle) {
  resolved r;
  if (dos_error e = resolve(name, true, &r); e != dos_error::none) return e;
  if (!r.device && !r.virtual_z) note_call_host(r.dir, r.last, r.exists ? r.host : "");
  if (r.wild) return dos_error::path_not_found;
  if (int slot = 0; !free_slot(&slot)) return dos_error::too_many_open_files;
  if (r.device) {
    *handle = install(new_device(r.device));
    return dos_error::none;
  }
  if (r.virtual_z || r.last.empty() || is_absent_target(r.dir, r.last))
    return dos_error::access_denied;
  if (r.exists && is_run_target(r.host))
    return refused_for(refusal::run_target, dos_error::access_denied);
  if (r.exists) return open_resolved(r, 2, true, handle);
  std::string host = host_join(r.dir, r.last);
  int fd = ::host_calls::open_at(AT_FDCWD, host.c_str(),
                                 O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return dos_error_of(errno_now(), dos_error::path_not_found);
  entry_changed(host);
  struct stat st;
  fstat(fd, &st);
  entry* f = disk_entry(fd, 2, st, r.drive);
  f->host = host;
  *handle = install(f);
  return dos_error::none;
}

dos_error close_file(uint16_t handle) {
  if (!entry_of(handle)) return dos_error::invalid_handle;
  int16_t i = current_program().jft[handle];
  // The handle is free even when release reports an error, so a failed close can't be repeated.
  current_program().jft[handle] = -1;
  return release(i);
}

dos_error read_file(uint16_t handle, void* buffer, uint32_t count, uint32_t* done) {
  *done = 0;
  entry* f = entry_of(handle);
  if (!f) return dos_error::invalid_handle;
  if (f->access == 1) return dos_error::access_denied;
  return entry_read(f, static_cast<uint8_t*>(buffer), count, done);
}

dos_error write_file(uint16_t handle, const void* buffer, uint32_t count, uint32_t* done) {
  *done = 0;
  entry* f = entry_of(handle);
  if (!f) return dos_error::invalid_handle;
  if (f->access == 0) return dos_error::access_denied;
  // The program only reads the target; only the copy back replaces it.
  if (f->k == kind::disk && holds_target_lock(f->hf->dev, f->hf->ino))
    return refused_for(refusal::run_target, dos_error::access_denied);
  return entry_write(f, static_cast<const uint8_t*>(buffer), count, done);
}

// The short way for a read that lies wholly in the buffer and within the file. With a window
// holding bytes 4096 to 8191 of a larger file, 100 bytes at 8000 succeed and 300 do not. False
// means that nothing was copied or moved.
bool read_in_buffer(uint16_t handle, void* buffer, uint16_t count) {
  entry* f = entry_of(handle);
  if (!f || f->k != kind::disk || f->access == 1) return false;
  host_file* h = f->hf;
  uint64_t end = f->pos + count;
  if (f->pos < h->win || end > h->win + h->len || end > h->size) return false;
  std::memcpy(buffer, h->buf + (f->pos - h->win), count);
  f->pos = end;
  return true;
}

bool write_in_buffer(uint16_t handle, const void* buffer, uint16_t count) {
  entry* f = entry_of(handle);
  if (!f || f->k != kind::disk || f->access == 0 || count == 0) return false;
  host_file* h = f->hf;
  uint64_t end = f->pos + count;
  // Room reserved on the host already, and a place in the buffer's window.
  if (h->pending != host_errno::none || !h->buf || (h->can_reserve && end > h->reserved))
    return false;
  // The write may start right at the end of the buffered bytes, which appends, but not past it,
  // since that would leave a gap of bytes never loaded. It must also end within one block.
  if (f->pos < h->win || f->pos > h->win + h->len || end > h->win + kBlock) return false;
  size_t off = size_t(f->pos - h->win);
  put_in_window(h, off, buffer, count);
  f->pos = end;
  h->size = std::max(h->size, end);
  f->written = true;
  return true;
}

namespace {

// The last deletion DOS refused in this run, and why in plain words: the
// host's own reason where the host refused.
struct deletion_refusal {
  std::string host, cause;
};
// Holds one refusal only; the next one noted replaces it.
deletion_refusal g_refused_deletion;
std::string g_host_cause;

// Leaves the reason for note_deletion_refused and passes the DOS error through, so a check can
// refuse in one statement.
dos_error refuse_deletion(const char* cause, dos_error error) {
  g_host_cause = cause;
  return error;
}

std::string dos_cause(dos_error error) {
  switch (error) {
    case dos_error::file_not_found:
      return "no such file";
    case dos_error::path_not_found:
      return "no such directory";
    case dos_error::access_denied:
      return "permission denied";
    default:
      return "DOS error " + std::to_string(static_cast<unsigned>(error));
  }
}

}  // namespace

dos_error delete_file(const std::string& name) {
  g_host_cause.clear();
  resolved r;
  if (dos_error e = resolve(name, false, &r); e != dos_error::none) return e;
  if (!r.device && !r.virtual_z) note_call_host(r.dir, r.last, r.exists ? r.host : "");
  if (r.device || r.virtual_z) return dos_error::access_denied;
  if (!r.exists || is_absent_target(r.dir, r.last)) return dos_error::file_not_found;
  if (r.is_dir)
    return refuse_deletion("it is a directory",
                           refused_for(refusal::directory, dos_error::access_denied));
  struct stat st;
  if (stat(r.host.c_str(), &st) == 0 && read_only(st))
    return refuse_deletion("the file is read-only",
                           refused_for(refusal::read_only, dos_error::access_denied));
  if (is_run_target(r.host)) return refused_for(refusal::run_target, dos_error::access_denied);
  // A work file that another user put there is theirs, to keep or to use.
  if (lstat(r.host.c_str(), &st) == 0 && st.st_uid != geteuid() && is_work_directory(r.dir))
    return refuse_deletion("it belongs to another user",
                           refused_for(refusal::others_file, dos_error::access_denied));
  if (::host_calls::unlink_at(AT_FDCWD, r.host.c_str(), 0)) {
    host_errno e = errno_now();
    std::string cause = strerror(errno_value(e));
    if (!cause.empty()) cause[0] = char(std::tolower((unsigned char)cause[0]));
    g_host_cause = cause;
    return dos_error_of(e);
  }
  entry_changed(r.host);
  return dos_error::none;
}

// Uses the reason that the last delete_file left, or else words for the DOS error. It has to
// follow that call directly, before another deletion clears the reason.
void note_deletion_refused(const std::string& name, dos_error error) {
  std::string cause = g_host_cause.empty() ? dos_cause(error) : g_host_cause;
  g_host_cause.clear();
  std::string host = host_path_of(name);
  if (!host.empty()) g_refused_deletion = {host, cause};
}

}  // namespace emu::detail

namespace emu {

// Empty unless the last noted refusal was for exactly this host path.
std::string deletion_refused(const std::string& host_path) {
  const detail::deletion_refusal& r = detail::g_refused_deletion;
  return !r.host.empty() && r.host == host_path ? r.cause : std::string();
}

}  // namespace emu

namespace emu::detail {

std::string host_of_handle(uint16_t handle) {
  entry* f = entry_of(handle);
  return f && f->k == kind::disk ? f->host : std::string();
}

dos_error seek_end(uint16_t handle) {
  entry* f = entry_of(handle);
  if (!f) return dos_error::invalid_handle;
  // For devices and streams the call succeeds and changes nothing.
  if (f->k == kind::disk) f->pos = f->hf->size;
  return dos_error::none;
}

dos_error seek_to(uint16_t handle, uint64_t position) {
  entry* f = entry_of(handle);
  if (!f) return dos_error::invalid_handle;
  if (f->k == kind::disk) f->pos = position;
  return dos_error::none;
}

dos_error duplicate_handle(uint16_t handle, uint16_t* copy) {
  entry* f = entry_of(handle);
  if (!f) return dos_error::invalid_handle;
  int slot = 0;
  if (!free_slot(&slot)) return dos_error::too_many_open_files;
  // Both handles now lead to one entry, so reading through one moves the other.
  current_program().jft[slot] = current_program().jft[handle];
  ++f->refs;
  *copy = uint16_t(slot);
  return dos_error::none;
}

dos_error force_handle(uint16_t handle, uint16_t to) {
  entry* f = entry_of(handle);
  if (!f || to >= 20) return dos_error::invalid_handle;
  if (entry_of(to)) close_file(to);
  current_program().jft[to] = current_program().jft[handle];
  ++f->refs;
  return dos_error::none;
}

void begin_child() {
  program_handles child = current_program();
  for (int16_t i : child.jft)
    if (i >= 0) ++g_sft[size_t(i)]->refs;
  // The copied pointer leads to the parent's area. The child's own default_dta has its final
  // address only once it is in g_procs, so the pointer is set after the push.
  child.dta = nullptr;
  g_procs.push_back(child);
  g_procs.back().dta = g_procs.back().default_dta;
  g_current = &g_procs.back();
}

void end_child() {
  // The first program has no parent to go back to and stays.
  if (g_procs.size() < 2) return;
  // Gives back the counts that begin_child added and closes what the child opened itself; files
  // the parent still holds stay open.
  for (uint16_t h = 0; h < 20; ++h) close_file(h);
  g_procs.pop_back();
  g_current = &g_procs.back();
}

uint8_t* current_dta() { return current_program().dta; }
void set_current_dta(uint8_t* area) { current_program().dta = area; }

dos_error device_info_of(uint16_t handle, uint16_t* info) {
  entry* f = entry_of(handle);
  if (!f) return dos_error::invalid_handle;
  uint16_t v = f->info;
  // A write clears bit 0x40: a file on C: goes from 0x0042 to 0x0002.
  if (f->k == kind::disk) v = f->written ? uint16_t(v & ~0x40) : v;
  *info = v;
  return dos_error::none;
}

dos_error set_device_info(uint16_t handle, uint16_t info) {
  entry* f = entry_of(handle);
  if (!f) return dos_error::invalid_handle;
  // Only devices can be changed, and only in the low byte.
  if (!(f->info & 0x80) || (info >> 8) != 0) return dos_error::invalid_function;
  // Bit 0x80 is forced on, so a device can't be turned into a file. Setting 0x00F3 on CON gives
  // 0x80F3, which switches device_read to raw mode.
  f->info = uint16_t((f->info & 0xFF00) | (info & 0xFF) | 0x80);
  return dos_error::none;
}

namespace {

void close_all_entries() {
  for (program_handles& p : g_procs)
    for (int16_t& i : p.jft) i = -1;
  for (size_t i = 0; i < g_sft.size(); ++i) {
    if (!g_sft[i]) continue;
    // The tables are wiped already, so the count is set to 1 to make this one release delete the
    // entry, however many handles led to it.
    g_sft[i]->refs = 1;
    release(int16_t(i));
  }
  g_sft.clear();
  g_procs.clear();
  g_current = nullptr;
}

bool is_dev_null(int fd) {
  struct stat a;
  struct stat b;
  // Compares device numbers and not names, so the null device is known by whatever path it was
  // opened.
  return fstat(fd, &a) == 0 && S_ISCHR(a.st_mode) && stat("/dev/null", &b) == 0 &&
         a.st_rdev == b.st_rdev;
}

// A standard handle that is no device: a file on the current drive to DOS.
entry* stream_entry(kind k, bool output) {
  entry* f = new entry;
  f->k = k;
  f->access = output ? 1 : 0;
  f->info = uint16_t(0x0040 | (current_drive() - 'A'));
  return f;
}

entry* host_entry(int fd, bool output) {
  struct stat st;
  // A descriptor that the process was started without acts as NUL.
  if (fstat(fd, &st)) return new_device(dev_nul);
  if (isatty(fd)) return new_device(dev_con);
  if (is_dev_null(fd)) return new_device(dev_nul);
  entry* f = stream_entry(output ? kind::host_out : kind::host_in, output);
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
  current_program().jft[handle] = add_entry(f);
}

void build_standard_handles() {
  program_handles& p = current_program();
  // Starts from an empty table: files the program has open are closed too.
  for (uint16_t h = 0; h < 20; ++h)
    if (p.jft[h] >= 0) close_file(h);
  replace_standard(0, standard_entry(0));
  replace_standard(1, standard_entry(1));
  // The host may send the two outputs to different places, so handle 2 keeps a descriptor of its
  // own.
  if (g_host_stdio)
    replace_standard(2, standard_entry(2));
  else
    force_handle(1, 2);  // as DOS has them: handles 1 and 2 are one open device or file
  replace_standard(3, new_device(dev_aux));
  replace_standard(4, new_device(dev_prn));
}

void rebuild_output() {
  replace_standard(1, standard_entry(1));
  // Without this, handle 2 would still lead to the output that was just replaced.
  force_handle(1, 2);
}

}  // namespace

void write_standard_output(const uint8_t* bytes, uint16_t count) {
  // Goes through handle 1, so it follows any redirection the program has made. With handle 1
  // closed the bytes are dropped.
  entry* f = entry_of(1);
  uint32_t done;
  if (f) entry_write(f, bytes, count, &done);
}

int read_standard_input() {
  entry* f = entry_of(0);
  uint8_t b;
  uint32_t done = 0;
  // The end of input, an error and a closed handle 0 all give -1.
  if (!f || entry_read(f, &b, 1, &done) != dos_error::none || done == 0) return -1;
  return b;
}

static bool is_console(uint16_t handle) {
  entry* f = entry_of(handle);
  return f && f->k == kind::device && f->dev == dev_con;
}

bool stdin_is_console() { return is_console(0); }

const std::string& captured_output() { return g_capture; }

void open_standard_handles() { build_standard_handles(); }

void reset_handles() {
  close_all_entries();
  g_refused_deletion = deletion_refusal();
  g_host_cause.clear();
  // The modes are set before build_standard_handles, which reads them to choose the entries.
  g_host_stdio = false;
  g_out_kind = stream_kind::console;
  g_in_kind = stream_kind::console;
  g_capture.clear();
  build_standard_handles();
}

void close_program_handles() {
  for (uint16_t h = 0; h < 20; ++h) close_file(h);
}

}  // namespace emu::detail

namespace emu {

using namespace emu::detail;

void set_stdout(stream_kind kind) {
  if (g_host_stdio) {
    // Leaving the host's descriptors affects all the standard handles, so they are rebuilt first;
    // after that only the output needs replacing.
    g_host_stdio = false;
    build_standard_handles();
  }
  g_out_kind = kind;
  // stdout_bytes then returns only what is written from here on.
  g_capture.clear();
  rebuild_output();
}

void set_stdin(stream_kind kind) {
  if (g_host_stdio) {
    g_host_stdio = false;
    build_standard_handles();
  }
  g_in_kind = kind;
  // The new entry has no read-ahead, so typed or piped bytes not yet used are gone.
  replace_standard(0, standard_entry(0));
}

void use_host_standard_handles() {
  g_host_stdio = true;
  build_standard_handles();
}

void set_unix_line_ends(bool on) { g_unix_line_ends = on; }

int host_output_error() { return g_host_output_error ? g_host_output_error : gate_output_error(); }

}  // namespace emu
