// What the DOS platform's files share: near offsets and the int 21h call.
#ifndef KORVELT_PLATFORM_DOS_CALLS_H
#define KORVELT_PLATFORM_DOS_CALLS_H

#include <stdint.h>

// The SP of the latest int 21h caller: the critical-error stub reads it
// to tell a nested critical error (one met inside its own handler).
extern "C" uint16_t dos_caller_sp;

// Every pointer is an offset within our one segment.
inline uint16_t near_offset(const void* p) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}

// Written with a CS override: some calls run with DS pointing elsewhere.
#define DOS_CALL "movw %%sp, %%cs:dos_caller_sp\n\tint $0x21\n\t"

#endif
