// The emulated PC's product interface: what the korvelt program needs to
// run the DOS program on it (the machine and its reset, drives and DOS's
// names for host files, the environment and command tail, the standard
// handles and the host terminal, the run, its record and its outcome, and
// the hooks korvelt sets).  host/ and tool/ never use it.  The machine
// reads no host environment variable of korvelt's, takes no lock and sets
// no signal handler: what it needs of them korvelt gives it here.  What
// only tests need (faults, the call log, screen and key controls, the copy
// methods, the listings' clock) is the test bench, platform/emu/bench.h.
//
// The machine, one file and header per part (internals in emu::detail):
//   process      PSP, command tail, environment, memory, vectors, BREAK,
//                version, the run and its exits
//   calls        the call gate (through_gate), which every DOS and BIOS
//                call goes through: its number, 59h's error, the door to
//                the test bench's faults and log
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

#include <string>
#include <vector>

#include "platform/dos_errors.h"

namespace emu {

// ------------------------------------------------------------ the machine

// A fresh machine: DOS 5.0, VGA in mode 3 with 25 rows, a blank screen with
// the cursor on the last row, no drives but Z:, no environment, an empty
// command tail, standard input and output on the console, the whole of
// conventional memory given to the program, logging off, no faults; no
// directory listed and no name shown, every count at 0, the host's clock
// for the listings; no locked target, in-place hooks, work directory or
// held directory.  The process's own settings stay: its copy method and
// its signal hooks.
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
// The most bytes a command tail holds before its 0Dh (PSP 81h to FFh).
constexpr size_t command_tail_max = 126;

// The environment block's entries, byte for byte, in order.
void set_environment(const std::vector<std::string>& entries);
// The tail the interpreter builds for these arguments: each after a
// blank (" A.TXT B"), cut to command_tail_max bytes; none gives an empty
// tail.
void set_arguments(const std::vector<std::string>& arguments);

// ------------------------------------------------------------------ video

// Text modes 0 to 3 and 7 with 25, 43 or 50 rows; other modes are graphics.
void set_video_mode(uint8_t mode, uint8_t rows);

// ---------------------------------------------------- standard handles, keys

enum class stream_kind { console, file, null_device };
// What handle 1 (and 2) or handle 0 is at start.  A file output stream
// collects its bytes in memory for the test.
void set_stdout(stream_kind kind);
void set_stdin(stream_kind kind);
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

// --------------------------------------------------------------- failures

// Whose calls: the program's own, or the built-in interpreter's (its COPY
// and DEL step by step under the DOS function each step stands for).
enum class caller : uint8_t { any, program, interpreter };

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
void finish_terminal();
// One key from a host terminal, read without echo; -1 at its end.
int read_terminal_key(int fd);
}  // namespace emu

#endif
