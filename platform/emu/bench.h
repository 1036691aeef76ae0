// The emulated PC's test bench: what a test sets up beyond a run's needs,
// arms against the machine and reads back from it (faults on DOS calls
// and on host calls, the call log, the screen and the keys, memory,
// vectors and the stack, the copy methods of the processor, the listings'
// clock).  Only the tests link it (platform/emu/bench/); korvelt, which
// reaches the machine through platform/emu/emu.h alone, carries none of it.
// The machine never calls into the bench: the gate asks the bench's faults
// and log through the one door calls.h gives it, and only once a test has
// armed or switched on something.
#ifndef KORVELT_PLATFORM_EMU_BENCH_H
#define KORVELT_PLATFORM_EMU_BENCH_H

#include <stdint.h>
#include <time.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/emu/copy_without.h"
#include "platform/emu/emu.h"
#include "platform/emu/exec.h"
#include "platform/host_calls_bench.h"

namespace emu {

// ------------------------------------------------------------ the machine

// How many directory listings the emulated DOS has read from the host
// since reset() (reset_keeping_names() counts on).
unsigned directory_listings();
// Those of one host directory (by what it is, however the path spells it).
unsigned directory_listings(const std::string& host_dir);
// A listing is kept only once its directory's times lie far enough in
// the past; now() is the present for it from here on, in place of the
// host's clock (null gives that back), so that a test need not wait.
void set_listing_clock(timespec (*now)());

void set_dos_version(uint8_t major, uint8_t minor);

// The command tail as DOS holds it at PSP 81h: the bytes given, then 0Dh;
// the length byte at 80h is set to their count.  At most
// command_tail_max bytes.
void set_command_tail(const std::string& bytes);
// Raw PSP bytes from 80h to FFh, for tails DOS would never build.
void set_psp_tail_area(const std::vector<uint8_t>& bytes_80_to_ff);

// Runs another entry on the machine in the same way as run(), for tests
// that drive host services directly; 4Ch and int 20h end it like the
// program.
outcome run_entry(void (*entry)());

// ------------------------------------------------------------------ video

void set_adapter(uint8_t adapter);             // a display_adapter of platform/pc.h
void set_cursor(uint8_t row, uint8_t column);  // from 0
void set_cursor_shape(uint16_t shape);
void set_cell(uint8_t row, uint8_t column, uint8_t character, uint8_t attribute);
void fill_screen(uint8_t character, uint8_t attribute);

struct cursor_state {
  uint8_t row, column;  // hardware cursor, from 0
  uint16_t shape;
  uint8_t record_row, record_column;  // the BIOS record of the active page
};
cursor_state cursor();
uint8_t video_mode();
uint8_t screen_rows();
uint8_t screen_columns();
uint16_t cell(uint8_t row, uint8_t column);
// The characters of one row, trailing blanks kept.
std::string screen_row(uint8_t row);
// Every row, each without its trailing blanks, joined by '\n'.
std::string screen_text();
// How many times int 10h function 06h scrolled or cleared.
unsigned scroll_count();
// How many times the program waited for the display's retrace.
unsigned retrace_waits();

// The console device's teletype, as DOS gives CON each byte; CLS.
void console_write(const std::string& bytes);
void clear_screen();

// A refresh of the screen shown on the host terminal, now.
void refresh_terminal();
// One byte's glyph in code page 437, as UTF-8.
const char* cp437_glyph(uint8_t byte);

// ---------------------------------------------------- standard handles, keys

// The bytes written to a file-kind standard output (set_stdout).
std::string stdout_bytes();

// Keys already typed before the program waits (0Ch drops them), and keys
// pressed after a wait has begun.
void type_ahead(const std::string& keys);
void press_later(const std::string& keys);
unsigned keys_read();  // keys consumed by 07h

// ------------------------------------------------------------------ stack

// The most that pc_stack_free reports from now on (0: the real figure), so
// that a test can run the program short of stack.
void limit_stack_free(uint16_t bytes);

// ------------------------------------------------------------- processor

// Whether this processor, under this kernel, has the method.
bool has_copy_method(copy_method method);
// The method the first call picks: the fastest the processor has.
copy_method fastest_copy_method();
// Makes every later call use this method, for the rest of the process;
// false, and nothing changed, when the processor lacks it.
bool use_copy_method(copy_method method);

// ----------------------------------------------------------------- memory

// Paragraphs of conventional memory above the PSP (what DOS gave the program).
void set_memory_paragraphs(uint16_t paragraphs);
uint16_t block_paragraphs();  // the program's block now
uint16_t free_paragraphs();   // what is left outside it, for a child

// ------------------------------------------------------- vectors and break

uint32_t vector(uint8_t number);
uint32_t original_vector(uint8_t number);  // what DOS had before the program
uint8_t break_state();
void set_break_state(uint8_t state);
// Delivers interrupt 00h or 04h as the processor would.
void raise_interrupt(uint8_t number);

// ------------------------------------------------------------------ faults
//
// Every DOS and BIOS call of the seam passes one gate: the program's, and
// the built-in interpreter's own file calls (its COPY and DEL step by step
// under the function each step stands for).  The gate numbers each call of
// the run; the bench logs it, and lets an armed fault decide it.

// What an armed fault does.
enum class fault_mode : uint8_t {
  error,        // the call fails with `error` (none is armed for error 0)
  critical,     // the call meets a critical error first: int 24h decides
  short_write,  // each 40h it strikes writes only `bytes`; other calls go ahead
  disk_full,    // strikes no call: from now on the 40h calls of `by` write
                // only `bytes` in all
};

struct fault {
  fault_mode mode = fault_mode::error;
  // Which call: with any_function the call numbered nth in the run (as
  // the log numbers it; a BIOS call there cannot fail), else the nth call
  // with this AH (and AL unless -1), counted from arming.
  bool any_function = false;
  uint8_t function = 0;      // AH of the call that meets the fault
  int16_t subfunction = -1;  // AL, or -1 for any
  unsigned nth = 1;          // the nth such call from now, from 1
  caller by = caller::any;
  bool persistent = false;  // every such call from the nth on, not the nth alone
  uint16_t error = 0;       // error: the call's error
  // What 59h then reports: for an error, 0 is the error itself; while a
  // critical error's int 24h runs, 0 is DOS's own for its code (13h and up).
  uint16_t extended = 0;
  uint8_t critical_code = 0;  // critical: DI low byte
  bool disk = true;           // critical: AH bit 7 clear
  uint16_t device_attribute = 0;
  uint32_t bytes = 0;  // short_write, disk_full
};
void inject(const fault& f);
void clear_faults();
// Bytes that 40h may still write before the armed short write cuts it;
// -1 when none is armed.
int32_t short_write_left();

// ------------------------------------------------------------ host faults
//
// The host calls by which the machine changes what is on disk go through
// the table of platform/host_calls.h.  A fault armed here is the
// machine's: reset() clears it and the counts, as it does the gate's.

using host_call = ::host_calls::kind;
constexpr int host_call_kinds = ::host_calls::kinds;
using host_fault = ::host_calls::fault;
void inject_host_fault(const host_fault& f);
void clear_host_faults();
// The calls of a kind made since the machine's faults were last cleared.
unsigned host_calls(host_call c);

// -------------------------------------------------------------------- log

struct call {
  uint8_t interrupt;  // 21h, 20h or 10h
  uint8_t ah, al;
  uint16_t bx, cx, dx;
  std::string name;             // the ASCIIZ argument, if the call has one
  uint16_t error;               // 0 when it succeeded
  uint16_t result;              // bytes read or written, handle, ...
  unsigned number = 0;          // the call's place in the run, from 1
  bool by_interpreter = false;  // a step of the built-in interpreter
};
void set_logging(bool on);
// Called with each call as it is logged, while logging is on: a test that
// must change a host file at a given moment of a run does it from here.
// reset() removes it.
void set_call_watcher(std::function<void(const call&)> watcher);
const std::vector<call>& calls();
void clear_calls();

// ------------------------------------------------------------------- exec

// What the last 4Bh was handed (exec.h).
const exec_request& last_exec();

}  // namespace emu

#endif
