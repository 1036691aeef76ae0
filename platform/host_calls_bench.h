// The test bench of the host's file call table (platform/host_calls.h):
// faults armed on a kind of call, the calls counted, a watcher of every
// call.  Only tests link it; it attaches itself to the table as the
// process starts, so that every call is counted.
#ifndef KORVELT_PLATFORM_HOST_CALLS_BENCH_H
#define KORVELT_PLATFORM_HOST_CALLS_BENCH_H

#include <stdint.h>

#include "platform/host_calls.h"

namespace host_calls {

// The nth call of a kind from arming fails with an errno, or, for the
// calls that write bytes (write, copy_file_range, sendfile), writes only
// part of them, after which the disk stays full (ENOSPC) for every call
// that writes until the faults are cleared.
struct fault {
  kind call = kind::write;
  unsigned nth = 1;          // the nth such call from now, from 1
  bool persistent = false;   // every such call from the nth on
  int error = 0;             // the errno the call fails with
  bool short_write = false;  // instead: part of the bytes, then a full disk
};
// Whose fault it is: the machine's are cleared with it; a test's own stay
// until it clears them.
enum class owner : uint8_t { machine, test };
void arm(const fault& f, owner by = owner::test);
void clear(owner by);
// The calls of a kind since the owner's faults were last cleared.
unsigned count(kind k, owner by = owner::test);

// Sees each call before it is made, and may fail it with an errno (0 lets
// it go ahead), and again after, with its result.  nullptr for none.
struct watcher {
  int (*before)(const event& e) = nullptr;
  void (*after)(const event& e, long result) = nullptr;
};
void watch(const watcher& w);

}  // namespace host_calls

#endif
