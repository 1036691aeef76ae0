// Short names for a directory's host entries: their own 8.3 names where
// they have them, NAME~N.EXT aliases for the rest, and the look-up of one
// alias without naming the whole directory.
#include "platform/emu/aliases.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "platform/emu/short_names.h"

namespace emu::detail {

namespace {

// The characters of a long name that may stand in an alias, upper-cased,
// from [from, to), at most `room` of them.
size_t alias_part(std::string_view s, size_t from, size_t to, char* out, size_t room) {
  static const char* const alias = alias_chars();
  size_t n = 0;
  for (const char *c = s.data() + from, *end = s.data() + to; c < end && n < room; ++c)
    if (char a = alias[(unsigned char)*c]) out[n++] = a;
  return n;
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
    size_t n = std::min(common, h.size());
    size_t i = depth;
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
        head = head << 8 | (i < h.size() ? uint8_t(h[i]) : 0U);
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
  size_t lead = 0;
  size_t dot = h.size();
  while (lead < h.size() && h[lead] == '.') ++lead;
  while (dot > lead && h[dot - 1] != '.') --dot;
  dot = dot > lead ? dot - 1 : h.size();
  a->nb = alias_part(h, lead, dot, a->base, 6);
  a->ne = dot < h.size() ? alias_part(h, dot + 1, h.size(), a->ext, 3) : 0;
  if (a->nb == 0) a->base[a->nb++] = '_';
}

}  // namespace

// Short names are given in the order of the host names, so they stay the
// same while the directory does: first the names already shown, to the
// entries they were shown for; then every host name that is a valid 8.3
// name after upper-casing and no device's (the exact upper-case spelling
// wins a tie), then NAME~N.EXT aliases for the rest, each the lowest free
// number for its stem.  A shown name whose entry is gone is given to no alias.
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
    std::string up = upper_name(std::string(d->host(i)));
    // A name DOS reads as a device (NUL.TXT) would never reach the file:
    // it gets an alias, as a file server gives it.
    if (valid_short_name(up) && !names_device(up) && !d->by_short.count(up))
      candidates.push_back(uint32_t(i));
  }
  std::sort(candidates.begin(), candidates.end(),
            [&](uint32_t a, uint32_t b) { return d->host(a) < d->host(b); });
  std::unordered_map<std::string, uint32_t> own;  // 8.3 name -> entry
  for (uint32_t i : candidates) {
    std::string up = upper_name(std::string(d->host(i)));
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

namespace {

// The alias of stem `stem` of a, number k.
void spell_alias(const alias_source& a, size_t stem, unsigned k, std::string* alias) {
  char number[12];
  int len = snprintf(number, sizeof number, "~%u", k);
  alias->assign(a.base, stem);
  alias->append(number, size_t(len));
  if (a.ne) {
    *alias += '.';
    alias->append(a.ext, a.ne);
  }
}

// Whether a short name is given or shown already.
bool name_taken(const directory_names& d, const std::string& name) {
  return d.by_short.count(name) || (!d.shown.empty() && d.shown.count(name));
}

// Calls each(name) for every short name given or shown.
template <class Each>
void each_taken(const directory_names& d, Each each) {
  for (const auto& b : d.by_short) each(b.first);
  for (const auto& s : d.shown)
    if (!d.by_short.count(s.first)) each(s.first);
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
  std::string key;
  std::string candidate;
  for (size_t o = 0; o < n; ++o) {
    uint32_t i = order[o];
    alias_source a;
    alias_source_of(d.host(i), &a);
    key.assign(a.base, a.nb);
    key += '.';
    key.append(a.ext, a.ne);
    size_t& start = first_digits.emplace(key, 1).first->second;
    unsigned low = 1;
    unsigned high = 9;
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
        spell_alias(a, stem, k, &candidate);
        if (name_taken(d, candidate)) continue;
        ++k;
        given = true;
        if (!give(i, candidate)) return;
        break;
      }
      if (!given) start = digits + 1;
    }
  }
}

}  // namespace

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

namespace {

// The unnamed entries that share the counter of alias f: f's stem at f's
// count of digits, f's extension.  The first one's source goes to *first;
// true when they all have its whole stem.
bool sharing_counter(const directory_names& d, const alias_form& f,
                     std::vector<keyed_name>* sharing, alias_source* first) {
  const std::vector<listed_entry>& es = d.entries;
  sharing->reserve(es.size());  // pages not used are never touched
  bool one_stem = true;
  for (size_t i = 0; i < es.size(); ++i) {
    if (!es[i].short_name.empty()) continue;
    alias_source a;
    alias_source_of(d.host(i), &a);
    size_t stem = std::min(a.nb, 7 - f.digits);
    if (a.ne != f.ext.size() || stem != f.stem.size() ||
        std::memcmp(a.ext, f.ext.data(), a.ne) != 0 ||
        std::memcmp(a.base, f.stem.data(), stem) != 0)
      continue;
    if (sharing->empty())
      *first = a;
    else if (a.nb != first->nb || std::memcmp(a.base, first->base, a.nb) != 0)
      one_stem = false;
    sharing->push_back(keyed_name{0, uint32_t(i)});
  }
  return one_stem;
}

// The numbers of own's stem, with its extension, that names given or
// shown already hold, lowest first.
std::vector<unsigned> numbers_taken(const directory_names& d, const alias_source& own) {
  std::vector<unsigned> taken;
  each_taken(d, [&](const std::string& name) {
    alias_form g;
    if (!alias_form_of(name, &g) || g.ext.size() != own.ne ||
        std::memcmp(g.ext.data(), own.ext, own.ne) != 0)
      return;
    size_t stem = std::min(own.nb, 7 - g.digits);
    if (g.stem.size() == stem && !std::memcmp(g.stem.data(), own.base, stem))
      taken.push_back(g.number);
  });
  std::sort(taken.begin(), taken.end());
  return taken;
}

}  // namespace

// Index of the entry to which give_aliases would give the alias f, or -1,
// found without naming the rest of the directory.  Only the unnamed
// entries whose stem at f's count of digits is f's, with f's extension,
// share a counter with the one that gets it, up to that count; the rest
// cannot change which one does.  When all of those have the same whole
// stem (its six letters or fewer), they take the numbers 1, 2, 3 ... in
// host-name order, but for the names already taken, so the holder is the
// entry of its rank; otherwise the counters run over those entries alone.
int alias_holder(const directory_names& d, const alias_form& f) {
  std::vector<keyed_name> sharing;
  alias_source first{};
  bool one_stem = sharing_counter(d, f, &sharing, &first);
  if (sharing.empty()) return -1;
  if (one_stem) {
    // Names taken on the way: those whose stem is first's at their count
    // of digits, with a lower number.
    size_t taken = 0;
    each_taken(d, [&](const std::string& name) {
      alias_form g;
      if (!alias_form_of(name, &g) || g.number >= f.number || g.ext != f.ext) return;
      size_t stem = std::min(first.nb, 7 - g.digits);
      if (g.stem.size() == stem && !std::memcmp(g.stem.data(), first.base, stem)) ++taken;
    });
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
    if (a.ne != own.ne || std::memcmp(a.ext, own.ext, a.ne) != 0) continue;
    if (a.nb == own.nb && !std::memcmp(a.base, own.base, a.nb)) {
      if (d.host(j) < host) ++rank;
    } else if (a.nb && a.base[0] == own.base[0]) {
      others.push_back(a);
    }
  }
  std::vector<unsigned> taken = numbers_taken(d, own);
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

}  // namespace emu::detail
