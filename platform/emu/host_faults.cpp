// The machine's faults on the host's file calls, armed in the table of
// platform/host_calls.h by the test bench and cleared with the machine.
#include "platform/emu/host_faults.h"

#include "platform/host_calls.h"

namespace emu::detail {

void reset_host_faults() { ::host_calls::clear_machine_faults(); }

}  // namespace emu::detail
