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
// directory, drive layout, locks, signals, exit status) is linux/.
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
// korvelt (linux/) locks a run's target and work directory, owns
// the process's signals and lays out the drives from host paths; the
// machine asks its run policy what follows from them.

// A fresh machine as reset() makes it, but with the short names DOS has
// shown so far still shown and the listings kept (their directories are
// not read again while they hold), and the listing counts and clock as
// they were: korvelt's next run in the same process.
void reset_keeping_names();
// No drives (Z: still holds COMMAND.COM), C: current; the names shown stay.
void clear_drives();

// The work directory is the run's own: no other run makes entries in
// it, so a DOS name that is not there as spelt is not there in another
// case either, and needs no listing.  reset() forgets it.
void set_own_directory(dev_t dev, ino_t ino);

// How the copy back's in-place write of the run's target ended: the
// bytes, the end and the times on disk (written); the file grew meanwhile
// (grown: another program wrote to it; it is left as it is); a host call
// failed (failed); or nothing was written after all (abandoned: no room
// could be reserved).
enum class in_place_end : uint8_t { written, grown, failed, abandoned };

// korvelt's run policy: what the program around the machine decides of a
// run, which the machine asks here at each file call and each write in
// place.  korvelt (linux/run_policy.h) implements it; without one,
// as a bare machine (and most tests) has it, no file is the run's target,
// no directory its work directory, no signal is held off and the machine
// writes in place alone.
class run_policy {
 public:
  // Whether this inode is the run's locked target: the program may only
  // read it, and only a copy back replaces it.
  virtual bool is_target(dev_t dev, ino_t ino) const = 0;
  // The host path the target was locked by, "" for none.
  virtual const std::string& target_name() const = 0;
  // Whether a host path (as the drives spell it) is the name the target
  // was locked by, and st, what it leads to now, some other file: the run
  // must not reach it.
  virtual bool target_replaced(const std::string& host, const struct stat& st) const = 0;
  // A copy has put the new file open on new_fd in the target's place.
  virtual void target_moved(int new_fd) = 0;
  // Whether a DOS name resolved to this host directory and last component
  // is the run's target where its name reached no host entry: every open,
  // create or deletion of it by the program, and COPY onto it, fails as
  // for a missing file, so that nothing put there meanwhile is converted
  // unchecked.
  virtual bool is_absent_target(const std::string& host_dir, const std::string& last) const = 0;

  // The run's work directory: whether a host directory is it; whether
  // others may make files in it (sticky, as /tmp), so that a work file
  // there is replaced rather than written; whether it was refused (others
  // could change it), when every file call of the program in it fails as
  // a sharing violation.
  virtual bool is_work_directory(const std::string& host_dir) const = 0;
  virtual bool is_shared_work_directory(const std::string& host_dir) const = 0;
  virtual bool work_directory_refused() const = 0;
  virtual bool in_refused_directory(const std::string& host_dir) const = 0;

  // The ending signals wait while the machine writes a file in place or
  // makes a new one (hold, then release, nested); raw_keys as the host
  // terminal goes into raw mode for one key (true) and back (false).
  virtual void hold_signals() = 0;
  virtual void release_signals() = 0;
  virtual void raw_keys(bool on) = 0;

  // Before the copy back writes the target in place (several links, an
  // owner a new file could not keep), where a cut-off write would leave
  // it torn, with the converted bytes open on `converted` and the target
  // on `target` (false refuses: nothing is written, errno tells why); and
  // once it has ended (error: the errno of a failed one; a failed one's
  // original may be put back).
  virtual bool begin_in_place(int converted, int target) = 0;
  virtual void end_in_place(int target, in_place_end how, int error) = 0;
  // When the copy back replaces the target by a new file, the old file
  // stays beside it under the target's name with this suffix (an older
  // file of that name replaced), instead of going; "" for none.
  virtual const std::string& replaced_target_suffix() const = 0;

  // A fresh machine (reset()): the run's target, work directory, in-place
  // part and suffix are forgotten; the signal hooks stay.
  virtual void machine_reset() = 0;

 protected:
  ~run_policy() = default;
};
// The policy from now on (nullptr: none); reset() keeps it.
void set_run_policy(run_policy* policy);

// The host directory and last component a DOS name resolves to, where it
// names neither a device nor Z:; false otherwise.
bool dos_name_place(const std::string& dos_name, std::string* host_dir, std::string* last);

// A check of the run's target that goes on beside the run (korvelt's
// guard on a large file).  Until it has ended, what the run writes to the
// host's standard streams and terminal is held, a key is read only once
// it has ended, and the copy back onto the target waits for it: state()
// says -1 while it goes on, 0 for a file not to be converted, 1 to go on;
// wait() waits for it to end and says the same.  Once it says 1, what was
// held goes out; once 0, all the run writes there is dropped and the copy
// back onto the target is refused.  reset() lifts it.
struct target_gate {
  std::function<int()> state;
  std::function<int()> wait;
};
void set_target_gate(const target_gate& gate);
// After the run: waits for the check (what was held going out or
// dropped) and gives its word, 1 where no gate was set.
int settle_target_gate();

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
