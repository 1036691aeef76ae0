// The in-place record and the recovery from it.  The record is a small
// text file beside the kept original, both named by the target's device
// and inode, so that the next run on the file finds them by name.  Each
// step is on disk before the next depends on it: the kept original and
// the record before the first byte of the target is overwritten, the
// target before the record goes.
#include "linux/recovery.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "linux/host.h"
#include "linux/run_policy.h"
#include "linux/signals.h"
#include "platform/emu/emu.h"
#include "platform/host_calls.h"

namespace front {

namespace {

// ------------------------------------------------------------ fingerprint

constexpr uint64_t prime1 = 0x9E3779B185EBCA87ULL;
constexpr uint64_t prime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr uint64_t prime3 = 0x165667B19E3779F9ULL;

uint64_t rotate(uint64_t x, unsigned by) { return x << by | x >> (64 - by); }
uint64_t mix(uint64_t acc, uint64_t v) { return rotate(acc + v * prime2, 31) * prime1; }

uint64_t load(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

// Four lanes over 32-byte stripes, fed block by block.
class hasher {
 public:
  void add(const uint8_t* p, size_t n) {
    total_ += n;
    if (held_ > 0) {
      size_t take = n < sizeof stripe_ - held_ ? n : sizeof stripe_ - held_;
      memcpy(stripe_ + held_, p, take);
      held_ += take;
      p += take;
      n -= take;
      if (held_ < sizeof stripe_) return;
      eat(stripe_);
      held_ = 0;
    }
    for (; n >= sizeof stripe_; p += sizeof stripe_, n -= sizeof stripe_) eat(p);
    memcpy(stripe_, p, n);
    held_ = n;
  }
  uint64_t end() const {
    uint64_t h = rotate(lane_[0], 1) + rotate(lane_[1], 7) + rotate(lane_[2], 12) +
                 rotate(lane_[3], 18) + total_ * prime3;
    for (size_t i = 0; i < held_; ++i) h = rotate(h ^ (stripe_[i] * prime3), 11) * prime1;
    h ^= h >> 33;
    h *= prime2;
    h ^= h >> 29;
    h *= prime3;
    return h ^ (h >> 32);
  }

 private:
  void eat(const uint8_t* p) {
    for (size_t i = 0; i < 4; ++i) lane_[i] = mix(lane_[i], load(p + 8 * i));
  }
  uint64_t lane_[4] = {prime1 + prime2, prime2, 0, 0 - prime1};
  uint8_t stripe_[32] = {};
  size_t held_ = 0;
  uint64_t total_ = 0;
};

// ------------------------------------------------------------ host files

std::string hex_of(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::string bytes_of_hex(const std::string& hex) {
  std::string out;
  auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(value(hex[i]) << 4 | value(hex[i + 1])));
  return out;
}

std::string names_for(const struct stat& target, const char* kind) {
  char name[96];
  snprintf(name, sizeof name, "KORVELT-%llx-%llu%s", static_cast<unsigned long long>(target.st_dev),
           static_cast<unsigned long long>(target.st_ino), kind);
  return name;
}

// The same file open anew with other flags: through /proc, so that no
// path is looked up again.
int reopen(int fd, int flags) {
  char proc[40];
  snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  int again = open(proc, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat a;
  struct stat b;
  if (again >= 0 && (fstat(fd, &a) != 0 || fstat(again, &b) != 0 || a.st_dev != b.st_dev ||
                     a.st_ino != b.st_ino)) {
    close(again);
    errno = ESTALE;
    return -1;
  }
  return again;
}

// A file of ours in the work directory, neither a link nor another
// user's: a shared TEMP may hold anything under our names.
int open_ours(int dir_fd, const std::string& name, struct stat* st) {
  int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode) || st->st_uid != geteuid()) {
    close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

// A small file in dir, on disk under its name once this returns true
// (the directory itself is synced by the caller).
bool write_durably(int dir_fd, const std::string& name, const std::string& bytes) {
  const std::string part = name + ".NEW";
  host_calls::unlink_at(dir_fd, part.c_str(), 0);
  int fd = host_calls::open_at(dir_fd, part.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok =
      host_calls::write_whole(fd, bytes.data(), bytes.size(), 0) && host_calls::sync_all(fd) == 0;
  int e = errno;
  ok = close(fd) == 0 && ok;
  if (ok && host_calls::rename_at(dir_fd, part.c_str(), dir_fd, name.c_str()) == 0) return true;
  if (ok) e = errno;
  host_calls::unlink_at(dir_fd, part.c_str(), 0);
  errno = e;
  return false;
}

// All of from's bytes over the start of to, cut to their length, with
// these times (none: as the write leaves them); on disk when this
// returns true.
bool copy_over(int from, int to, uint64_t size, const struct timespec* times) {
  std::vector<char> block(size_t(1) << 20);
  for (uint64_t at = 0; at < size;) {
    size_t want = size - at < block.size() ? size_t(size - at) : block.size();
    ssize_t n = pread(from, block.data(), want, off_t(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    if (!host_calls::write_whole(to, block.data(), size_t(n), off_t(at))) return false;
    at += uint64_t(n);
  }
  if (host_calls::cut(to, off_t(size)) != 0) return false;
  if (times) futimens(to, times);
  return host_calls::sync_data(to) == 0 || errno == EINVAL;
}

// ------------------------------------------------------------ the record

struct record {
  uint64_t device = 0, inode = 0;
  std::string target;         // as the user knew it, for the notes
  std::string original_copy;  // the kept original's name in the work directory
  fingerprint original, converted;
  struct timespec times[2] = {};
};

std::string text_of(const record& r) {
  char line[256];
  std::string s = "korvelt in-place record 1\n";
  snprintf(line, sizeof line, "file %llu %llu\n", static_cast<unsigned long long>(r.device),
           static_cast<unsigned long long>(r.inode));
  s += line;
  s += "target " + hex_of(r.target) + "\n";
  s += "kept " + hex_of(r.original_copy) + "\n";
  snprintf(line, sizeof line, "original %llu %016llx %lld %ld %lld %ld\n",
           static_cast<unsigned long long>(r.original.size),
           static_cast<unsigned long long>(r.original.hash),
           static_cast<long long>(r.times[0].tv_sec), r.times[0].tv_nsec,
           static_cast<long long>(r.times[1].tv_sec), r.times[1].tv_nsec);
  s += line;
  snprintf(line, sizeof line, "converted %llu %016llx\n",
           static_cast<unsigned long long>(r.converted.size),
           static_cast<unsigned long long>(r.converted.hash));
  s += line;
  return s + "end\n";
}

bool parse(const std::string& text, record* r) {
  char target[8192] = "";
  char original_copy[512] = "";
  unsigned long long n[6] = {};  // device, inode, sizes and hashes
  long long seconds[2] = {};
  long nanoseconds[2] = {};
  int got = sscanf(text.c_str(),
                   "korvelt in-place record 1\nfile %llu %llu\ntarget %8191s\nkept %511s\n"
                   "original %llu %llx %lld %ld %lld %ld\nconverted %llu %llx\nend",
                   &n[0], &n[1], target, original_copy, &n[2], &n[3], &seconds[0], &nanoseconds[0],
                   &seconds[1], &nanoseconds[1], &n[4], &n[5]);
  if (got != 12 || text.find("\nend\n") == std::string::npos) return false;
  r->device = n[0];
  r->inode = n[1];
  r->target = bytes_of_hex(target);
  r->original_copy = bytes_of_hex(original_copy);
  r->original = {n[2], n[3]};
  r->converted = {n[4], n[5]};
  for (int i = 0; i < 2; ++i) r->times[i] = {time_t(seconds[i]), nanoseconds[i]};
  return r->original_copy.find('/') == std::string::npos && !r->original_copy.empty();
}

bool read_record(int dir_fd, const std::string& name, record* r) {
  struct stat st;
  int fd = open_ours(dir_fd, name, &st);
  if (fd < 0) return false;
  std::string text(size_t(st.st_size < 16384 ? st.st_size : 16384), '\0');
  ssize_t n = pread(fd, text.data(), text.size(), 0);
  close(fd);
  if (n != ssize_t(text.size()) || st.st_nlink != 1) return false;
  return parse(text, r);
}

// The kept original, then the record: a record never names nothing.
void remove_record(int dir_fd, const std::string& name, const record& r) {
  host_calls::unlink_at(dir_fd, r.original_copy.c_str(), 0);
  host_calls::unlink_at(dir_fd, name.c_str(), 0);
}

// The kept original of this run: a second name of the DOS program's
// backup, whatever later runs do with that name; a copy where the file
// system has no second names.
bool keep_original(int backup_dir, const std::string& backup, int dir_fd,
                   const std::string& copy_name) {
  if (host_calls::link_at(backup_dir, backup.c_str(), dir_fd, copy_name.c_str(), 0) == 0)
    return true;
  if (errno != EPERM && errno != EMLINK && errno != EOPNOTSUPP && errno != ENOSYS && errno != EXDEV)
    return false;
  struct stat st;
  int from = open_ours(backup_dir, backup, &st);
  if (from < 0) return false;
  int to = host_calls::open_at(dir_fd, copy_name.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool ok = to >= 0 && copy_over(from, to, uint64_t(st.st_size), nullptr);
  int e = errno;
  close(from);
  if (to >= 0) close(to);
  if (!ok && to >= 0) host_calls::unlink_at(dir_fd, copy_name.c_str(), 0);
  errno = e;
  return ok;
}

// ------------------------------------------------------------ the run

struct armed_run {
  bool armed = false;
  int work_fd = -1;
  // Where the record and the kept original go: the work directory, or
  // the shared one above a run's own.
  int records_fd = -1;
  std::string records_shown, backup, target_shown;
  int backup_dir = -1;      // -b: where the original stays once converted, and
  std::string backup_name;  // its name there
  std::string name;         // the record's
  record r;
  struct stat written = {};
  bool have_written = false;
};
armed_run g;
in_place_result g_result;

std::string in_records(const std::string& name) { return join(g.records_shown, name); }

std::string why_not_copied(const char* what) {
  return std::string("the original could not be kept before writing the file in place (") + what +
         ": " + strerror(errno) + ")";
}

bool begin(int converted, int target) {
  if (!g.armed) return true;
  g_result = in_place_result();
  struct stat st;
  struct stat backup_st;
  if (fstat(target, &st) != 0) return false;
  int backup = open_ours(g.work_fd, g.backup, &backup_st);
  if (backup < 0 || backup_st.st_size != st.st_size) {
    if (backup >= 0) close(backup);
    errno = backup >= 0 ? EIO : errno;
    g_result.refusal = why_not_copied("its backup");
    g_result.error = errno;
    return false;
  }
  record r;
  r.device = st.st_dev;
  r.inode = st.st_ino;
  r.target = g.target_shown;
  r.times[0] = st.st_atim;
  r.times[1] = st.st_mtim;
  char copy_name[128];
  snprintf(copy_name, sizeof copy_name, "%s-%ld.ORG", names_for(st, "").c_str(), long(getpid()));
  r.original_copy = copy_name;
  const std::string name = names_for(st, ".REC");
  bool ok = fingerprint_of(backup, &r.original) && fingerprint_of(converted, &r.converted);
  const char* step = "reading";
  if (ok) {
    step = "syncing its backup";
    ok = host_calls::sync_all(backup) == 0 || errno == EINVAL;
  }
  close(backup);
  if (ok) {
    step = "keeping a second name of it";
    host_calls::unlink_at(g.records_fd, r.original_copy.c_str(), 0);
    ok = keep_original(g.work_fd, g.backup, g.records_fd, r.original_copy);
  }
  if (ok) {
    step = "writing its record";
    ok = write_durably(g.records_fd, name, text_of(r));
  }
  if (ok) {
    step = "syncing the work directory";
    ok = host_calls::sync_all(g.records_fd) == 0 || errno == EINVAL;
  }
  if (!ok) {
    int e = errno;
    remove_record(g.records_fd, name, r);
    errno = e;
    g_result.refusal = why_not_copied(step);
    g_result.error = e;
    return false;
  }
  g.name = name;
  g.r = r;
  g_result.began = true;
  return true;
}

// The converted bytes made anew from the original, as the DOS program
// makes them: every line feed dropped, nothing from the first byte 26 on.
class converted_stream {
 public:
  explicit converted_stream(int original) : fd_(original), block_(size_t(1) << 16) {}
  // The next n converted bytes into out; fewer at their end.
  size_t take(uint8_t* out, size_t n) {
    size_t got = 0;
    while (got < n && !ended_) {
      if (at_ == have_ && !fill()) break;
      uint8_t b = block_[at_++];
      if (b == 26) {
        ended_ = true;
        break;
      }
      if (b != 10) out[got++] = b;
    }
    h_.add(out, got);
    return got;
  }
  uint64_t hash() { return h_.end(); }

 private:
  bool fill() {
    ssize_t r = pread(fd_, block_.data(), block_.size(), off_t(read_));
    if (r <= 0) {
      ended_ = true;
      return false;
    }
    read_ += uint64_t(r);
    have_ = size_t(r);
    at_ = 0;
    return true;
  }
  int fd_;
  std::vector<uint8_t> block_;
  size_t at_ = 0, have_ = 0;
  uint64_t read_ = 0;
  bool ended_ = false;
  hasher h_;
};

// Whether the target holds what a cut-off write of this record leaves:
// every sector either the original's or the converted file's at that
// offset (a power cut writes back pages in any order), and no byte of
// anybody else's.  A file changed since is not put back over.
bool torn_by_the_write(int original, int target, const record& r) {
  struct stat st;
  if (fstat(target, &st) != 0) return false;
  uint64_t size = uint64_t(st.st_size);
  if (size != r.original.size && size != r.converted.size) return false;
  enum : size_t { sector = 512 };
  converted_stream converted(original);
  uint8_t t[sector];
  uint8_t o[sector];
  uint8_t c[sector];
  uint64_t made = 0;
  for (uint64_t at = 0; at < r.original.size; at += sector) {
    size_t n = size_t(r.original.size - at < sector ? r.original.size - at : sector);
    size_t cn = converted.take(c, n);
    made += cn;
    ssize_t tn = at < size ? pread(target, t, n, off_t(at)) : 0;
    if (tn < 0 || pread(original, o, n, off_t(at)) != ssize_t(n)) return false;
    size_t got = size_t(tn);
    bool as_original = got == n && memcmp(t, o, n) == 0;
    // Where the converted bytes end, the original's follow until the
    // file is cut to the converted length.
    bool as_converted = got >= cn && memcmp(t, c, cn) == 0 &&
                        (got == cn || (got == n && memcmp(t + cn, o + cn, n - cn) == 0));
    if (!as_original && !as_converted) return false;
  }
  return made == r.converted.size && converted.hash() == r.converted.hash;
}

// The original from what was kept back over the target (open for
// writing), checked; true when the target holds it again.
bool put_back(int dir_fd, const record& r, int target_w, bool only_if_torn) {
  struct stat st;
  int original = open_ours(dir_fd, r.original_copy, &st);
  fingerprint f;
  bool ok = original >= 0 && fingerprint_of(original, &f) && f == r.original;
  if (ok && only_if_torn) {
    int target_r = reopen(target_w, O_RDONLY);
    ok = target_r >= 0 && torn_by_the_write(original, target_r, r);
    if (target_r >= 0) close(target_r);
  }
  ok = ok && copy_over(original, target_w, r.original.size, r.times);
  if (original >= 0) close(original);
  int check = ok ? reopen(target_w, O_RDONLY) : -1;
  ok = check >= 0 && fingerprint_of(check, &f) && f == r.original;
  if (check >= 0) close(check);
  return ok;
}

// -b's backup of a file written in place: what was kept, under the
// name asked for beside the file, made under a name of our own first and
// renamed over an older one; the original's mode.
bool keep_backup(const record& r, int target) {
  static unsigned counter = 0;
  struct stat st;
  if (fstat(target, &st) != 0) return false;
  char part[64];
  snprintf(part, sizeof part, ".korvelt-%ld-%u.new", long(getpid()), ++counter);
  bool made =
      host_calls::link_at(g.records_fd, r.original_copy.c_str(), g.backup_dir, part, 0) == 0;
  if (!made && (errno == EXDEV || errno == EPERM || errno == EMLINK || errno == EOPNOTSUPP)) {
    struct stat original_st;
    int from = open_ours(g.records_fd, r.original_copy, &original_st);
    int to = from < 0
                 ? -1
                 : host_calls::open_at(g.backup_dir, part,
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    made = to >= 0 &&
           (host_calls::clone_file(to, from) == 0 || copy_over(from, to, r.original.size, r.times));
    if (to >= 0) futimens(to, r.times);
    int e = errno;
    if (from >= 0) close(from);
    if (to >= 0) close(to);
    if (!made && to >= 0) host_calls::unlink_at(g.backup_dir, part, 0);
    errno = e;
  }
  if (!made) return false;
  // Where the mode cannot be given, the backup stays the user's alone.
  if (fchmodat(g.backup_dir, part, st.st_mode & 07777, 0) != 0) errno = 0;
  if (host_calls::rename_at(g.backup_dir, part, g.backup_dir, g.backup_name.c_str()) == 0)
    return true;
  int e = errno;
  host_calls::unlink_at(g.backup_dir, part, 0);
  errno = e;
  return false;
}

void end(int target, emu::in_place_end how, int error) {
  if (!g.armed || !g_result.began || g.name.empty()) return;
  const record r = g.r;
  const std::string name = g.name;
  g.name.clear();
  if (how == emu::in_place_end::abandoned) {
    g_result.began = false;
    remove_record(g.records_fd, name, r);
    return;
  }
  int check = reopen(target, O_RDONLY);
  fingerprint now;
  bool read = check >= 0 && fingerprint_of(check, &now);
  if (check >= 0) {
    g.have_written = fstat(check, &g.written) == 0;
    close(check);
  }
  if (how == emu::in_place_end::written && read && now == r.converted) {
    g_result.written = true;
    if (g.backup_dir >= 0 && !keep_backup(r, target)) {
      // The file is converted; what was kept stays, for the note.
      g_result.backup_error = strerror(errno);
      g_result.original_copy = in_records(r.original_copy);
      host_calls::unlink_at(g.records_fd, name.c_str(), 0);
      return;
    }
    remove_record(g.records_fd, name, r);
    return;
  }
  g.have_written = false;
  if (how != emu::in_place_end::failed) {
    // Another program's bytes are in the file: they stay, and so does
    // the original, for the user to choose.
    g_result.seen = true;
    g_result.original_copy = in_records(r.original_copy);
    host_calls::unlink_at(g.records_fd, name.c_str(), 0);
    return;
  }
  g_result.error = error ? error : EIO;
  if (read && now == r.original) {
    g_result.put_back = true;
    remove_record(g.records_fd, name, r);
    return;
  }
  if (put_back(g.records_fd, r, target, false)) {
    g_result.put_back = true;
    remove_record(g.records_fd, name, r);
    return;
  }
  // The record stays: the next run puts the original back.
  g_result.original_copy = in_records(r.original_copy);
}

}  // namespace

uint64_t hash_bytes(const void* bytes, size_t size) {
  hasher h;
  h.add(static_cast<const uint8_t*>(bytes), size);
  return h.end();
}

bool fingerprint_of(int fd, fingerprint* f) {
  std::unique_ptr<uint8_t[]> block(new uint8_t[size_t(1) << 20]);
  hasher h;
  uint64_t at = 0;
  for (;;) {
    ssize_t n = pread(fd, block.get(), size_t(1) << 20, off_t(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    h.add(block.get(), size_t(n));
    at += uint64_t(n);
  }
  f->size = at;
  f->hash = h.end();
  return true;
}

void arm_in_place_record(int work_fd, int records_fd, const std::string& records_shown,
                         const std::string& backup_name, const std::string& target_shown) {
  g = armed_run();
  g_result = in_place_result();
  g.armed = work_fd >= 0 && records_fd >= 0;
  g.work_fd = work_fd;
  g.records_fd = records_fd;
  g.records_shown = records_shown;
  g.backup = backup_name;
  g.target_shown = target_shown;
  in_place_hooks hooks;
  hooks.begin = begin;
  hooks.end = end;
  set_in_place_hooks(hooks);
}

void keep_original_as(int dir_fd, const std::string& name) {
  g.backup_dir = dir_fd;
  g.backup_name = name;
}

void disarm_in_place_record() {
  g.armed = false;
  g.work_fd = -1;
  g.records_fd = -1;
  set_in_place_hooks(in_place_hooks());
}

const in_place_result& last_in_place() { return g_result; }

void check_in_place_after(int fd) {
  if (!g.have_written || !g_result.written) return;
  g.have_written = false;
  struct stat now;
  auto same = [](const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  bool unchanged = fstat(fd, &now) == 0 && now.st_ino == g.written.st_ino &&
                   now.st_size == g.written.st_size && same(now.st_mtim, g.written.st_mtim) &&
                   same(now.st_ctim, g.written.st_ctim);
  if (!unchanged) g_result.seen = true;
}

recovery recover(int work_fd, const std::string& work_shown, int target_fd, std::string* note) {
  note->clear();
  struct stat st;
  if (work_fd < 0 || target_fd < 0 || fstat(target_fd, &st) != 0) return recovery::none;
  const std::string name = names_for(st, ".REC");
  record r;
  if (!read_record(work_fd, name, &r) || r.device != st.st_dev || r.inode != st.st_ino)
    return recovery::none;
  int check = reopen(target_fd, O_RDONLY);
  fingerprint now;
  bool read = check >= 0 && fingerprint_of(check, &now);
  if (check >= 0) close(check);
  if (!read) return recovery::none;  // the DOS program cannot read it either
  if (now == r.original || now == r.converted) {
    remove_record(work_fd, name, r);
    return recovery::stale;
  }
  const std::string original_at = join(work_shown, r.original_copy);
  signals_held held;
  int target_w = reopen(target_fd, O_WRONLY);
  bool back = target_w >= 0 && put_back(work_fd, r, target_w, true);
  if (target_w >= 0) close(target_w);
  if (back) {
    remove_record(work_fd, name, r);
    *note =
        "an earlier run was cut off while it wrote the file in place; its original is back, "
        "from " +
        original_at;
    return recovery::put_back;
  }
  *note =
      "an earlier run was cut off while it wrote the file in place, and its original is not "
      "put back from " +
      original_at + " (" +
      (target_w < 0 ? std::string(strerror(errno))
                    : "it is gone or not whole, or the file has changed since") +
      "): the file is left as it is; remove " + join(work_shown, name) +
      " to convert it as it is now";
  return recovery::refused;
}

}  // namespace front
