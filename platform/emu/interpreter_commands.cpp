// The interpreter's COPY, DEL and ECHO.  COPY works on the host files
// under the drives' names, never leaving an existing destination cut short
// or torn.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/emu/calls.h"
#include "platform/emu/dos_codes.h"
#include "platform/emu/handles.h"
#include "platform/emu/host_io.h"
#include "platform/emu/interpreter.h"
#include "platform/emu/names.h"
#include "platform/emu/safe_copy.h"
#include "platform/linux/locks.h"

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

enum class copy_result { copied, onto_itself, access_denied, no_space, failed, not_found };

// What COPY says when one of its steps failed.
copy_result step_failure(int error) {
  if (error == interpreter::short_copy) return copy_result::no_space;
  if (error == dos_file_not_found || error == dos_path_not_found) return copy_result::not_found;
  if (error == dos_access_denied) return copy_result::access_denied;
  return copy_result::failed;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Moves `size` bytes from src to dst at offset 0: copy_file_range where the
// kernel can, else through a buffer.  False on a host error.
bool move_bytes(int src, int dst, uint64_t size) {
  loff_t in = 0, outp = 0;
  bool ranged = true;
  while (uint64_t(in) < size && ranged) {
    ssize_t n = copy_file_range(src, &in, dst, &outp,
                                size_t(std::min<uint64_t>(size - uint64_t(in), 1 << 30)), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                  errno == EBADF))
      ranged = false;
    else if (n < 0)
      return false;
    else if (n == 0)
      break;  // the source is shorter than it was
  }
  if (uint64_t(in) >= size) return true;
  std::unique_ptr<uint8_t[]> buf(new uint8_t[1 << 20]);
  uint64_t pos = uint64_t(in);
  while (pos < size) {
    ssize_t r = pread(src, buf.get(), size_t(std::min<uint64_t>(size - pos, 1 << 20)), off_t(pos));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return r == 0;
    for (ssize_t done = 0; done < r;) {
      ssize_t w = pwrite(dst, buf.get() + done, size_t(r - done), off_t(pos + uint64_t(done)));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
    pos += uint64_t(r);
  }
  return true;
}

// Room for `size` bytes in the file behind fd, whose allocation is `had`
// bytes: reserved with fallocate, or at least seen free on the file system.
bool room_for(int fd, uint64_t size, const struct stat& st) {
  if (size == 0) return true;
  if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(size)) == 0) return true;
  if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
    // Give back what the attempt took beyond the file's end.
    if (uint64_t(st.st_size) < size)
      fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, st.st_size,
                off_t(size - uint64_t(st.st_size)));
    return false;
  }
  struct statvfs vfs;
  if (fstatvfs(fd, &vfs)) return true;
  uint64_t held = uint64_t(st.st_blocks) * 512;
  uint64_t need = size > held ? size - held : 0;
  return uint64_t(vfs.f_bavail) * vfs.f_frsize >= need + (1 << 20);
}

// The size bytes of src into fd, once there is room for them, with src's
// times (sst) on it: a new file and one written over alike.
copy_result fill(int src, int fd, uint64_t size, const struct stat& dst_st,
                 const struct stat& sst) {
  copy_result result = copy_result::copied;
  if (!room_for(fd, size, dst_st))
    result = copy_result::no_space;
  else if (!move_bytes(src, fd, size) || ftruncate(fd, off_t(size)))
    result = errno == ENOSPC ? copy_result::no_space : copy_result::failed;
  if (result == copy_result::copied) {
    struct timespec times[2] = {sst.st_atim, sst.st_mtim};
    futimens(fd, times);
  }
  return result;
}

// Copies a host file onto a DOS destination (dst_name), never leaving an
// existing destination cut short, half-written or torn: the room is made
// sure of first; then the bytes go to a new file that takes the old one's
// place by a rename (the 56h step), or, where a rename would change the
// file's links, owner or attributes, in place, the file keeping its inode.
copy_result copy_host_file(const std::string& src_host, const resolved& dst,
                           const std::string& dst_name) {
  struct stat sst;
  if (stat(src_host.c_str(), &sst) || !S_ISREG(sst.st_mode)) return copy_result::not_found;
  sync_host_file(sst.st_dev, sst.st_ino);
  int src = open(src_host.c_str(), O_RDONLY | O_CLOEXEC);
  if (src < 0) return errno == ENOENT ? copy_result::not_found : copy_result::access_denied;
  if (fstat(src, &sst)) {
    close(src);
    return copy_result::failed;
  }
  uint64_t size = uint64_t(sst.st_size);
  copy_result result = copy_result::copied;
  if (dst.exists) {
    struct stat dst_st, lst;
    bool lstat_ok = lstat(dst.host.c_str(), &lst) == 0;
    bool link = lstat_ok && S_ISLNK(lst.st_mode);
    if (stat(dst.host.c_str(), &dst_st)) {
      close(src);
      return copy_result::access_denied;
    }
    if (same_file(sst, dst_st)) {
      close(src);
      return copy_result::onto_itself;
    }
    if (!S_ISREG(dst_st.st_mode) || read_only(dst_st) ||
        (lstat_ok && write_refused(dst.dir, lst, dst_st))) {
      close(src);
      return copy_result::access_denied;
    }
    int fd = open(dst.host.c_str(), O_WRONLY | O_CLOEXEC | (link ? 0 : O_NOFOLLOW));
    if (fd < 0) {
      close(src);
      return copy_result::access_denied;
    }
    sync_host_file(dst_st.st_dev, dst_st.st_ino);
    // Bytes added to the target since the program read it would be lost.
    if (fstat(fd, &dst_st) || !unchanged_since_opened(dst.host, dst_st)) {
      close(fd);
      close(src);
      return copy_result::access_denied;
    }
    replacement next;
    if (begin_replacement(dst.host, fd, dst_st, &next)) {
      struct stat next_st;
      fstat(next.fd, &next_st);
      result = fill(src, next.fd, size, next_st, sst);
      uint16_t e = result == copy_result::copied ? interpreter::step(0x56, 0, dst_name, 0, 0) : 0;
      if (e) result = step_failure(e);
      if (result != copy_result::copied)
        abandon_replacement(&next);
      else if (!finish_replacement(&next))
        result = copy_result::failed;
      close(fd);
    } else {
      // In place, a signal would leave the file half written: it waits.
      signals_held held;
      result = fill(src, fd, size, dst_st, sst);
      close(fd);
    }
    sync_host_file(dst_st.st_dev, dst_st.st_ino);
  } else {
    std::string host = host_join(dst.dir, dst.last);
    int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      close(src);
      return errno == ENOSPC ? copy_result::no_space : copy_result::access_denied;
    }
    entry_changed(host);
    struct stat dst_st;
    fstat(fd, &dst_st);
    result = fill(src, fd, size, dst_st, sst);
    close(fd);
    if (result != copy_result::copied && unlink(host.c_str()) == 0) entry_changed(host);
  }
  close(src);
  return result;
}

// The destination name for a source under a pattern such as *.BAK.
std::string apply_pattern(const std::string& pattern, const std::string& name) {
  auto split = [](const std::string& n, std::string* base, std::string* ext) {
    size_t dot = n.find('.');
    *base = n.substr(0, dot);
    *ext = dot == std::string::npos ? "" : n.substr(dot + 1);
  };
  std::string pb, pe, nb, ne;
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
  std::string b = part(pb, nb, 8), e = part(pe, ne, 3);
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
  int e = resolve(name, true, r);
  if (!e && r->is_dir) e = resolve(dos_dir_named(*r) + "*.*", true, r);
  return !e && !r->device && !find_all(*r, 0, matches);
}

// A COPY or DEL line's names and the files that its first stands for
// (none when it stands for no file): false, with the complaint said, when
// the names are refused.
bool interpreter::line_files(const std::string& args, size_t most, line_targets* t) {
  if (!names_of(args, most, &t->names)) return false;
  if (!files_named(t->names[0], &t->r, &t->matches)) t->matches.clear();
  return true;
}

void interpreter::copy_command(const std::string& args) {
  line_targets t;
  if (!line_files(args, 2, &t)) return;
  const std::vector<std::string>& names = t.names;
  const resolved& src = t.r;
  const std::vector<found>& matches = t.matches;
  if (matches.empty()) {
    say("File not found - " + upper_name(names[0]));
    say_copied(0);
    return;
  }
  resolved dst;
  int e = resolve(names.size() > 1 ? names[1] : std::string("."), true, &dst);
  if (e) {
    say("Path not found");
    say_copied(0);
    return;
  }
  bool into_dir = dst.is_dir;
  if (!into_dir && !dst.wild && matches.size() > 1) {
    say("Cannot copy several files onto one");
    say_copied(0);
    return;
  }
  unsigned copied = 0;
  const std::string src_dir = dos_dir(src), dst_dir = into_dir ? dos_dir_named(dst) : dos_dir(dst);
  for (const found& f : matches) {
    resolved target = dst;
    std::string dst_name;
    if (into_dir)
      dst_name = dst_dir + f.short_name;
    else if (dst.wild)
      dst_name = dst_dir + apply_pattern(dst.last, f.short_name);
    if (!dst_name.empty() && resolve(dst_name, false, &target)) {
      say("Path not found");
      break;
    }
    if (target.device) {
      if (copy_to_device(f.host, src_dir + f.short_name, dst_name.empty() ? names[1] : dst_name))
        ++copied;
      continue;
    }
    if (src.wild) say(src_dir + f.short_name);
    int step_error =
        copy_steps(src_dir + f.short_name, dos_dir(target) + target.last, target.exists, f.size);
    copy_result r = step_error ? step_failure(step_error)
                               : copy_host_file(f.host, target, dos_dir(target) + target.last);
    if (r == copy_result::copied) {
      ++copied;
      continue;
    }
    if (r == copy_result::onto_itself)
      say("File cannot be copied onto itself");
    else if (r == copy_result::access_denied)
      say("Access denied");
    else if (r == copy_result::no_space)
      say("Insufficient disk space");
    else if (r == copy_result::not_found)
      say("File not found - " + src_dir + f.short_name);
    else
      say("File creation error");
    break;
  }
  say_copied(copied);
}

// COPY onto NUL, CON and the other devices goes through the device.
bool interpreter::copy_to_device(const std::string& src_host, const std::string& src_name,
                                 const std::string& device) {
  uint16_t h;
  if (step(0x3D, 0, src_name, 0, 0)) return false;
  if (call_open(device, 1, &h)) return false;
  int fd = open(src_host.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = fd >= 0;
  uint8_t buf[4096];
  ssize_t n = 0;
  while (ok && (n = read(fd, buf, sizeof buf)) > 0) {
    uint16_t done;
    ok = !step(0x3F, 0, std::string(), sizeof buf, uint16_t(n)) &&
         !call_write(h, buf, uint16_t(n), &done) && done == n;
  }
  if (fd >= 0) close(fd);
  call_close(h);
  step(0x3E, 0, std::string(), 0, 0);
  return ok && n == 0;
}

int interpreter::copy_steps(const std::string& from, const std::string& to, bool exists,
                            uint32_t size) {
  if (uint16_t e = step(0x3D, 0, from, 0, 0)) return e;
  if (uint16_t e = exists ? step(0x3D, 1, to, 0, 0) : step(0x3C, 0, to, 0, 0)) return e;
  for (uint32_t left = size; left;) {
    uint16_t n = uint16_t(std::min<uint32_t>(left, 0x8000));
    if (uint16_t e = step(0x3F, 0, std::string(), n, n)) return e;
    uint16_t room;
    if (uint16_t e = write_step(n, &room)) return e;
    if (room < n) return short_copy;
    left -= n;
  }
  if (uint16_t e = step(0x3E, 0, std::string(), 0, 0)) return e;
  return step(0x3E, 0, std::string(), 0, 0);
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
    int answer = -1, c;
    // The answer is a line; console input ends it with CR LF.
    while ((c = read_standard_input()) >= 0 && c != '\n')
      if (answer < 0 && c != '\r' && !blank(char(c))) answer = c;
    say("");
    if (answer != 'Y' && answer != 'y') return;
  }
  const std::string dir = dos_dir(r);
  for (const found& f : t.matches) {
    int err = call_delete(dir + f.short_name);
    if (err == dos_access_denied)
      say("Access denied");
    else if (err)
      say("File not found");
  }
}
}  // namespace emu::detail
