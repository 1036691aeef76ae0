// Find first and next: the entries of a directory that a DOS pattern
// matches under a search attribute, and the searches in progress.
#include "platform/emu/find.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <deque>

#include "platform/dos_errors.h"
#include "platform/emu/handles.h"
#include "platform/emu/host_io.h"
#include "platform/emu/host_program.h"
#include "platform/emu/listing.h"
#include "platform/emu/resolve.h"
#include "platform/emu/short_names.h"
#include "platform/pc.h"

namespace emu::detail {

namespace {

// The name as DOS compares it: 8 + 3 characters, blank-padded; '*' fills
// the rest of its part with '?'.
void fcb_form(const std::string& name, char out[11]) {
  std::memset(out, ' ', 11);
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  for (size_t i = 0, k = 0; i < base.size() && k < 8; ++i, ++k) {
    if (base[i] == '*') {
      for (; k < 8; ++k) out[k] = '?';
      break;
    }
    out[k] = base[i];
  }
  for (size_t i = 0, k = 0; i < ext.size() && k < 3; ++i, ++k) {
    if (ext[i] == '*') {
      for (; k < 3; ++k) out[8 + k] = '?';
      break;
    }
    out[8 + k] = ext[i];
  }
}

bool matches(const char pattern[11], const std::string& name) {
  char n[11];
  fcb_form(name, n);
  for (int i = 0; i < 11; ++i)
    if (pattern[i] != '?' && pattern[i] != n[i]) return false;
  return true;
}

void dos_time(time_t t, uint16_t* time_word, uint16_t* date_word) {
  struct tm tm;
  localtime_r(&t, &tm);
  int year = tm.tm_year + 1900;
  if (year < 1980) {
    *time_word = 0;
    *date_word = (1 << 5) | 1;
    return;
  }
  if (year > 2107) year = 2107;
  *time_word = uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  *date_word = uint16_t(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

// The entries of r.dir a search looks at: those a wild pattern matches,
// or the one it names.  0, or the error that keeps the directory from
// being read.
dos_error entries_for(const resolved& r, const char pattern[11], std::vector<dir_entry>* listing) {
  if (r.wild)
    return entries_where(
        r.dir, [&](const std::string& name) { return matches(pattern, name); }, listing);
  listing->resize(1);
  dos_error e = entry_named(r.dir, r.last, listing->data());
  if (e == dos_error::file_not_found) listing->clear();
  return e == dos_error::file_not_found ? dos_error::none : e;
}

// DOS's attributes for a host entry.
uint8_t attributes_of(const struct stat& st, const std::string& host_name) {
  uint8_t a = 0;
  if (S_ISDIR(st.st_mode))
    a |= 0x10;
  else if (S_ISREG(st.st_mode))
    a |= 0x20;
  else
    a |= 0x04;  // fifos, sockets and devices are nothing DOS can open
  // A dotfile is hidden, but not the one the user named: the run's target.
  if (host_name[0] == '.' && !holds_target_lock(st.st_dev, st.st_ino)) a |= 0x02;
  if (read_only(st)) a |= 0x01;
  return a;
}

// An entry as the search finds it; false when it is gone or the search
// attribute leaves it out.
bool found_entry(const resolved& r, const dir_entry& e, uint16_t attributes, found* f) {
  std::string host = host_join(r.dir, e.host);
  struct stat st;
  if (stat(host.c_str(), &st)) return false;
  uint8_t a = attributes_of(st, e.host);
  if ((a & 0x16) & ~attributes) return false;
  *f = found{e.short_name, host, a, 0, 0, 0};
  dos_time(st.st_mtime, &f->time, &f->date);
  f->size = S_ISDIR(st.st_mode) ? 0 : uint32_t(std::min<off_t>(st.st_size, 0xFFFFFFFF));
  return true;
}

}  // namespace

dos_error find_all(const resolved& r, uint16_t attributes, std::vector<found>* out) {
  out->clear();
  if (r.last.empty()) return dos_error::no_more_files;
  char pattern[11];
  fcb_form(r.last, pattern);
  if (r.virtual_z) {
    if (matches(pattern, "COMMAND.COM"))
      out->push_back(found{"COMMAND.COM", "", 0x21, 0, (1 << 5) | 1, 0});
  } else {
    std::vector<dir_entry> listing;
    if (dos_error e = entries_for(r, pattern, &listing); e != dos_error::none) return e;
    found f;
    for (const dir_entry& e : listing)
      if (found_entry(r, e, attributes, &f)) out->push_back(f);
  }
  if (out->empty()) return r.wild ? dos_error::no_more_files : dos_error::file_not_found;
  return dos_error::none;
}

namespace {

struct search {
  uint32_t id;
  std::vector<found> matches;
  size_t next;
};
std::deque<search> g_searches;
uint32_t g_next_search = 1;

// What find first leaves in the reserved part of the record, for find
// next to know its search by: the drive, a mark and the search's number.
struct search_key {
  uint8_t drive;
  char mark[7];
  uint8_t unused[5];
  uint32_t id;
  uint8_t rest[4];
} __attribute__((packed));
static_assert(sizeof(search_key) == sizeof(dos_find_record::reserved), "the reserved part");
constexpr char search_mark[7] = {'K', 'O', 'R', 'V', 'E', 'L', 'T'};

void fill_record(uint8_t* dta, const search& s, char drive) {
  const found& f = s.matches[s.next];
  search_key key = {};
  key.drive = uint8_t(drive - 'A' + 1);
  std::memcpy(key.mark, search_mark, sizeof key.mark);
  key.id = s.id;
  dos_find_record record = {};
  std::memcpy(record.reserved, &key, sizeof key);
  record.attribute = f.attributes;
  record.time = f.time;
  record.date = f.date;
  record.size = f.size;
  std::memcpy(record.name, f.short_name.data(), std::min<size_t>(12, f.short_name.size()));
  std::memcpy(dta, &record, sizeof record);
}

}  // namespace

void reset_searches() {
  g_searches.clear();
  g_next_search = 1;
}

dos_error find_first(const char* pattern, uint16_t attributes) {
  resolved r;
  std::vector<found> list;
  dos_error e = resolve(pattern, true, &r);
  if (e == dos_error::none && !r.device && !r.virtual_z && !r.wild)
    note_call_host(r.dir, r.last, r.exists ? r.host : "");
  if (e == dos_error::none && r.device) e = dos_error::file_not_found;
  if (e == dos_error::none) e = find_all(r, attributes, &list);
  if (e != dos_error::none) return e;
  if (g_searches.size() >= 64) g_searches.pop_front();
  g_searches.push_back(search{g_next_search++, std::move(list), 0});
  fill_record(current_dta(), g_searches.back(), r.drive);
  g_searches.back().next = 1;
  if (g_searches.back().next >= g_searches.back().matches.size()) g_searches.pop_back();
  return dos_error::none;
}

dos_error find_next() {
  uint8_t* dta = current_dta();
  search_key key;
  std::memcpy(&key, dta, sizeof key);
  for (auto it = g_searches.begin(); it != g_searches.end(); ++it) {
    if (it->id != key.id || std::memcmp(key.mark, search_mark, sizeof key.mark) != 0) continue;
    fill_record(dta, *it, char('A' + key.drive - 1));
    if (++it->next >= it->matches.size()) g_searches.erase(it);
    return dos_error::none;
  }
  return dos_error::no_more_files;
}

}  // namespace emu::detail
