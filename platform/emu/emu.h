// The emulated PC's own controls: set up the machine, run the program on
// it, inject faults, and read back the screen, the vectors and the call log.
// Tests and the korvelt program (platform/linux) use this header; host/ and
// tool/ never do.  The machine reads no host environment variable of
// korvelt's, takes no lock and sets no signal handler: what it needs of
// them korvelt gives it here.
//
// The machine, one file and header per part (internals in emu::detail):
//   process      PSP, command tail, environment, memory, vectors, BREAK,
//                version, the run and its exits
//   calls        the call gate (pass), which every DOS and BIOS call goes
//                through: armed faults, the call log, 59h's error
//   int21        the int 21h entry points of platform/pc.h, and the file
//                calls the interpreter makes too
//   handles      open files, devices, the standard handles
//   host_io      host files' shared buffers; host errors as DOS's
//   drives       drives over host directories, current drive and directory
//   short_names  the 8.3 rules for one name, the device names
//   listing      the listing cache of host directories, the names shown
//   aliases      the short names of a directory's entries, NAME~N.EXT
//   resolve      the look-up of a DOS name to a host entry or device
//   parse_name   29h
//   find         find first and next
//   exec         4Bh, which loads only the built-in interpreter
//   interpreter  the built-in COMMAND.COM: lines, batch files, redirection;
//                its COPY, DEL and ECHO in interpreter_commands.cpp
//   safe_copy    COPY's replacement of a file by a rename
//   video        int 10h, display memory, the console's teletype
//   terminal     the screen shown on the host's terminal
//   keyboard     typed-ahead keys and the host terminal's keys
//   host_program what the program around the machine tells it of a run:
//                its locked target, its work directory, its signal hooks
// The korvelt program around it (options, environment and TEMP, work
// directory, drive layout, locks, signals, exit status) is platform/linux.
#ifndef KORVELT_PLATFORM_EMU_EMU_H
#define KORVELT_PLATFORM_EMU_EMU_H

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <time.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/host_calls.h"

namespace emu {

// ------------------------------------------------------------ the machine

// A fresh machine: DOS 5.0, VGA in mode 3 with 25 rows, a blank screen with
// the cursor on the last row, no drives but Z:, no environment, an empty
// command tail, standard input and output on the console, the whole of
// conventional memory given to the program, logging off, no faults; no
// directory listed and no name shown, every count at 0, the host's clock
// for the listings; no locked target, in-place hooks, work directory or
// held directory.  The process's own settings stay: its copy road and its
// signal hooks.
void reset();

// Drives over host directories; letter 'A' to 'Y'.  Z: always holds
// COMMAND.COM.
void set_drive(char letter, const std::string& host_directory);
void set_current_drive(char letter);
// The current directory of a drive, as a host path under its root.
void set_current_directory(char letter, const std::string& host_directory);
// The host directory at host_path, as the drives spell it, is reached from
// now on through the directory open on fd (the caller keeps it open),
// whatever is put at that path later.  With fd -1 it is closed: every file
// call of the program in it or below it is refused as a sharing
// violation.  Where /proc cannot lead to fd, each look-up checks that the
// path still leads to that directory, and closes it when not.  reset()
// forgets them all.
void hold_directory(const std::string& host_path, int fd);
// The DOS form of a host path (drive letter, short names), "" if no drive holds it.
std::string dos_path_of(const std::string& host_path);
// The host path that a DOS name leads to, resolved through the short names
// (a held directory by the path it was held by).
std::string host_path_of(const std::string& dos_name);
// Why DOS refused the last deletion (41h) of the run when it named this
// host file, in plain words ("permission denied", the host's own reason
// where the host refused); "" when the last refusal was of another file,
// or there was none.
std::string deletion_refused(const std::string& host_path);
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

// The most bytes a command tail holds before its 0Dh (PSP 81h to FFh).
constexpr size_t command_tail_max = 126;

// The environment block's entries, byte for byte, in order.
void set_environment(const std::vector<std::string>& entries);
// The command tail as DOS holds it at PSP 81h: the bytes given, then 0Dh;
// the length byte at 80h is set to their count.  At most
// command_tail_max bytes.
void set_command_tail(const std::string& bytes);
// Raw PSP bytes from 80h to FFh, for tails DOS would never build.
void set_psp_tail_area(const std::vector<uint8_t>& bytes_80_to_ff);
// The tail the interpreter builds for these arguments: each after a
// blank (" A.TXT B"), cut to command_tail_max bytes; none gives an empty
// tail.
void set_arguments(const std::vector<std::string>& arguments);

// ------------------------------------------------------------------ video

void set_adapter(uint8_t adapter);  // a display_adapter of platform/pc.h
// Text modes 0 to 3 and 7 with 25, 43 or 50 rows; other modes are graphics.
void set_video_mode(uint8_t mode, uint8_t rows);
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

// ---------------------------------------------------- standard handles, keys

enum class stream_kind { console, file, null_device };
// What handle 1 (and 2) or handle 0 is at start.  A file output stream
// collects its bytes in memory for the test.
void set_stdout(stream_kind kind);
void set_stdin(stream_kind kind);
// The bytes written to a file-kind standard output.
std::string stdout_bytes();
// Standard handles on the host process's own descriptors 0, 1 and 2, as
// the korvelt program has them; this is also the state before the first
// reset().  reset() and set_stdout/set_stdin leave it.
void use_host_standard_handles();
// On: where the host's standard output (descriptor 1) is no terminal, the
// program's CR LF line ends reach it as LF alone, as Unix tools write
// theirs (a lone CR stays).  Off, the default, it gets DOS's bytes.
void set_unix_line_ends(bool on);
// The first error (an errno) that writing the host's standard output met,
// from the process's start; 0 for none.  Resets keep it.
int host_output_error();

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

// The roads by which pc_copy_without drops a byte value from a block,
// fastest last: a byte at a time; 16 bytes at a time by byte shuffles
// (SSSE3); 64 bytes at a time by a compress instruction (AVX-512 VBMI2).
enum class copy_method { plain, shuffle, compress };
// Whether this processor, under this kernel, can take the road.
bool has_copy_method(copy_method road);
// The road the first call picks: the fastest the processor has.
copy_method fastest_copy_method();
// Makes every later call take this road, for the rest of the process;
// false, and nothing changed, when the processor lacks it.
bool use_copy_method(copy_method road);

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
// the run, logs it, and lets an armed fault decide it.

// Whose calls a fault counts and strikes.
enum class caller : uint8_t { any, program, interpreter };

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

// What the last 4Bh was handed, as DOS reads its parameter block: the
// command tail (count byte, text, 0Dh) and the drive, name and extension
// of the two FCBs (12 bytes each).
struct exec_request {
  std::string program;
  std::vector<uint8_t> tail;
  std::vector<uint8_t> fcb1, fcb2;
};
const exec_request& last_exec();

// --------------------------------------------------------------- failures

// Why the emulated DOS itself refused a call, where no host error lies
// under its DOS error.
enum class refusal : uint8_t {
  none,
  read_only,              // a file DOS may only read (no write permission)
  directory,              // a directory where a file was wanted
  not_a_disk_file,        // a device, fifo, socket or kernel file on the host
  too_large,              // over DOS's 4 GiB
  others_file,            // a work file or link that another user owns
  unsafe_work_directory,  // a work directory that others can change
  run_target,             // the run's own target, which only the copy back may change
  unreserved_holes,       // a file with holes, to be written in place on a file system
                          // that cannot reserve the blocks to fill them
  several_links,          // a work file with other hard links, in a shared work directory
  symbolic_link,          // a work file that is a symbolic link, in a shared work directory
};

// The last call of a run that failed, as the emulated DOS saw it: a call
// that gave a DOS error, or a write cut short (no room).  A reset clears it.
struct failed_call {
  uint8_t ah = 0, al = 0;             // ah 0: none failed
  std::string name;                   // the DOS name it was given, or its handle was opened by
  std::string host;                   // the host path that name led to, "" when it led nowhere
  dos_error error = dos_error::none;  // none for a write cut short
  bool short_write = false;
  int host_errno = 0;  // the host's error under it, 0 when the host gave none
  refusal why = refusal::none;
  unsigned number = 0;  // its place in the run, as the log numbers calls
};
// Of the program's own calls, and of the interpreter's (its COPY and DEL).
const failed_call& last_failed_call(caller by);

// -------------------------------------------------------------------- run

struct outcome {
  int return_code;  // AL of 4Ch, or -1 after int 20h
  bool old_terminate;
};
// Runs the program from its entry (program_main) until it ends.
outcome run();
// Runs another entry on the machine in the same way, for tests that drive
// host services directly; 4Ch and int 20h end it like the program.
outcome run_entry(void (*entry)());

// ------------------------------------------ the program around the machine
//
// korvelt (platform/linux) locks a run's target and work directory, owns
// the process's signals and lays out the drives from host paths; it tells
// the machine what it needs of them here.  Unset, as a bare machine (and
// most tests) has it, no file is a locked target, no directory the work
// directory, and no signal is held off.

// A fresh machine as reset() makes it, but with the short names DOS has
// shown so far still shown and the listings kept (their directories are
// not read again while they hold), and the listing counts and clock as
// they were: korvelt's next run in the same process.
void reset_keeping_names();
// No drives (Z: still holds COMMAND.COM), C: current; the names shown stay.
void clear_drives();

// The run's target, locked on this inode (host_name: the name the lock was
// taken by): the program may only read it, and only a copy back replaces
// it.  A copy that puts a new file in its place calls move_lock with that
// file, which moves the lock to it when it returns true.  reset() forgets it.
void set_locked_target(dev_t dev, ino_t ino, const std::string& host_name,
                       bool (*move_lock)(int new_fd));
void clear_locked_target();
// The run's target where its DOS name reaches no host entry: every open,
// create or deletion of that name by the program, and COPY onto it, fails
// as for a missing file for the rest of the run, so that nothing put
// there meanwhile is converted unchecked.  clear_locked_target() and
// reset() forget it.
void set_absent_target(const std::string& dos_name);

// The run's work directory, by inode.  Refused (others could change it),
// every file call of the program in it fails as a sharing violation; as
// it is, another user's files in it stay theirs.  reset() forgets it.
void set_work_directory(dev_t dev, ino_t ino, bool refused);
void forget_work_directory();

// The ending signals wait while the machine writes a file in place or
// makes a new one (hold, then release, nested); raw_keys is called as the
// host terminal goes into raw mode for one key (true) and back (false).
struct signal_hooks {
  void (*hold)() = nullptr;
  void (*release)() = nullptr;
  void (*raw_keys)(bool on) = nullptr;
};
void set_signal_hooks(const signal_hooks& hooks);

// korvelt's part when the copy back writes its locked target in place
// (several links, an owner a new file could not keep), where a cut-off
// write would leave it torn: begin is called before the first byte, with
// the converted bytes open on `converted` and the target on `target`
// (false refuses: nothing is written, errno tells why); end once the
// bytes, the end and the times are on disk (written), or when they are
// not: the file grew meanwhile (grown: another program wrote to it; it is
// left as it is), a host call failed (failed, error its errno; end may
// put the original back), or nothing was written after all (abandoned:
// no room could be reserved).  Unset, the machine writes in place alone.
// reset() clears them.
enum class in_place_end : uint8_t { written, grown, failed, abandoned };
struct in_place_hooks {
  bool (*begin)(int converted, int target) = nullptr;
  void (*end)(int target, in_place_end how, int error) = nullptr;
};
void set_in_place_hooks(const in_place_hooks& hooks);

// When the copy back replaces the run's locked target by a new file, the
// old file stays beside it under the target's name with this suffix
// (an older file of that name replaced), instead of going; "" for none.
// reset() forgets it.
void keep_replaced_target(const std::string& suffix);

// What the run's COPY onto its locked target did, as it happened: the
// scripts tell the program nothing, and its checks see only the sizes.
// reset() clears it.
struct target_copy {
  bool tried = false;     // a COPY onto the locked target began
  bool in_place = false;  // by writing the file itself, not a new one renamed over it
  bool done = false;      // the converted bytes took the target's place
  int sync_error = 0;     // done, but syncing it to disk failed: the host's error
  int host_errno = 0;     // not done: the host's error, 0 where the copy refused
};
const target_copy& last_target_copy();

// The first failure the program raised in the run, by its number as the
// program's failure table has it (53 "File not found", 64 "Bad file
// name", ...); 0 for none.  reset() clears it.
uint16_t failure_raised();
// For a signal handler: the host terminal's own mode back if a key read
// changed it.  leave_at_once also removes a half-made new file and leaves
// the terminal on a clean line; the process must end right after it.
void give_terminal_back();
void leave_at_once();

// The host's terminal on this descriptor is the keyboard.
void use_host_keyboard(int fd);

// DOS's names for host entries, as the emulated DOS shows them: the name
// of entry host_name in directory host_dir ("" when the directory cannot
// be read); for a name that is already a DOS name (8.3, no wildcard), the
// name DOS holds for it, else ""; whether DOS takes a name for a device;
// a name in DOS's upper case.  entry_changed tells DOS that a host entry
// was made or removed behind its back.
std::string short_name_of(const std::string& host_dir, const std::string& host_name);
std::string plain_dos_name(const std::string& name);
bool names_device(const std::string& name);
std::string upper_name(const std::string& name);
void entry_changed(const std::string& host_path);

// What the copy back does for its new file, for another new file that is
// to take a file's place (-n's beside OUTFILE): the owner, group, mode and
// extended attributes of the file open on `from` (st, its stat) given to
// the one open on `to`, false if any cannot be; and the new files named
// stem + "PID-N.new" that runs killed on the way left in the directory
// open on dir_fd (ours, regular, their process gone) removed.
bool give_identity(int from, const struct stat& st, int to);
void remove_stale_new_files(int dir_fd, const std::string& stem);

// ------------------------------------------------------ the host terminal

// The screen shown on a host terminal on this descriptor, as the korvelt
// program shows it; a refresh now, and the last one before the prompt.
// Plain, for a terminal that cannot move its cursor: each line printed
// once, as it fills, with no escape sequence.
void show_terminal(int fd, bool plain = false);
void refresh_terminal();
void finish_terminal();
// One key from a host terminal, read without echo; -1 at its end.
int read_terminal_key(int fd);
// One byte's glyph in code page 437, as UTF-8.
const char* cp437_glyph(uint8_t byte);

// The console device's teletype, as DOS gives CON each byte; CLS.
void console_write(const std::string& bytes);
void clear_screen();

}  // namespace emu

#endif
