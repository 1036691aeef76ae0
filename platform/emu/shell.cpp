// 4B00h and the built-in COMMAND.COM.
//
// The emulated PC never runs host programs: the only program it can load
// is its own command interpreter, Z:\COMMAND.COM, which runs inside this
// process as a child with its own handle table and a copy of the
// environment.  It works through the emulated DOS, so a batch file sees the
// same drives, short names and devices as the program that started it.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/emu/fs_internal.h"
#include "platform/emu/fs_state.h"
#include "platform/emu/machine.h"

namespace emu::shell {

using namespace emu::fs;

namespace {

constexpr uint16_t kInterpreterParagraphs = 0x1000;

// The environment the next interpreter run gets (a copy of its parent's).
std::vector<std::string>* g_next_environment = nullptr;

bool environment_at(uint16_t seg, std::vector<std::string>* env) {
  std::string entry;
  for (uint32_t off = 0; off < 0x8000; ++off) {
    char c = char(pc_far_byte(seg, uint16_t(off)));
    if (c) {
      entry += c;
      continue;
    }
    if (entry.empty()) return true;
    env->push_back(entry);
    entry.clear();
  }
  return false;
}

// An unended block still gives the entries before the cut.
std::vector<std::string> environment_of_program() {
  std::vector<std::string> env;
  uint16_t seg = pc_psp_word(0x2C);
  if (seg) environment_at(seg, &env);
  return env;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

void out(const std::string& s) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
  size_t n = s.size();
  while (n) {
    uint16_t c = uint16_t(std::min<size_t>(n, 0xFFFF));
    detail::write_standard_output(p, c);
    p += c;
    n -= c;
  }
}

void say(const std::string& line) { out(line + "\r\n"); }

void say_copied(unsigned n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%9u file(s) copied", n);
  say(buf);
}

// The DOS form of the directory that r names, ending in a backslash.
std::string dos_dir_named(const resolved& r) {
  return dos_dir(r) + (r.last.empty() ? "" : r.last + "\\");
}

// ------------------------------------------------------------ copying

enum class copy_result { copied, onto_itself, access_denied, no_space, failed, not_found };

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

// Copies a host file onto a DOS destination, never leaving an existing
// destination cut short or half-written for lack of space: the room is
// made sure of first, then the bytes go in place (so the file keeps its
// inode, owner, permissions and links) and it is cut to the new length.
copy_result copy_host_file(const std::string& src_host, const resolved& dst) {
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
    fstat(fd, &dst_st);
    sync_host_file(dst_st.st_dev, dst_st.st_ino);
    result = fill(src, fd, size, dst_st, sst);
    close(fd);
    sync_host_file(dst_st.st_dev, dst_st.st_ino);
  } else {
    std::string host = host_join(dst.dir, dst.last);
    int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      close(src);
      return errno == ENOSPC ? copy_result::no_space : copy_result::access_denied;
    }
    struct stat dst_st;
    fstat(fd, &dst_st);
    result = fill(src, fd, size, dst_st, sst);
    close(fd);
    if (result != copy_result::copied) unlink(host.c_str());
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

// ------------------------------------------------------------ the interpreter

struct interpreter {
  std::vector<std::string> env;
  bool echo = true;
  bool exit_requested = false;
  // The running batch file.
  bool in_batch = false;
  std::string batch_name;  // as DOS opens it
  uint64_t batch_offset = 0;
  std::vector<std::string> params;  // %0 to %9

  std::string variable(const std::string& name) const {
    for (const std::string& e : env)
      if (e.size() > name.size() && e[name.size()] == '=' && e.compare(0, name.size(), name) == 0)
        return e.substr(name.size() + 1);
    return "";
  }

  std::string prompt() const {
    std::string p = variable("PROMPT");
    if (p.empty()) p = "$P$G";
    std::string r;
    for (size_t i = 0; i < p.size(); ++i) {
      if (p[i] != '$' || i + 1 == p.size()) {
        r += p[i];
        continue;
      }
      char c = char(std::toupper((unsigned char)p[++i]));
      std::string dir;
      switch (c) {
        case 'P':
          r += char(g_current_drive);
          r += ":\\";
          if (!current_directory_of(0, &dir)) r += dir;
          break;
        case 'N':
          r += char(g_current_drive);
          break;
        case 'G':
          r += '>';
          break;
        case 'L':
          r += '<';
          break;
        case 'B':
          r += '|';
          break;
        case 'Q':
          r += '=';
          break;
        case '$':
          r += '$';
          break;
        case '_':
          r += "\r\n";
          break;
        case 'E':
          r += '\x1b';
          break;
        case 'H':
          r += '\b';
          break;
        default:
          break;
      }
    }
    return r;
  }

  // %%, %0 to %9 and %NAME% as a batch file has them.
  std::string expand(const std::string& line) const {
    std::string r;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] != '%') {
        r += line[i];
        continue;
      }
      if (i + 1 < line.size() && line[i + 1] == '%') {
        r += '%';
        ++i;
      } else if (i + 1 < line.size() && line[i + 1] >= '0' && line[i + 1] <= '9') {
        size_t k = size_t(line[i + 1] - '0');
        if (k < params.size()) r += params[k];
        ++i;
      } else {
        size_t close = line.find('%', i + 1);
        if (close == std::string::npos) continue;  // a lone % is dropped
        r += variable(upper_name(line.substr(i + 1, close - i - 1)));
        i = close;
      }
    }
    return r;
  }

  // -------------------------------------------------------- commands

  void echo_command(const std::string& args) {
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

  static std::vector<std::string> words(const std::string& args) {
    std::vector<std::string> w;
    std::string piece;
    for (size_t i = 0; i <= args.size(); ++i) {
      char c = i < args.size() ? args[i] : ' ';
      if (blank(c) || c == ',' || c == ';' || c == '=') {
        if (!piece.empty()) w.push_back(piece);
        piece.clear();
      } else {
        piece += c;
      }
    }
    return w;
  }

  static bool is_switch(const std::string& w) {
    std::string u = upper_name(w);
    return u == "/A" || u == "/B" || u == "/V" || u == "/Y" || u == "/-Y" || u == "/P";
  }

  // The names of a COPY or DEL line, switches left out; false, with the
  // complaint said, when there are none or more than most.
  static bool names_of(const std::string& args, size_t most, std::vector<std::string>* names) {
    for (const std::string& w : words(args))
      if (!is_switch(w)) names->push_back(w);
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
  static bool files_named(const std::string& name, resolved* r, std::vector<found>* matches) {
    int e = resolve(name, true, r);
    if (!e && r->is_dir) e = resolve(dos_dir_named(*r) + "*.*", true, r);
    return !e && !r->device && !find_all(*r, 0, matches);
  }

  void copy_command(const std::string& args) {
    std::vector<std::string> names;
    if (!names_of(args, 2, &names)) return;
    resolved src;
    std::vector<found> matches;
    if (!files_named(names[0], &src, &matches)) {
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
    const std::string src_dir = dos_dir(src),
                      dst_dir = into_dir ? dos_dir_named(dst) : dos_dir(dst);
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
        if (copy_to_device(f.host, dst_name.empty() ? names[1] : dst_name)) ++copied;
        continue;
      }
      if (src.wild) say(src_dir + f.short_name);
      copy_result r = copy_host_file(f.host, target);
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
  static bool copy_to_device(const std::string& src_host, const std::string& device) {
    uint16_t h;
    if (open_file(device, 1, &h)) return false;
    int fd = open(src_host.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0;
    uint8_t buf[4096];
    ssize_t n = 0;
    while (ok && (n = read(fd, buf, sizeof buf)) > 0) {
      uint32_t done;
      ok = !write_file(h, buf, uint32_t(n), &done) && done == uint32_t(n);
    }
    if (fd >= 0) close(fd);
    close_file(h);
    return ok && n == 0;
  }

  static bool every_name(const std::string& pattern) {
    size_t dot = pattern.find('.');
    std::string base = pattern.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : pattern.substr(dot + 1);
    auto all = [](const std::string& p, size_t width) {
      return !p.empty() && p.find_first_not_of("?*") == std::string::npos &&
             (p.find('*') != std::string::npos || p.size() == width);
    };
    return all(base, 8) && all(ext, 3);
  }

  void del_command(const std::string& args) {
    std::vector<std::string> names;
    if (!names_of(args, 1, &names)) return;
    resolved r;
    std::vector<found> matches;
    if (!files_named(names[0], &r, &matches)) {
      say("File not found");
      return;
    }
    if (every_name(r.last)) {
      out("All files in directory will be deleted!\r\nAre you sure (Y/N)?");
      int answer = -1, c;
      // The answer is a line; console input ends it with CR LF.
      while ((c = detail::read_standard_input()) >= 0 && c != '\n')
        if (answer < 0 && c != '\r' && !blank(char(c))) answer = c;
      say("");
      if (answer != 'Y' && answer != 'y') return;
    }
    const std::string dir = dos_dir(r);
    for (const found& f : matches) {
      int err = delete_file(dir + f.short_name);
      if (err == 5)
        say("Access denied");
      else if (err)
        say("File not found");
    }
  }

  // The file that a command word names: a batch file, or a program the
  // emulated PC cannot start.  "" when there is none.
  std::string find_program(const std::string& word, bool* batch, bool* interpreter_itself) {
    *batch = false;
    *interpreter_itself = false;
    std::string u = upper_name(word);
    size_t slash = u.find_last_of("\\/:");
    std::string leaf = slash == std::string::npos ? u : u.substr(slash + 1);
    bool has_ext = leaf.find('.') != std::string::npos;
    std::vector<std::string> places{""};
    if (slash == std::string::npos) {
      std::string path = variable("PATH");
      size_t start = 0;
      while (start <= path.size()) {
        size_t semi = path.find(';', start);
        std::string p =
            path.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
        if (!p.empty()) places.push_back(p.back() == '\\' || p.back() == '/' ? p : p + "\\");
        if (semi == std::string::npos) break;
        start = semi + 1;
      }
    }
    static const char* const kinds[] = {".COM", ".EXE", ".BAT"};
    for (const std::string& place : places) {
      std::vector<std::string> tries;
      if (has_ext)
        tries.push_back(place + u);
      else
        for (const char* k : kinds) tries.push_back(place + u + k);
      for (const std::string& t : tries) {
        resolved r;
        if (resolve(t, false, &r) || !r.exists || r.is_dir || r.device) continue;
        std::string ext =
            r.last.substr(r.last.find('.') == std::string::npos ? r.last.size() : r.last.find('.'));
        if (r.virtual_z)
          *interpreter_itself = true;
        else if (ext == ".BAT")
          *batch = true;
        else if (ext != ".COM" && ext != ".EXE")
          continue;
        return dos_dir(r) + r.last;
      }
    }
    return "";
  }

  void run_nested(const std::string& args) {
    std::string text = args;
    if (text.size() > 126) text.resize(126);
    std::vector<uint8_t> tail;
    tail.push_back(uint8_t(text.size()));
    tail.insert(tail.end(), text.begin(), text.end());
    tail.push_back(0x0D);
    std::vector<std::string> copy = env;
    begin_child();
    g_next_environment = &copy;
    detail::run_interpreter(tail.data());
    end_child();
  }

  // A command line without its redirections: what it is and does.
  void command(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (blank(text[i]) || text[i] == '@')) ++i;
    if (i == text.size()) return;
    size_t j = i;
    while (j < text.size() && std::isalpha((unsigned char)text[j])) ++j;
    std::string name = upper_name(text.substr(i, j - i));
    char next = j < text.size() ? text[j] : '\0';
    bool internal_end = !next || blank(next) || std::strchr(".,;=/+[]\"", next);
    std::string args = text.substr(j);
    if (internal_end) {
      if (name == "ECHO") return echo_command(args);
      if (name == "REM") return;
      if (name == "CLS") return detail::clear_screen();
      if (name == "COPY") return copy_command(args);
      if (name == "DEL" || name == "ERASE") return del_command(args);
      if (name == "EXIT") {
        exit_requested = true;
        return;
      }
    }
    // A drive letter alone changes the current drive.
    size_t end = i;
    while (end < text.size() && !blank(text[end]) && !std::strchr(";,=+", text[end])) ++end;
    std::string word = text.substr(i, end - i);
    if (word.size() == 2 && word[1] == ':' && std::isalpha((unsigned char)word[0])) {
      char d = char(std::toupper((unsigned char)word[0]));
      if (d == 'Z' || g_drives[d - 'A'].present)
        g_current_drive = d;
      else
        say("Invalid drive");
      return;
    }
    bool batch, itself;
    std::string program = find_program(word, &batch, &itself);
    if (itself) return run_nested(text.substr(end));
    if (!batch) {
      say("Bad command or file name");
      return;
    }
    // A batch file started from a batch file takes its place.
    in_batch = true;
    batch_name = program;
    batch_offset = 0;
    params = words(text.substr(end));
    params.insert(params.begin(), word);
    if (params.size() > 10) params.resize(10);
  }

  // Takes "> file", ">> file" and "< file" out of a line.
  struct redirection {
    std::string output, input;
    bool append = false;
  };
  static std::string take_redirections(const std::string& line, redirection* r) {
    std::string rest;
    for (size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      if (c != '>' && c != '<') {
        rest += c;
        continue;
      }
      bool append = c == '>' && i + 1 < line.size() && line[i + 1] == '>';
      if (append) ++i;
      size_t k = i + 1;
      while (k < line.size() && blank(line[k])) ++k;
      size_t start = k;
      while (k < line.size() && !blank(line[k]) && !std::strchr("<>|", line[k])) ++k;
      std::string file = line.substr(start, k - start);
      if (c == '>') {
        r->output = file;
        r->append = append;
      } else {
        r->input = file;
      }
      i = k - 1;
    }
    return rest;
  }

  // Runs one command line with its redirections; standard handles are put
  // back afterwards.
  void line(const std::string& raw) {
    size_t pipe = raw.find('|');
    if (pipe != std::string::npos) {
      // Nothing here reads standard input, so the left side's output is
      // what a pipe would give the right side, and it is not shown.
      line(raw.substr(0, pipe) + " > NUL");
      if (!exit_requested) line(raw.substr(pipe + 1) + " < NUL");
      return;
    }
    redirection r;
    std::string text = take_redirections(raw, &r);
    size_t i = text.find_first_not_of(" \t@");
    if (i != std::string::npos && upper_name(text.substr(i, 3)) == "REM" &&
        (i + 3 == text.size() || blank(text[i + 3])))
      return;
    uint16_t saved_out = 0xFFFF, saved_in = 0xFFFF;
    if (!r.input.empty()) {
      uint16_t h;
      if (open_file(r.input, 0, &h)) {
        say("File not found");
        return;
      }
      if (duplicate_handle(0, &saved_in)) {
        close_file(h);
        return;
      }
      force_handle(h, 0);
      close_file(h);
    }
    if (!r.output.empty()) {
      uint16_t h;
      int e = 2;
      if (r.append && !(e = open_file(r.output, 2, &h))) seek_end(h);
      if (e == 2) e = create_file(r.output, &h);
      if (e || duplicate_handle(1, &saved_out)) {
        if (!e) close_file(h);
        say(e == 5 ? "Access denied" : "File creation error");
        restore(0, saved_in);
        return;
      }
      force_handle(h, 1);
      close_file(h);
    }
    command(text);
    restore(1, saved_out);
    restore(0, saved_in);
  }

  static void restore(uint16_t standard, uint16_t saved) {
    if (saved == 0xFFFF) return;
    force_handle(saved, standard);
    close_file(saved);
  }

  // The next line of the running batch file, read afresh through DOS as
  // COMMAND.COM does; false at its end or when the file has gone.
  bool next_batch_line(std::string* text) {
    uint16_t h;
    if (open_file(batch_name, 0, &h)) {
      say("Batch file missing");
      return false;
    }
    seek_to(h, batch_offset);
    text->clear();
    bool any = false, ended = false;
    char buf[512];
    uint32_t done;
    while (!ended && !read_file(h, buf, sizeof buf, &done) && done) {
      for (uint32_t k = 0; k < done; ++k) {
        if (buf[k] == 26) {
          ended = true;
          break;
        }
        any = true;
        ++batch_offset;
        if (buf[k] == '\n') {
          ended = true;
          break;
        }
        *text += buf[k];
      }
      if (ended) break;
    }
    close_file(h);
    if (!text->empty() && text->back() == '\r') text->pop_back();
    if (any) return true;
    return false;
  }

  void run_batch() {
    std::string text;
    while (in_batch && !exit_requested) {
      if (!next_batch_line(&text)) break;
      text = expand(text);
      size_t i = text.find_first_not_of(" \t");
      if (i == std::string::npos || text[i] == ':') continue;
      bool quiet = text[i] == '@';
      if (echo && !quiet) out("\r\n" + prompt() + text.substr(i) + "\r\n");
      line(text);
    }
    in_batch = false;
  }

  // A line given with /C, or typed at the prompt: a batch file it starts
  // runs to its end.
  void top_line(const std::string& text) {
    line(text);
    if (in_batch) run_batch();
  }

  void interactive() {
    while (!exit_requested) {
      out("\r\n" + prompt());
      std::string typed;
      int c;
      bool any = false;
      while ((c = detail::read_standard_input()) >= 0) {
        any = true;
        if (c == '\n') break;
        if (c != '\r') typed += char(c);
      }
      if (!any) break;
      top_line(typed);
    }
  }
};

}  // namespace

uint16_t exec_call(const char* program, const dos_exec_block* block) {
  resolved r;
  if (int e = resolve(program, false, &r)) return uint16_t(e == 15 ? 3 : e);
  if (r.device) return 5;
  if (!r.exists) return 2;
  if (r.is_dir) return 5;
  if (!r.virtual_z) return 11;  // host programs are never run
  if (detail::free_paragraphs() < kInterpreterParagraphs) return 8;
  std::vector<std::string> env;
  if (block->environment == 0)
    env = environment_of_program();
  else if (!environment_at(block->environment, &env))
    return 10;
  begin_child();
  g_next_environment = &env;
  detail::run_interpreter(block->command_tail);
  end_child();
  return 0;
}

}  // namespace emu::shell

namespace emu::detail {

int run_interpreter(const uint8_t* command_tail) {
  using namespace emu::shell;
  interpreter sh;
  if (g_next_environment) {
    sh.env = *g_next_environment;
    g_next_environment = nullptr;
  } else {
    sh.env = environment_of_program();
  }
  std::string tail(reinterpret_cast<const char*>(command_tail) + 1, command_tail[0]);
  size_t cr = tail.find('\r');
  if (cr != std::string::npos) tail.resize(cr);
  size_t i = tail.find_first_not_of(" \t");
  if (i != std::string::npos && tail[i] == '/' && i + 1 < tail.size() &&
      (tail[i + 1] == 'C' || tail[i + 1] == 'c')) {
    sh.echo = true;
    sh.top_line(tail.substr(i + 2));
    return 0;
  }
  sh.interactive();
  return 0;
}

}  // namespace emu::detail

uint16_t dos_exec(const char* program, const dos_exec_block* block) {
  uint16_t err =
      emu::fs::dos_call(0x4B, 0x00, [&] { return emu::shell::exec_call(program, block); });
  if (emu::detail::logging()) emu::fs::log_dos(0x4B, 0x00, 0, 0, 0, program, err, 0);
  return err;
}
