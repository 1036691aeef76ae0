// The program's start and end, its command tail, and the hand-over of the
// machine to DOS around a command-interpreter run.
#ifndef KORVELT_HOST_PROGRAM_H
#define KORVELT_HOST_PROGRAM_H

#include "host/texts.h"

// The start-up; sets the point to which every raised failure jumps, runs
// the steps of start-up in order, then enters entry as the tool's top
// level.  Never returns.
[[noreturn]] void start_program(void (*entry)());

// The command tail from the PSP, leading blanks skipped, upper-cased.
text read_command_tail();

// Closes every channel, gives back what the start-up took and returns to
// DOS with return code 0, or 1 when it ends the handling of a trapped
// failure.
[[noreturn]] void end_program();

// Around a command-interpreter run: memory, break setting, vectors and
// cursor go back to DOS before 4B00h, and are taken again after it.
void hand_over_to_command();
void take_over_from_command();

// The steps of the hand-over, in the order they are given back.
void give_memory_back();   // compact and shrink the block to what is in use
void take_memory_back();   // regain it, or the largest DOS offers, or raise 7
void give_break_back();    // DOS break := the saved break setting
void take_break();         // saved := DOS's setting; checking off
void give_vectors_back();  // 00h, 04h, 24h := their values before our handlers
void take_vectors();       // keep what DOS has now; install our handlers

#endif
