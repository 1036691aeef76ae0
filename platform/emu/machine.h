// Inside the emulated PC: what its parts share.  Not for tests (they use
// emu.h) and never for host/ or tool/.
//
// Parts: machine.cpp (PSP, environment, memory, vectors, break, version,
// keyboard, direct console, exits, run, faults and log), video.cpp (int 10h,
// display memory, the console device's teletype output), terminal.cpp (the
// terminal view), files.cpp (drives, short names, handles, devices, the file
// functions, find, 19h, 47h, 59h, 29h), shell.cpp (4Bh and the built-in
// COMMAND.COM), main.cpp (the korvelt program).
#ifndef KORVELT_PLATFORM_EMU_MACHINE_H
#define KORVELT_PLATFORM_EMU_MACHINE_H

#include <stdint.h>

#include <string>

#include "platform/emu/emu.h"
#include "platform/pc.h"

namespace emu::detail {

// ------------------------------------------------------- machine.cpp

bool logging();
void log_call(const call& c);

// Takes the fault armed for this call, if its count has come: true and *hit
// filled.  Every DOS call asks once, before it does anything.
bool take_fault(uint8_t ah, uint8_t al, fault* hit);
// Bytes that 40h may still write before an armed short write cuts it;
// -1 when none is armed.
int32_t short_write_budget();
void spend_short_write(uint16_t bytes);

// A critical error inside a DOS call: int 24h goes to whatever vector 24h
// holds.  The host's handler may leave by its jump and never return here,
// so a caller holds no object with a destructor while it calls this.
// Returns DOS's answer: 0 ignore, 1 retry, 2 abort, 3 fail.
uint8_t deliver_critical(uint8_t code, bool disk, uint16_t device_attribute);

dos_version current_version();

// The child's memory: paragraphs free outside the program's block.
uint16_t free_paragraphs();

// Keyboard: next key from the type-ahead or the terminal, -1 when no key
// can come.
int read_key();
void drop_typed_keys();

// ---------------------------------------------------------- video.cpp

// The console device's output: teletype at the BIOS cursor of the active
// page, scrolling the whole screen.
void console_out(uint8_t byte);
// Clears the screen and homes the cursor, as CLS does.
void clear_screen();

// -------------------------------------------------------- terminal.cpp

// Shows the screen on the host's terminal when standard output is one.
void terminal_refresh();
void terminal_finish();  // the last refresh, then a clean line for the prompt

// ----------------------------------------------------------- files.cpp

// Standard output as DOS writes it (handle 1): used by 06h and the shell.
void write_standard_output(const uint8_t* bytes, uint16_t count);
// Standard input as DOS reads it (handle 0), one byte; -1 at the end.
int read_standard_input();
bool stdout_is_console();
bool stdin_is_console();

// Opens standard handles for a new program run.
void reset_handles();
// Back to a fresh machine's files: no drives but Z:, console standard
// handles, nothing open, no searches.  emu::reset() calls it.
void reset_files();
// Closes the handles of a program that has ended (4Ch, int 20h or a return
// from its entry), writing out what they still buffer, as DOS does.
void close_program_handles();
// Holds an exclusive lock on a host directory until the process ends.
bool lock_directory(const std::string& host_directory);

// ----------------------------------------------------------- shell.cpp

// Runs the built-in COMMAND.COM with its command tail; returns its exit code.
int run_interpreter(const uint8_t* command_tail);

}  // namespace emu::detail

#endif
