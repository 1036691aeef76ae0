// Drives over host directories, DOS short names for host entries, and the
// look-up of DOS names.
#include "platform/emu/names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>
#include <unordered_map>

#include "platform/emu/dos_codes.h"
#include "platform/emu/emu.h"
#include "platform/emu/host_io.h"

namespace emu::detail {

namespace {

struct drive_state {
  bool present = false;
  std::string root;                  // host directory, normalized, "/" for the host root
  std::vector<std::string> current;  // host names of the current directory below root
};
drive_state g_drives[26];
char g_current_drive = 'C';

}  // namespace

namespace {

bool forbidden_in_name(unsigned char c) {
  if (c <= 32) return true;
  return std::strchr("\"*+,./:;<=>?[\\]|", c) != nullptr;
}

// The same as a table, for the loops over every name of a directory.
// alias[c] is what c stands as in an alias: 0 for a blank or a dot,
// which are left out.
struct name_table {
  bool forbidden[256];
  char alias[256];
  name_table() {
    for (unsigned c = 0; c < 256; ++c) {
      forbidden[c] = c == 0 || forbidden_in_name((unsigned char)c);
      char u = (c >= 'a' && c <= 'z') ? char(c - 32) : char(c);
      alias[c] = c == ' ' || c == '.' ? 0 : forbidden[c] ? '_' : u;
    }
  }
};
const name_table& names_table() {
  static const name_table t;
  return t;
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

std::string upper(const std::string& s) {
  std::string r = s;
  for (char& c : r) c = upper(c);
  return r;
}

bool valid_short_name(const std::string& n) {
  if (n.size() > 12) return false;
  const bool* forbidden = names_table().forbidden;
  size_t dot = n.find('.');
  size_t base = dot == std::string::npos ? n.size() : dot;
  size_t ext = dot == std::string::npos ? 0 : n.size() - dot - 1;
  if (base == 0 || base > 8 || ext > 3) return false;
  if (dot != std::string::npos && ext == 0) return false;
  for (size_t i = 0; i < n.size(); ++i)
    if (i != dot && forbidden[(unsigned char)n[i]]) return false;
  return true;
}

// The characters of a long name that may stand in an alias, upper-cased,
// from [from, to), at most `room` of them.
size_t alias_part(std::string_view s, size_t from, size_t to, char* out, size_t room) {
  static const char* const alias = names_table().alias;
  size_t n = 0;
  for (const char *c = s.data() + from, *end = s.data() + to; c < end && n < room; ++c)
    if (char a = alias[(unsigned char)*c]) out[n++] = a;
  return n;
}

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace

std::string upper_name(const std::string& s) { return upper(s); }
std::string host_join(const std::string& dir, const std::string& name) { return join(dir, name); }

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
// to the same host entry for the rest of the process, whatever appears
// beside it later; so a shown name is found again without any listing,
// as long as its entry is there.

namespace {

// A short name held in place: a directory's entries are many, and each
// page of them that is touched costs more than the work done on it.
struct short_text {
  char text[12];
  uint8_t size = 0;

  bool empty() const { return size == 0; }
  void clear() { size = 0; }
  short_text& operator=(const std::string& s) {
    size = uint8_t(std::min<size_t>(s.size(), sizeof text));
    std::memcpy(text, s.data(), size);
    return *this;
  }
  operator std::string() const { return std::string(text, size); }
};

struct listed_entry {
  uint32_t at = 0;    // of its host name in the directory's names
  uint16_t size = 0;  // host names are at most 255 bytes
  bool shown = false;
  short_text short_name;
};

struct directory_names {
  bool listed = false;
  bool kept = false;  // may serve later look-ups while the times hold
  timespec mtime = {0, 0}, ctime = {0, 0};
  std::vector<listed_entry> entries;  // in host-name order once all_named
  std::vector<char> names;            // the host names, one after the other
  bool all_named = false;             // aliases given too
  std::unordered_map<std::string, uint32_t> by_short;
  // Short names shown, with the host name each leads to, and back.
  // Outlives the listing: it is what keeps the names in place.
  std::unordered_map<std::string, std::string> shown;
  std::unordered_map<std::string, std::string> shown_as;

  std::string_view host(const listed_entry& e) const { return {names.data() + e.at, e.size}; }
  std::string_view host(size_t i) const { return host(entries[i]); }
};

std::map<std::pair<dev_t, ino_t>, directory_names>* g_directories = nullptr;
unsigned g_listings_read = 0;
// Listings read of each directory, kept across resets, for tests.
std::map<std::pair<dev_t, ino_t>, unsigned>* g_listings_of = nullptr;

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
bool settled(const timespec& t, const timespec& now) {
  long long margin_ns = stamp_tick_ns() + (t.tv_nsec == 0 ? 2000000000LL : 0);
  long long age_ns =
      (static_cast<long long>(now.tv_sec) - t.tv_sec) * 1000000000LL + (now.tv_nsec - t.tv_nsec);
  return age_ns > margin_ns;
}

// Short names are given in the order of the host names, so they stay the
// same while the directory does: first the names already shown, to the
// entries they were shown for; then every host name that is a valid 8.3
// name after upper-casing (the exact upper-case spelling wins a tie), then
// NAME~N.EXT aliases for the rest, each the lowest free number for its
// stem.  A shown name whose entry is gone is given to no alias.
//
// Every alias has a "~", so a name without one is found by the first two
// steps alone: the aliases, and the sort of the whole directory that they
// need, wait until a search or a host name needs them; a look-up of one
// alias finds its entry alone (alias_holder).
void give_own_names(directory_names* d) {
  std::vector<listed_entry>& es = d->entries;
  d->by_short.clear();
  for (listed_entry& e : es) {
    e.short_name.clear();
    e.shown = false;
  }
  if (!d->shown_as.empty()) {
    std::unordered_map<std::string_view, const std::string*> shown_as;
    for (const auto& s : d->shown_as) shown_as.emplace(s.first, &s.second);
    for (size_t i = 0; i < es.size(); ++i) {
      auto it = shown_as.find(d->host(i));
      if (it == shown_as.end()) continue;
      es[i].short_name = *it->second;
      es[i].shown = true;
      d->by_short.emplace(es[i].short_name, uint32_t(i));
    }
  }
  std::vector<uint32_t> candidates;
  for (size_t i = 0; i < es.size(); ++i) {
    if (!es[i].short_name.empty() || es[i].size > 12) continue;
    std::string up = upper(std::string(d->host(i)));
    if (valid_short_name(up) && !d->by_short.count(up)) candidates.push_back(uint32_t(i));
  }
  std::sort(candidates.begin(), candidates.end(),
            [&](uint32_t a, uint32_t b) { return d->host(a) < d->host(b); });
  std::unordered_map<std::string, uint32_t> own;  // 8.3 name -> entry
  for (uint32_t i : candidates) {
    std::string up = upper(std::string(d->host(i)));
    auto it = own.find(up);
    if (it == own.end())
      own.emplace(up, i);
    else if (d->host(i) == up && d->host(it->second) != up)
      it->second = i;
  }
  for (const auto& o : own) {
    es[o.second].short_name = o.first;
    d->by_short.emplace(o.first, o.second);
  }
}

// Host-name order, as std::string compares.  Names in one directory often
// share a long prefix: each run of names that agree so far is sorted by
// the eight bytes after the prefix its names share, as one number, and
// runs that still agree go on from there.
struct keyed_name {
  uint64_t head;
  uint32_t index;
};

// Sets the heads of a run of names that agree up to depth; returns the
// length of the prefix they all share.
size_t key_run(const directory_names& d, keyed_name* first, keyed_name* last, size_t depth) {
  std::string_view h0 = d.host(first->index);
  size_t common = h0.size();
  for (keyed_name* k = first + 1; k < last && common > depth; ++k) {
    std::string_view h = d.host(k->index);
    if (h.size() >= common && !std::memcmp(h.data() + depth, h0.data() + depth, common - depth))
      continue;
    size_t n = std::min(common, h.size()), i = depth;
    while (i < n && h[i] == h0[i]) ++i;
    common = i;
  }
  for (keyed_name* k = first; k < last; ++k) {
    std::string_view h = d.host(k->index);
    uint64_t head = 0;
    if (h.size() >= common + 8) {
      for (size_t i = common; i < common + 8; ++i) head = head << 8 | uint8_t(h[i]);
    } else {
      for (size_t i = common; i < common + 8; ++i)
        head = head << 8 | (i < h.size() ? uint8_t(h[i]) : 0u);
    }
    k->head = head;
  }
  return common;
}

void sort_run(const directory_names& d, keyed_name* first, keyed_name* last, size_t depth) {
  size_t common = key_run(d, first, last, depth);
  std::sort(first, last, [](const keyed_name& a, const keyed_name& b) { return a.head < b.head; });
  for (keyed_name* run = first; run < last;) {
    keyed_name* end = run + 1;
    while (end < last && end->head == run->head) ++end;
    // A directory has no two equal names, so at most one of a run ends
    // within the head (and sorts first, its head padded with zeros): the
    // rest go on past it.
    if (end - run > 1) sort_run(d, run, end, common + 8);
    run = end;
  }
}

// A non-empty range of names in host-name order: all of it, or (nth
// given) only so far that nth holds the name of its rank.
void host_order(const directory_names& d, keyed_name* first, keyed_name* last, keyed_name* nth) {
  if (!nth) {
    sort_run(d, first, last, 0);
    return;
  }
  key_run(d, first, last, 0);
  std::nth_element(first, nth, last, [&d](const keyed_name& a, const keyed_name& b) {
    return a.head != b.head ? a.head < b.head : d.host(a.index) < d.host(b.index);
  });
}

void sort_by_host_name(directory_names* d) {
  std::vector<listed_entry>& es = d->entries;
  if (es.size() < 2) return;
  std::vector<keyed_name> order(es.size());
  for (size_t i = 0; i < es.size(); ++i) order[i] = keyed_name{0, uint32_t(i)};
  sort_run(*d, order.data(), order.data() + order.size(), 0);
  // Each name to its place, one cycle of the order at a time (only the
  // names: what else an entry holds is given afresh after a sort).
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i].index == i) continue;
    listed_entry held = es[i];
    for (size_t j = i;;) {
      size_t k = order[j].index;
      order[j].index = uint32_t(j);
      if (k == i) {
        es[j].at = held.at, es[j].size = held.size;
        break;
      }
      es[j].at = es[k].at, es[j].size = es[k].size;
      j = k;
    }
  }
}

// What a host name gives its aliases: up to six characters of its name
// (leading dots dropped; "_" when none is left) and three of the
// extension after its last dot.
struct alias_source {
  char base[6], ext[3];
  size_t nb, ne;
};

void alias_source_of(std::string_view h, alias_source* a) {
  size_t lead = 0, dot = h.size();
  while (lead < h.size() && h[lead] == '.') ++lead;
  while (dot > lead && h[dot - 1] != '.') --dot;
  dot = dot > lead ? dot - 1 : h.size();
  a->nb = alias_part(h, lead, dot, a->base, 6);
  a->ne = dot < h.size() ? alias_part(h, dot + 1, h.size(), a->ext, 3) : 0;
  if (a->nb == 0) a->base[a->nb++] = '_';
}

// Aliases for the entries of `order`, taken in that order (host-name
// order), each the lowest number free for its stem: give(entry, alias)
// for each, until it returns false.  The names in by_short and shown are
// taken.  An alias is its stem, extension and number, so no two stems
// can give the same one: the counters alone keep the aliases given here
// apart.
template <class give_fn>
void alias_loop(const directory_names& d, const uint32_t* order, size_t n, give_fn give) {
  // The next number to try for each stem, extension and count of digits:
  // every lower one is taken, so each number is tried once per listing.
  // A count of digits whose numbers are all taken stays so: each stem and
  // extension starts at the first that may have room.
  std::unordered_map<std::string, unsigned> next;
  std::unordered_map<std::string, size_t> first_digits;
  std::string key, candidate;
  for (size_t o = 0; o < n; ++o) {
    uint32_t i = order[o];
    alias_source a;
    alias_source_of(d.host(i), &a);
    key.assign(a.base, a.nb);
    key += '.';
    key.append(a.ext, a.ne);
    size_t& start = first_digits.emplace(key, 1).first->second;
    unsigned low = 1, high = 9;
    for (size_t digits = 1; digits < start; ++digits) low = high + 1, high = high * 10 + 9;
    bool given = false;
    for (size_t digits = start; digits <= 7 && !given;
         ++digits, low = high + 1, high = high * 10 + 9) {
      size_t stem = std::min(a.nb, 7 - digits);
      key.assign(a.base, stem);
      key += '.';
      key.append(a.ext, a.ne);
      key += char('0' + digits);
      unsigned& k = next.emplace(key, low).first->second;
      for (; k <= high; ++k) {
        char number[12];
        int len = snprintf(number, sizeof number, "~%u", k);
        candidate.assign(a.base, stem);
        candidate.append(number, size_t(len));
        if (a.ne) {
          candidate += '.';
          candidate.append(a.ext, a.ne);
        }
        if (d.by_short.count(candidate) || (!d.shown.empty() && d.shown.count(candidate))) continue;
        ++k;
        given = true;
        if (!give(i, candidate)) return;
        break;
      }
      if (!given) start = digits + 1;
    }
  }
}

void give_aliases(directory_names* d) {
  if (d->all_named) return;
  d->all_named = true;
  std::vector<listed_entry>& es = d->entries;
  sort_by_host_name(d);
  give_own_names(d);
  std::vector<uint32_t> order;
  order.reserve(es.size());  // pages not used are never touched
  for (size_t i = 0; i < es.size(); ++i)
    if (es[i].short_name.empty()) order.push_back(uint32_t(i));
  alias_loop(*d, order.data(), order.size(), [d](uint32_t i, const std::string& alias) {
    d->entries[i].short_name = alias;
    d->by_short.emplace(alias, i);
    return true;
  });
}

// A short name taken apart as an alias would be spelt: the stem before
// its last "~", a number of 1 to 7 digits without leading zeros, the
// extension.  False when no alias is spelt so.
struct alias_form {
  std::string stem, ext;
  unsigned number = 0;
  size_t digits = 0;
};

bool alias_form_of(const std::string& name, alias_form* f) {
  size_t dot = name.find('.');
  size_t end = dot == std::string::npos ? name.size() : dot;
  size_t tilde = end ? name.rfind('~', end - 1) : std::string::npos;
  if (tilde == std::string::npos) return false;
  f->digits = end - tilde - 1;
  if (f->digits < 1 || f->digits > 7 || name[tilde + 1] == '0' || tilde > 7 - f->digits)
    return false;
  f->number = 0;
  for (size_t i = tilde + 1; i < end; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    f->number = f->number * 10 + unsigned(name[i] - '0');
  }
  f->stem.assign(name, 0, tilde);
  f->ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  return true;
}

// Index of the entry to which give_aliases would give the alias f, or -1,
// found without naming the rest of the directory.  Only the unnamed
// entries whose stem at f's count of digits is f's, with f's extension,
// share a counter with the one that gets it, up to that count; the rest
// cannot change which one does.  When all of those have the same whole
// stem (its six letters or fewer), they take the numbers 1, 2, 3 ... in
// host-name order, but for the names already taken, so the holder is the
// entry of its rank; otherwise the counters run over those entries alone.
int alias_holder(const directory_names& d, const alias_form& f) {
  const std::vector<listed_entry>& es = d.entries;
  std::vector<keyed_name> sharing;
  sharing.reserve(es.size());  // pages not used are never touched
  alias_source first{};
  bool one_stem = true;
  for (size_t i = 0; i < es.size(); ++i) {
    if (!es[i].short_name.empty()) continue;
    alias_source a;
    alias_source_of(d.host(i), &a);
    size_t stem = std::min(a.nb, 7 - f.digits);
    if (a.ne != f.ext.size() || stem != f.stem.size() || std::memcmp(a.ext, f.ext.data(), a.ne) ||
        std::memcmp(a.base, f.stem.data(), stem))
      continue;
    if (sharing.empty())
      first = a;
    else if (a.nb != first.nb || std::memcmp(a.base, first.base, a.nb))
      one_stem = false;
    sharing.push_back(keyed_name{0, uint32_t(i)});
  }
  if (sharing.empty()) return -1;
  if (one_stem) {
    // Names taken on the way: those whose stem is first's at their count
    // of digits, with a lower number.
    size_t taken = 0;
    auto count = [&](const std::string& name) {
      alias_form g;
      if (!alias_form_of(name, &g) || g.number >= f.number || g.ext != f.ext) return;
      size_t stem = std::min(first.nb, 7 - g.digits);
      if (g.stem.size() == stem && !std::memcmp(g.stem.data(), first.base, stem)) ++taken;
    };
    for (const auto& b : d.by_short) count(b.first);
    for (const auto& s : d.shown)
      if (!d.by_short.count(s.first)) count(s.first);
    size_t rank = f.number - 1 - taken;
    if (rank >= sharing.size()) return -1;
    keyed_name* nth = sharing.data() + rank;
    host_order(d, sharing.data(), sharing.data() + sharing.size(), nth);
    return int(nth->index);
  }
  host_order(d, sharing.data(), sharing.data() + sharing.size(), nullptr);
  std::vector<uint32_t> order(sharing.size());
  for (size_t i = 0; i < sharing.size(); ++i) order[i] = sharing[i].index;
  std::string wanted = f.stem + "~" + std::to_string(f.number) + (f.ext.empty() ? "" : "." + f.ext);
  int holder = -1;
  alias_loop(d, order.data(), order.size(), [&](uint32_t i, const std::string& alias) {
    if (alias != wanted) return true;
    holder = int(i);
    return false;
  });
  return holder;
}

// The alias give_aliases would give entry i, found without naming the
// rest of the directory, or "" when that takes naming it all.  The
// unnamed entries with i's whole stem and extension take the numbers of
// that stem in host-name order, but for the names already taken; i's
// number follows from its rank among them, as long as no other stem
// shares the counter of i's count of digits.
std::string alias_of_entry(const directory_names& d, size_t i) {
  const std::vector<listed_entry>& es = d.entries;
  alias_source own;
  alias_source_of(d.host(i), &own);
  std::string_view host = d.host(i);
  std::vector<alias_source> others;  // the other stems with own's extension
  size_t rank = 0;
  for (size_t j = 0; j < es.size(); ++j) {
    if (j == i || !es[j].short_name.empty()) continue;
    alias_source a;
    alias_source_of(d.host(j), &a);
    if (a.ne != own.ne || std::memcmp(a.ext, own.ext, a.ne)) continue;
    if (a.nb == own.nb && !std::memcmp(a.base, own.base, a.nb)) {
      if (d.host(j) < host) ++rank;
    } else if (a.nb && a.base[0] == own.base[0]) {
      others.push_back(a);
    }
  }
  // The numbers of own's stem already taken, lowest first.
  std::vector<unsigned> taken;
  auto note = [&](const std::string& name) {
    alias_form g;
    if (!alias_form_of(name, &g) || g.ext.size() != own.ne ||
        std::memcmp(g.ext.data(), own.ext, own.ne))
      return;
    size_t stem = std::min(own.nb, 7 - g.digits);
    if (g.stem.size() == stem && !std::memcmp(g.stem.data(), own.base, stem))
      taken.push_back(g.number);
  };
  for (const auto& b : d.by_short) note(b.first);
  for (const auto& s : d.shown)
    if (!d.by_short.count(s.first)) note(s.first);
  std::sort(taken.begin(), taken.end());
  unsigned number = unsigned(rank) + 1;
  for (unsigned t : taken)
    if (t <= number) ++number;
  // Seven digits leave no stem, and every extension's names share it.
  if (number > 999999) return std::string();
  size_t digits = std::to_string(number).size();
  size_t stem = std::min(own.nb, 7 - digits);
  for (const alias_source& a : others)
    if (std::min(a.nb, 7 - digits) == stem && !std::memcmp(a.base, own.base, stem))
      return std::string();
  std::string alias(own.base, stem);
  alias += "~" + std::to_string(number);
  if (own.ne) alias += "." + std::string(own.ext, own.ne);
  return alias;
}

// Reads a directory's names afresh into the record of the directory it
// is (by device and inode, however the path spells it).
directory_names* read_names(const std::string& host_dir, int* error) {
  int fd = open(host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *error = dos_error_of(errno, dos_path_not_found);
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st)) {
    *error = dos_error_of(errno, dos_path_not_found);
    close(fd);
    return nullptr;
  }
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  directory_names& d = directories()[{st.st_dev, st.st_ino}];
  d.kept = times_are_trusted(fd) && settled(st.st_mtim, now) && settled(st.st_ctim, now);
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
directory_names* names_of(const std::string& host_dir, int* error) {
  struct stat st;
  if (stat(host_dir.c_str(), &st) == 0 && g_directories) {
    auto it = g_directories->find({st.st_dev, st.st_ino});
    if (it != g_directories->end()) {
      directory_names& d = it->second;
      if (d.listed && d.kept && same_time(d.mtime, st.st_mtim) && same_time(d.ctime, st.st_ctim))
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
  return lstat(join(host_dir, host_name).c_str(), &st) == 0;
}

// A host name spelt exactly as an 8.3 name is that short name unless a
// name shown before stands in the way (its own shown name, or the same
// name shown for another entry that is still there): such a name needs no
// listing.  Only in a directory that tells case apart, where no other
// spelling of it can be the one the listing would pick.
bool own_name_on_host(const std::string& host_dir, const std::string& name) {
  if (name.find('~') != std::string::npos || !valid_short_name(name) || upper(name) != name)
    return false;
  struct stat st, other;
  if (lstat(join(host_dir, name).c_str(), &st)) return false;
  std::string lower = name;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  if (lower != name && lstat(join(host_dir, lower).c_str(), &other) == 0 &&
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

}  // namespace

int entry_named(const std::string& host_dir, const std::string& short_name, dir_entry* out) {
  if (directory_names* known = record_of(host_dir, false)) {
    auto it = known->shown.find(short_name);
    if (it != known->shown.end() && entry_there(host_dir, it->second)) {
      out->host = it->second;
      out->short_name = short_name;
      return 0;
    }
  }
  if (own_name_on_host(host_dir, short_name)) {
    out->host = short_name;
    out->short_name = short_name;
    return 0;
  }
  int error = 0;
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
    if (holder < 0) return dos_file_not_found;
    index = uint32_t(holder);
    d->entries[index].short_name = short_name;
    d->by_short.emplace(short_name, index);
  }
  listed_entry& e = d->entries[index];
  show(d, &e);
  out->host = d->host(e);
  out->short_name = e.short_name;
  return 0;
}

int entries_where(const std::string& host_dir,
                  const std::function<bool(const std::string&)>& wanted,
                  std::vector<dir_entry>* out) {
  out->clear();
  int error = 0;
  directory_names* d = names_of(host_dir, &error);
  if (!d) return error;
  give_aliases(d);
  for (listed_entry& e : d->entries) {
    if (e.short_name.empty() || !wanted(e.short_name)) continue;
    show(d, &e);
    out->push_back(dir_entry{std::string(d->host(e)), e.short_name});
  }
  return 0;
}

std::string short_name_of(const std::string& host_dir, const std::string& host_name) {
  if (directory_names* known = record_of(host_dir, false)) {
    auto it = known->shown_as.find(host_name);
    if (it != known->shown_as.end() && entry_there(host_dir, host_name)) return it->second;
  }
  if (own_name_on_host(host_dir, host_name)) return host_name;
  int error = 0;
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

void entry_changed(const std::string& host_path) {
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

// A reset forgets the names shown, not the listings: a listing kept while
// its directory's times hold is as true after a reset as before, and
// serves the next machine of the same run.  Its names are given afresh,
// as a new listing's would be.  A directory made later with the same
// device and inode never matches: its change time is when it was made,
// after the listing, which was kept only once its own times had settled.
static void reset_listings() {
  if (!g_directories) return;
  for (auto it = g_directories->begin(); it != g_directories->end();) {
    directory_names& d = it->second;
    if (!d.listed || !d.kept) {
      it = g_directories->erase(it);
      continue;
    }
    d.shown.clear();
    d.shown_as.clear();
    d.all_named = false;
    give_own_names(&d);
    ++it;
  }
}

// The 8.3 form DOS gives a typed component: upper case, name cut to 8 and
// extension to 3.  0, or 2 for a component that no name can match.
int dos_component(const std::string& typed, std::string* out, bool* wild) {
  std::string base, ext;
  bool in_ext = false;
  *wild = false;
  for (char c : typed) {
    unsigned char u = (unsigned char)c;
    if (c == '.') {
      if (in_ext) return dos_file_not_found;
      in_ext = true;
      continue;
    }
    if (c == '*' || c == '?')
      *wild = true;
    else if (u < 32 || std::strchr("\"+,/:;<=>[\\]|", c))
      return dos_file_not_found;
    if (in_ext) {
      if (ext.size() < 3) ext += upper(c);
    } else if (base.size() < 8) {
      base += upper(c);
    }
  }
  if (base.empty()) return dos_file_not_found;
  *out = ext.empty() ? base : base + "." + ext;
  return 0;
}

static device_kind device_named(const std::string& component) {
  std::string base = upper(component.substr(0, component.find('.')));
  if (base == "CON") return dev_con;
  if (base == "NUL") return dev_nul;
  if (base == "PRN" || base == "LPT1" || base == "LPT2" || base == "LPT3") return dev_prn;
  if (base == "AUX" || base == "COM1" || base == "COM2" || base == "COM3" || base == "COM4")
    return dev_aux;
  return no_device;
}

bool names_device(const std::string& name) { return device_named(name) != no_device; }

static bool is_separator(char c) { return c == '\\' || c == '/'; }

int resolve(const std::string& dos_name, bool allow_wild, resolved* r) {
  *r = resolved();
  size_t i = 0;
  char drive = g_current_drive;
  if (dos_name.size() >= 2 && dos_name[1] == ':') {
    drive = upper(dos_name[0]);
    i = 2;
    if (drive < 'A' || drive > 'Z') return dos_invalid_drive;
  }
  r->drive = drive;
  r->virtual_z = drive == 'Z';
  const drive_state& ds = g_drives[drive - 'A'];
  if (!r->virtual_z && !ds.present) return dos_path_not_found;
  std::vector<std::string> dirs;  // host names below the root
  if (i < dos_name.size() && is_separator(dos_name[i])) {
    ++i;
  } else if (!r->virtual_z) {
    dirs = ds.current;
  }
  std::vector<std::string> parts;
  std::string piece;
  for (; i <= dos_name.size(); ++i) {
    if (i == dos_name.size() || is_separator(dos_name[i])) {
      parts.push_back(piece);
      piece.clear();
    } else {
      piece += dos_name[i];
    }
  }
  std::string last_typed = parts.back();
  parts.pop_back();
  dir_entry found;
  auto host_dir_of = [&](const std::vector<std::string>& d) {
    std::string h = ds.root;
    for (const std::string& c : d) h = join(h, c);
    return h;
  };
  for (const std::string& p : parts) {
    if (p.empty() || p == ".") continue;
    if (p == "..") {
      if (dirs.empty()) return dos_path_not_found;
      dirs.pop_back();
      continue;
    }
    if (r->virtual_z) return dos_path_not_found;
    std::string want;
    bool wild;
    if (dos_component(p, &want, &wild) || wild) return dos_path_not_found;
    std::string here = host_dir_of(dirs);
    if (entry_named(here, want, &found)) return dos_path_not_found;
    struct stat st;
    if (stat(join(here, found.host).c_str(), &st) || !S_ISDIR(st.st_mode))
      return dos_path_not_found;
    dirs.push_back(found.host);
  }
  if (last_typed == "." || last_typed == "..") {
    if (last_typed == "..") {
      if (dirs.empty()) return dos_path_not_found;
      dirs.pop_back();
    }
    last_typed.clear();
  }
  r->dir = r->virtual_z ? std::string() : host_dir_of(dirs);
  r->below = std::move(dirs);
  if (last_typed.empty()) {
    r->is_dir = true;
    r->exists = true;
    r->host = r->dir;
    return 0;
  }
  if (int e = dos_component(last_typed, &r->last, &r->wild)) return e;
  if (r->wild && !allow_wild) return dos_file_not_found;
  if (!r->wild) r->device = device_named(r->last);
  if (r->device || r->wild) return 0;
  if (r->virtual_z) {
    r->exists = r->last == "COMMAND.COM";
    return 0;
  }
  int e = entry_named(r->dir, r->last, &found);
  if (e == dos_file_not_found) return 0;
  if (e) return e;
  r->exists = true;
  r->host = join(r->dir, found.host);
  struct stat st;
  r->is_dir = stat(r->host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  return 0;
}

// ------------------------------------------------------------ drives

static std::string normal_host_path(const std::string& path) {
  std::string abs = path;
  if (abs.empty() || abs[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) abs = join(cwd, abs);
  }
  std::vector<std::string> parts;
  std::string piece;
  for (size_t i = 0; i <= abs.size(); ++i) {
    if (i == abs.size() || abs[i] == '/') {
      if (piece == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!piece.empty() && piece != ".") {
        parts.push_back(piece);
      }
      piece.clear();
    } else {
      piece += abs[i];
    }
  }
  std::string r;
  for (const std::string& p : parts) r += "/" + p;
  return r.empty() ? "/" : r;
}

// The components of host_path below root, or false when it lies elsewhere.
static bool below_root(const std::string& root, const std::string& host_path,
                       std::vector<std::string>* parts) {
  parts->clear();
  std::string rest;
  if (root == "/") {
    rest = host_path.substr(1);
  } else if (host_path == root) {
    rest.clear();
  } else if (host_path.compare(0, root.size(), root) == 0 && host_path[root.size()] == '/') {
    rest = host_path.substr(root.size() + 1);
  } else {
    return false;
  }
  std::string piece;
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || rest[i] == '/') {
      if (!piece.empty()) parts->push_back(piece);
      piece.clear();
    } else {
      piece += rest[i];
    }
  }
  return true;
}

void clear_drives() {
  for (drive_state& d : g_drives) d = drive_state();
  g_current_drive = 'C';
}

void reset_drives() {
  reset_listings();
  clear_drives();
}

// The DOS short name of each host component under a root.
static std::string dos_components(const std::string& root, const std::vector<std::string>& parts,
                                  bool* ok) {
  std::string out;
  std::string parent = root;
  *ok = true;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string shown = short_name_of(parent, parts[i]);
    if (shown.empty()) {
      shown = upper(parts[i]);
      if (!valid_short_name(shown)) *ok = false;
    }
    if (i) out += "\\";
    out += shown;
    parent = join(parent, parts[i]);
  }
  return out;
}

std::string dos_dir(const resolved& r) {
  std::string dir = std::string(1, r.drive) + ":\\";
  if (r.below.empty()) return dir;
  bool ok;
  return dir + dos_components(g_drives[r.drive - 'A'].root, r.below, &ok) + "\\";
}

int current_directory_of(uint8_t drive, std::string* out) {
  char letter = drive == 0 ? g_current_drive : char('A' + drive - 1);
  if (drive > 26) return dos_invalid_drive;
  if (letter == 'Z') {
    out->clear();
    return 0;
  }
  const drive_state& d = g_drives[letter - 'A'];
  if (!d.present) return dos_invalid_drive;
  bool ok;
  *out = dos_components(d.root, d.current, &ok);
  return 0;
}

int current_directory_64(uint8_t drive, char* path64) {
  std::string s;
  if (int e = current_directory_of(drive, &s)) return e;
  if (s.size() > 63) s.resize(63);
  std::memset(path64, 0, 64);
  std::memcpy(path64, s.data(), s.size());
  return 0;
}

// 29h with DOS's rules: blanks skipped, with flag 01h one leading
// separator too; '*' fills its part with '?'; the drive, name and
// extension keep their old value when flags 02h, 04h, 08h ask so and the
// text gives none.
uint8_t parse_filename(const char** text, uint8_t flags, uint8_t* fcb) {
  const char* p = *text;
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  auto terminator = [](char c) {
    return (unsigned char)c < 32 || std::strchr(" \t.\"/\\[]<>|+=;,:", c) != nullptr;
  };
  while (blank(*p)) ++p;
  if ((flags & 1) && *p && std::strchr(":.;,=+", *p)) {
    ++p;
    while (blank(*p)) ++p;
  }
  uint8_t result = 0;
  char l = upper(p[0]);
  if (p[0] && p[1] == ':' && l >= 'A' && l <= 'Z') {
    fcb[0] = uint8_t(l - 'A' + 1);
    if (l != 'Z' && !g_drives[l - 'A'].present) result = 0xFF;
    p += 2;
  } else if (!(flags & 2)) {
    fcb[0] = 0;
  }
  auto field = [&](int offset, int width, uint8_t keep_flag) {
    char part[8];
    int n = 0;
    bool given = false;
    while (*p && !terminator(*p)) {
      given = true;
      if (*p == '*') {
        while (n < width) part[n++] = '?';
      } else if (n < width) {
        part[n++] = upper(*p);
      }
      ++p;
    }
    if (!given && (flags & keep_flag)) return;
    while (n < width) part[n++] = ' ';
    for (int i = 0; i < width; ++i) {
      if (part[i] == '?') result = result == 0xFF ? 0xFF : 1;
      fcb[offset + i] = uint8_t(part[i]);
    }
  };
  field(1, 8, 4);
  if (*p == '.') {
    ++p;
    field(9, 3, 8);
  } else if (!(flags & 8)) {
    std::memset(fcb + 9, ' ', 3);
  }
  *text = p;
  return result;
}

char current_drive() { return g_current_drive; }

bool drive_present(char letter) {
  return letter >= 'A' && letter <= 'Z' && g_drives[letter - 'A'].present;
}

}  // namespace emu::detail

namespace emu {

using namespace emu::detail;

void set_drive(char letter, const std::string& host_directory) {
  letter = upper(letter);
  if (letter < 'A' || letter > 'Y') return;
  drive_state& d = g_drives[letter - 'A'];
  d.present = true;
  d.root = normal_host_path(host_directory);
  d.current.clear();
}

void set_current_drive(char letter) {
  letter = upper(letter);
  if (letter >= 'A' && letter <= 'Z') g_current_drive = letter;
}

void set_current_directory(char letter, const std::string& host_directory) {
  letter = upper(letter);
  if (letter < 'A' || letter > 'Y') return;
  drive_state& d = g_drives[letter - 'A'];
  if (!d.present) return;
  std::string path = host_directory.empty() || host_directory[0] != '/'
                         ? join(d.root, host_directory)
                         : host_directory;
  below_root(d.root, normal_host_path(path), &d.current);
}

std::string dos_path_of(const std::string& host_path) {
  std::string path = normal_host_path(host_path);
  int best = -1;
  size_t best_len = 0;
  std::vector<std::string> parts;
  for (int i = 0; i < 25; ++i) {
    const drive_state& d = g_drives[i];
    if (!d.present || !below_root(d.root, path, &parts)) continue;
    if (best < 0 || d.root.size() > best_len) {
      best = i;
      best_len = d.root.size();
    }
  }
  if (best < 0) return "";
  below_root(g_drives[best].root, path, &parts);
  bool ok;
  std::string rest = dos_components(g_drives[best].root, parts, &ok);
  if (!ok) return "";
  return std::string(1, char('A' + best)) + ":\\" + rest;
}

unsigned directory_listings() { return listings_read(); }

unsigned directory_listings(const std::string& host_dir) {
  struct stat st;
  if (!g_listings_of || stat(host_dir.c_str(), &st)) return 0;
  auto it = g_listings_of->find({st.st_dev, st.st_ino});
  return it == g_listings_of->end() ? 0 : it->second;
}

std::string host_path_of(const std::string& dos_name) {
  resolved r;
  if (resolve(dos_name, false, &r) || r.virtual_z || r.device) return "";
  if (r.exists) return r.host;
  return join(r.dir, r.last);
}

}  // namespace emu
