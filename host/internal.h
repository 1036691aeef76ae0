// What the host services share among themselves: state kept by the
// start-up, texts and trap.  Not for tool/.
#ifndef KORVELT_HOST_INTERNAL_H
#define KORVELT_HOST_INTERNAL_H

#include <stdint.h>

#include "platform/pc.h"

// Fresh state for a program run (a test process runs the program many times).
void texts_reset();
void trap_reset();

// Drops the temporaries without looking at the store: the raise uses it,
// also when the store itself is what failed.
void texts_discard_temporaries();

// The version DOS reported at start.
extern dos_version started_version;
// The environment block's segment, noted from the PSP at start.
extern uint16_t environment_segment;
// True once the start-up has entered the top level: the channel layer is
// in use from then on.
extern bool program_started;

// Gives back what the start-up took (cursor, break, vectors) and returns
// to DOS with the return code.
[[noreturn]] void finish_program(uint8_t return_code);

// After the untrapped report went out through direct console output, the
// BIOS cursor stands after it: the print position follows.
void console_follow_cursor();

#endif
