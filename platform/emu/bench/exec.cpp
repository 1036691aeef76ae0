// The bench's look at the last 4Bh.
#include "platform/emu/exec.h"

#include "platform/emu/bench.h"

const emu::exec_request& emu::last_exec() { return detail::last_exec_record(); }
