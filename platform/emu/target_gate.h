// The gate a check of the run's target going on beside the run keeps:
// what the run writes to the host's standard streams and terminal held
// until the check has ended, and the copy back onto the target waiting
// for it (emu.h, set_target_gate).
#ifndef KORVELT_PLATFORM_EMU_TARGET_GATE_H
#define KORVELT_PLATFORM_EMU_TARGET_GATE_H

#include <stddef.h>

namespace emu::detail {

// Whether the gate took the bytes for host descriptor fd: held while the
// check goes on, dropped once it has refused the file.
bool gated_output(int fd, const void* bytes, size_t n);
// Before a key is read: the check ended, and what was held shown; false
// where it refused the file, and nothing is shown that a key answers:
// no key is read.
bool open_gate_for_input();
// Whether the copy back may write the target, once the check has ended.
bool target_may_be_written();
// The first error that writing out what was held met, 0 for none.
int gate_output_error();
void reset_target_gate();

}  // namespace emu::detail

#endif
