// The test bench of the host's file call table: its faults, its counts
// and its watcher.
#include "platform/host_calls_bench.h"

#include <errno.h>

#include <vector>

#include "platform/host_calls.h"

namespace host_calls {

namespace {

struct armed {
  fault f;
  unsigned from;  // the count of its kind when it was armed
};

struct faults_of {
  std::vector<armed> faults;
  unsigned count[kinds] = {};
  bool full = false;  // a short write has filled the disk
};

// Never destroyed: a run may end the process from anywhere.
faults_of* const g_owners = new faults_of[2];
watcher g_watcher;

enum : int { go_ahead = 0, cut_short = -1 };

faults_of& of(owner by) { return g_owners[by == owner::machine ? 0 : 1]; }

int strike_one(faults_of& o, kind c, bool writes_bytes) {
  unsigned n = ++o.count[int(c)];
  if (o.full && writes_bytes) return ENOSPC;
  for (const armed& a : o.faults) {
    if (a.f.call != c) continue;
    unsigned nth = a.from + a.f.nth;
    if (n != nth && !(a.f.persistent && n > nth)) continue;
    if (a.f.short_write) {
      if (!writes_bytes) continue;
      o.full = true;
      return cut_short;
    }
    return a.f.error;
  }
  return go_ahead;
}

// What the armed faults and the watcher make of this call: go_ahead,
// cut_short, or an errno.
int before(const event& e, bool writes_bytes) {
  int machine = strike_one(of(owner::machine), e.call, writes_bytes);
  int test = strike_one(of(owner::test), e.call, writes_bytes);
  int watched = g_watcher.before ? g_watcher.before(e) : go_ahead;
  if (machine > 0 || machine == cut_short) return machine;
  if (test != go_ahead) return test;
  return watched;
}

void after(const event& e, long result) {
  if (g_watcher.after) g_watcher.after(e, result);
}

void clear_machine() { clear(owner::machine); }

const bench_door g_door = {before, after, clear_machine};

// Attached as the process starts, so that every call is counted.
const bool g_attached = (attach_bench(&g_door), true);

}  // namespace

void arm(const fault& f, owner by) {
  faults_of& o = of(by);
  o.faults.push_back({f, o.count[int(f.call)]});
}

void clear(owner by) { of(by) = faults_of(); }

unsigned count(kind k, owner by) { return of(by).count[int(k)]; }

void watch(const watcher& w) { g_watcher = w; }

}  // namespace host_calls
