// The listing cache: each host directory's names, read once and kept
// while the directory's times say they hold, and the short names shown,
// which keep leading to the same entries.
#include "platform/emu/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

#include "platform/dos_errors.h"
#include "platform/emu/aliases.h"
#include "platform/emu/directory_names.h"
#include "platform/emu/emu.h"
#include "platform/emu/host_io.h"
#include "platform/emu/resolve.h"
#include "platform/emu/short_names.h"

namespace emu::detail {

// ------------------------------------------------------------ listings
//
// A directory's names are read once and kept for later look-ups while its
// modification and change times stay as they were; the emulated DOS drops
// them itself whenever it creates or deletes in the directory.  Kept only
// where the times can be trusted: on a local file system, and once the
// directory's last change is far enough in the past that a change made
// after the listing cannot carry the same times (time stamps come from a
// clock that ticks coarsely, and some file systems keep whole seconds).
// A directory changed a moment ago is listed again at the next look-up
// that needs its listing.
//
// A short name once shown (found by a look-up, a search or a path) leads
// to the same host entry until the machine is reset(), whatever appears
// beside it later; so a shown name is found again without any listing,
// as long as its entry is there.

namespace {

std::map<std::pair<dev_t, ino_t>, directory_names>* g_directories = nullptr;
// Listings read since reset(), in all and of each directory, for tests.
unsigned g_listings_read = 0;
std::map<std::pair<dev_t, ino_t>, unsigned>* g_listings_of = nullptr;
// The time a listing is read at, when a test sets one.
timespec (*g_clock)() = nullptr;

std::map<std::pair<dev_t, ino_t>, directory_names>& directories() {
  if (!g_directories) g_directories = new std::map<std::pair<dev_t, ino_t>, directory_names>;
  return *g_directories;
}

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// File systems whose directory times change with every entry made or
// removed, from any process; elsewhere (network, FUSE, proc) a listing
// serves one look-up only.
bool times_are_trusted(int fd) {
  return on_file_system(fd, {
                                0xEF53,      // ext2, ext3, ext4
                                0x58465342,  // xfs
                                0x9123683E,  // btrfs
                                0x01021994,  // tmpfs
                                0x858458F6,  // ramfs
                                0xF2F52010,  // f2fs
                                0x2FC12FC1,  // zfs
                                0xCA451A4E,  // bcachefs
                                0x794C7630,  // overlay
                            });
}

// The tick of the clock that stamps file times, with a millisecond to
// spare.
long long stamp_tick_ns() {
  static long long tick = [] {
    timespec r = {0, 0};
#ifdef CLOCK_REALTIME_COARSE
    if (clock_getres(CLOCK_REALTIME_COARSE, &r) == 0 && r.tv_sec == 0 && r.tv_nsec > 0)
      return r.tv_nsec + 1000000LL;
#endif
    return 50000000LL;
  }();
  return tick;
}

// Whether a change made from now on must give the directory another time
// than t: t lies before now by more than a clock tick and the file
// system's time granularity (whole seconds, or two, when t has none).
bool long_past(const timespec& t, const timespec& now) {
  long long margin_ns = stamp_tick_ns() + (t.tv_nsec == 0 ? 2000000000LL : 0);
  long long age_ns =
      (static_cast<long long>(now.tv_sec) - t.tv_sec) * 1000000000LL + (now.tv_nsec - t.tv_nsec);
  return age_ns > margin_ns;
}

// Reads a directory's names afresh into the record of the directory it
// is (by device and inode, however the path spells it).
directory_names* read_names(const std::string& host_dir, dos_error* error) {
  int fd = open(host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *error = dos_error_of(errno_now(), dos_error::path_not_found);
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st)) {
    *error = dos_error_of(errno_now(), dos_error::path_not_found);
    close(fd);
    return nullptr;
  }
  timespec now;
  if (g_clock)
    now = g_clock();
  else
    clock_gettime(CLOCK_REALTIME, &now);
  directory_names& d = directories()[{st.st_dev, st.st_ino}];
  d.reusable = times_are_trusted(fd) && long_past(st.st_mtim, now) && long_past(st.st_ctim, now);
  d.mtime = st.st_mtim;
  d.ctime = st.st_ctim;
  d.entries.clear();
  d.names.clear();
  d.all_named = false;
  // Room for more entries and names than a directory of this size holds
  // on most file systems, so that neither list is copied as it grows;
  // pages not used are never touched.
  d.entries.reserve(size_t(std::min<off_t>(st.st_size / 16, off_t(1) << 20)) + 16);
  d.names.reserve(size_t(std::min<off_t>(st.st_size, off_t(1) << 24)) + 256);
  auto add = [&d](const char* name) {
    if (name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2]))) return;
    size_t size = std::strlen(name);
    d.entries.push_back(listed_entry{uint32_t(d.names.size()), uint16_t(size), false, {}});
    d.names.insert(d.names.end(), name, name + size);
  };
#ifdef __linux__
  // Straight from the kernel, many entries a call, into one list of names.
  alignas(8) char block[32768];
  for (;;) {
    ssize_t got = getdents64(fd, block, sizeof block);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const dirent64* e = reinterpret_cast<const dirent64*>(block + at);
      add(e->d_name);
      at += e->d_reclen;
    }
  }
  close(fd);
#else
  if (DIR* dir = fdopendir(fd)) {
    while (dirent* e = readdir(dir)) add(e->d_name);
    closedir(dir);
  } else {
    close(fd);
  }
#endif
  ++g_listings_read;
  if (!g_listings_of) g_listings_of = new std::map<std::pair<dev_t, ino_t>, unsigned>;
  ++(*g_listings_of)[{st.st_dev, st.st_ino}];
  give_own_names(&d);
  d.listed = true;
  return &d;
}

// The names of a host directory: the kept listing while the directory's
// times say it holds, else a fresh one.  Null and *error 3 or 5 when the
// directory cannot be read.
directory_names* names_of(const std::string& host_dir, dos_error* error) {
  struct stat st;
  if (stat(host_dir.c_str(), &st) == 0 && g_directories) {
    auto it = g_directories->find({st.st_dev, st.st_ino});
    if (it != g_directories->end()) {
      directory_names& d = it->second;
      if (d.listed && d.reusable && same_time(d.mtime, st.st_mtim) &&
          same_time(d.ctime, st.st_ctim))
        return &d;
    }
  }
  return read_names(host_dir, error);
}

// Records that a short name has been shown for a host entry.
void pin(directory_names* d, const std::string& short_name, const std::string& host) {
  auto before = d->shown.find(short_name);
  if (before != d->shown.end()) {
    if (before->second == host) return;
    // The name of an entry that is gone, taken by a host name of its own.
    d->shown_as.erase(before->second);
    before->second = host;
  } else {
    d->shown.emplace(short_name, host);
  }
  d->shown_as[host] = short_name;
}

void show(directory_names* d, listed_entry* e) {
  if (e->shown) return;
  e->shown = true;
  pin(d, e->short_name, std::string(d->host(*e)));
}

// The record of a directory, by what it is; null when it cannot be
// reached.  Made on first use unless `make` is false.
directory_names* record_of(const std::string& host_dir, bool make) {
  if (!g_directories && !make) return nullptr;
  struct stat st;
  if (stat(host_dir.c_str(), &st)) return nullptr;
  std::pair<dev_t, ino_t> key(st.st_dev, st.st_ino);
  if (make) return &directories()[key];
  auto it = g_directories->find(key);
  return it == g_directories->end() ? nullptr : &it->second;
}

bool entry_there(const std::string& host_dir, const std::string& host_name) {
  struct stat st;
  return lstat(host_join(host_dir, host_name).c_str(), &st) == 0;
}

// A host name spelt exactly as an 8.3 name is that short name unless a
// name shown before stands in the way (its own shown name, or the same
// name shown for another entry that is still there): such a name needs no
// listing.  Only in a directory that tells case apart, where no other
// spelling of it can be the one the listing would pick.
bool own_name_on_host(const std::string& host_dir, const std::string& name) {
  if (name.find('~') != std::string::npos || !valid_short_name(name) || upper_name(name) != name ||
      names_device(name))
    return false;
  struct stat st;
  struct stat other;
  if (lstat(host_join(host_dir, name).c_str(), &st)) return false;
  std::string lower = name;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  if (lower != name && lstat(host_join(host_dir, lower).c_str(), &other) == 0 &&
      other.st_dev == st.st_dev && other.st_ino == st.st_ino)
    return false;
  directory_names* d = record_of(host_dir, true);
  if (!d) return false;
  auto as = d->shown_as.find(name);
  if (as != d->shown_as.end() && as->second != name) return false;
  auto taken = d->shown.find(name);
  if (taken != d->shown.end() && taken->second != name && entry_there(host_dir, taken->second))
    return false;
  pin(d, name, name);
  return true;
}

// The names a run has found, by directory and short name and by
// directory and host name: a run looks the same few names up over and
// over, and each look-up afresh costs a stat of the directory and more.
// Kept for the run only (forget_run_names) and forgotten where the run
// itself makes, renames or removes an entry of that name or under it.
// A file is checked by one look at it each time, since another program
// may have removed it; the directories on a path are not.
struct kept_entry {
  dir_entry e;
  bool directory = false;
  bool own = false;  // in the run's own work directory, where only the run changes entries
};
struct run_names {
  std::unordered_map<std::string, kept_entry> by_short, by_host;
};
run_names* g_run_names = nullptr;

std::string name_key(const std::string& dir, const std::string& name) { return dir + '\0' + name; }

bool in_own_directory(const std::string& host_dir);

void keep_found(std::unordered_map<std::string, kept_entry>* in, const std::string& key,
                const std::string& host_dir, const dir_entry& e) {
  struct stat st;
  bool directory = stat(host_join(host_dir, e.host).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  in->emplace(key, kept_entry{e, directory, in_own_directory(host_dir)});
}

// A kept entry that still holds: a directory, an entry of the run's own
// directory, or a file still there.
bool still_there(const std::string& host_dir, const kept_entry& k) {
  return k.directory || k.own || entry_there(host_dir, k.e.host);
}

void forget_names_through(std::unordered_map<std::string, kept_entry>* in, const std::string& name,
                          const std::string& inside) {
  for (auto it = in->begin(); it != in->end();) {
    std::string dir = it->first.substr(0, it->first.find('\0')) + "/";
    bool through = it->second.e.host == name || dir.find(inside) != std::string::npos;
    it = through ? in->erase(it) : std::next(it);
  }
}

// The run's own directory, which no other run shares: what DOS makes
// there has its DOS name, so a DOS name not there as spelt is not there.
struct own_directory {
  bool set = false;
  dev_t dev = 0;
  ino_t ino = 0;
};
own_directory g_own;

bool in_own_directory(const std::string& host_dir) {
  struct stat st;
  return g_own.set && stat(host_dir.c_str(), &st) == 0 && st.st_dev == g_own.dev &&
         st.st_ino == g_own.ino;
}

bool absent_from_own_directory(const std::string& host_dir, const std::string& name) {
  if (!g_own.set || name.find('~') != std::string::npos || !valid_short_name(name) ||
      upper_name(name) != name || names_device(name) || entry_there(host_dir, name))
    return false;
  return in_own_directory(host_dir);
}

run_names& names_kept() {
  if (!g_run_names) g_run_names = new run_names;
  return *g_run_names;
}

dos_error entry_named_afresh(const std::string& host_dir, const std::string& short_name,
                             dir_entry* out);
std::string short_name_afresh(const std::string& host_dir, const std::string& host_name);

}  // namespace

dos_error entry_named(const std::string& host_dir, const std::string& short_name, dir_entry* out) {
  const std::string key = name_key(host_dir, short_name);
  run_names& kept = names_kept();
  auto it = kept.by_short.find(key);
  if (it != kept.by_short.end()) {
    if (still_there(host_dir, it->second)) {
      *out = it->second.e;
      return dos_error::none;
    }
    kept.by_short.erase(it);
  }
  dos_error e = entry_named_afresh(host_dir, short_name, out);
  if (e == dos_error::none) keep_found(&kept.by_short, key, host_dir, *out);
  return e;
}

std::string short_name_of(const std::string& host_dir, const std::string& host_name) {
  const std::string key = name_key(host_dir, host_name);
  run_names& kept = names_kept();
  auto it = kept.by_host.find(key);
  if (it != kept.by_host.end()) {
    if (still_there(host_dir, it->second)) return it->second.e.short_name;
    kept.by_host.erase(it);
  }
  std::string name = short_name_afresh(host_dir, host_name);
  if (!name.empty()) keep_found(&kept.by_host, key, host_dir, dir_entry{host_name, name});
  return name;
}

bool kept_directory(const std::string& host_dir, const std::string& short_name, bool* is_dir) {
  if (!g_run_names) return false;
  auto it = g_run_names->by_short.find(name_key(host_dir, short_name));
  if (it == g_run_names->by_short.end()) return false;
  *is_dir = it->second.directory;
  return true;
}

void forget_run_names() {
  g_own = own_directory();
  if (g_run_names) *g_run_names = run_names();
}

namespace {

dos_error entry_named_afresh(const std::string& host_dir, const std::string& short_name,
                             dir_entry* out) {
  if (directory_names* known = record_of(host_dir, false)) {
    auto it = known->shown.find(short_name);
    if (it != known->shown.end() && entry_there(host_dir, it->second)) {
      out->host = it->second;
      out->short_name = short_name;
      return dos_error::none;
    }
  }
  if (own_name_on_host(host_dir, short_name)) {
    out->host = short_name;
    out->short_name = short_name;
    return dos_error::none;
  }
  if (absent_from_own_directory(host_dir, short_name)) return dos_error::file_not_found;
  dos_error error = dos_error::none;
  directory_names* d = names_of(host_dir, &error);
  if (!d) return error;
  auto it = d->by_short.find(short_name);
  uint32_t index;
  if (it != d->by_short.end()) {
    index = it->second;
  } else {
    // Every alias has a "~"; one is given here alone, to its entry.
    alias_form f;
    int holder = -1;
    if (!d->all_named && !d->shown.count(short_name) && alias_form_of(short_name, &f))
      holder = alias_holder(*d, f);
    if (holder < 0) return dos_error::file_not_found;
    index = uint32_t(holder);
    d->entries[index].short_name = short_name;
    d->by_short.emplace(short_name, index);
  }
  listed_entry& e = d->entries[index];
  show(d, &e);
  out->host = d->host(e);
  out->short_name = e.short_name;
  return dos_error::none;
}

}  // namespace

dos_error entries_where(const std::string& host_dir,
                        const std::function<bool(const std::string&)>& wanted,
                        std::vector<dir_entry>* out) {
  out->clear();
  dos_error error = dos_error::none;
  directory_names* d = names_of(host_dir, &error);
  if (!d) return error;
  give_aliases(d);
  for (listed_entry& e : d->entries) {
    if (e.short_name.empty() || !wanted(e.short_name)) continue;
    show(d, &e);
    out->push_back(dir_entry{std::string(d->host(e)), e.short_name});
  }
  return dos_error::none;
}

namespace {

std::string short_name_afresh(const std::string& host_dir, const std::string& host_name) {
  if (directory_names* known = record_of(host_dir, false)) {
    auto it = known->shown_as.find(host_name);
    if (it != known->shown_as.end() && entry_there(host_dir, host_name)) return it->second;
  }
  if (own_name_on_host(host_dir, host_name)) return host_name;
  dos_error error = dos_error::none;
  directory_names* d = names_of(host_dir, &error);
  if (!d) return std::string();
  if (!d->all_named) {
    for (size_t i = 0; i < d->entries.size(); ++i) {
      listed_entry& e = d->entries[i];
      if (d->host(e) != host_name) continue;
      if (e.short_name.empty()) {
        std::string alias = alias_of_entry(*d, i);
        if (alias.empty()) break;
        e.short_name = alias;
        d->by_short.emplace(alias, uint32_t(i));
      }
      show(d, &e);
      return e.short_name;
    }
    give_aliases(d);
  }
  auto it = std::lower_bound(
      d->entries.begin(), d->entries.end(), host_name,
      [d](const listed_entry& e, const std::string& host) { return d->host(e) < host; });
  if (it == d->entries.end() || d->host(*it) != host_name || it->short_name.empty())
    return std::string();
  show(d, &*it);
  return it->short_name;
}

}  // namespace

void entry_changed(const std::string& host_path) {
  forget_steps_through(host_path);
  if (g_run_names) {
    size_t at = host_path.find_last_of('/');
    const std::string name = at == std::string::npos ? host_path : host_path.substr(at + 1);
    const std::string inside = "/" + name + "/";
    forget_names_through(&g_run_names->by_short, name, inside);
    forget_names_through(&g_run_names->by_host, name, inside);
  }
  if (!g_directories) return;
  size_t slash = host_path.rfind('/');
  std::string dir = slash == std::string::npos ? "."
                    : slash == 0               ? "/"
                                               : host_path.substr(0, slash);
  struct stat st;
  if (stat(dir.c_str(), &st)) return;
  auto it = g_directories->find({st.st_dev, st.st_ino});
  if (it != g_directories->end()) it->second.listed = false;
}

unsigned listings_read() { return g_listings_read; }

// korvelt's runs one after the other in a process keep the listings and
// the names shown (reset_keeping_names() leaves them be): a listing kept
// while its directory's times hold is as true for the next run as for
// this one.  A directory made later on the same device and inode never
// matches: its change time is when it was made, after the listing, which
// was kept only once its own times had settled.  A test's reset keeps
// nothing.
void forget_listings() {
  forget_run_names();
  delete g_directories;
  g_directories = nullptr;
  delete g_listings_of;
  g_listings_of = nullptr;
  g_listings_read = 0;
  g_clock = nullptr;
}

unsigned listings_of(const struct stat& st) {
  if (!g_listings_of) return 0;
  auto it = g_listings_of->find({st.st_dev, st.st_ino});
  return it == g_listings_of->end() ? 0 : it->second;
}

void set_clock(timespec (*now)()) { g_clock = now; }

}  // namespace emu::detail

namespace emu {

void set_own_directory(dev_t dev, ino_t ino) {
  detail::g_own = detail::own_directory{true, dev, ino};
}

}  // namespace emu
