// The machine's faults on the host's file calls (platform/host_calls.h),
// cleared with the machine.
#ifndef KORVELT_PLATFORM_EMU_HOST_FAULTS_H
#define KORVELT_PLATFORM_EMU_HOST_FAULTS_H

namespace emu::detail {

void reset_host_faults();

}  // namespace emu::detail

#endif
