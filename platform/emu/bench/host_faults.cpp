// The bench's faults on the host's file calls: armed in the table of
// platform/host_calls.h as the machine's, so that reset() clears them.
#include "platform/emu/bench.h"
#include "platform/host_calls_bench.h"

namespace emu {

void inject_host_fault(const host_fault& f) { ::host_calls::arm(f, ::host_calls::owner::machine); }

void clear_host_faults() { ::host_calls::clear(::host_calls::owner::machine); }

unsigned host_calls(host_call c) { return ::host_calls::count(c, ::host_calls::owner::machine); }

}  // namespace emu
