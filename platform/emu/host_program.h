// What the machine asks the run policy of the program around it (emu.h):
// the run's locked target, its work directory, the hooks that hold the
// ending signals off and take part in a write in place; and what the
// machine records of the run for it.  korvelt (linux/) sets the
// policy; the machine itself takes no lock and sets no signal handler.
#ifndef KORVELT_PLATFORM_EMU_HOST_PROGRAM_H
#define KORVELT_PLATFORM_EMU_HOST_PROGRAM_H

#include <sys/stat.h>

#include <string>

#include "platform/emu/emu.h"

namespace emu::detail {

// Whether this inode is the run's locked target.  After a copy puts a
// new file (open on new_fd) in the target's place, the policy is told.
bool holds_target_lock(dev_t dev, ino_t ino);
// Whether a host path (as the drives spell it, or through a held
// directory) is the name the run's target was locked by, and st (what the
// path leads to now) some other file: the run must not reach it.
bool target_replaced(const std::string& host, const struct stat& st);
void move_target_lock(int new_fd);

// The target as the program last opened it (st, from fstat), and whether
// the file at host (now, its stat) is as it was then: bytes written to the
// target meanwhile, or another file put in its place, would be lost under
// a copy.  True for any other file.
void note_program_open(const struct stat& st);
// Whether a DOS name, resolved to this host directory and last
// component, is the run's absent target.
bool is_absent_target(const std::string& host_dir, const std::string& last);
bool unchanged_since_opened(const std::string& host, const struct stat& now);
bool same_state(const struct stat& a, const struct stat& b);

// Whether a host directory is the work directory, and whether it was
// refused.  Both compare by device and inode.
bool is_work_directory(const std::string& host_dir);
// Whether it is the work directory and other users may make files in it
// (sticky, as /tmp): a file there by a work file's name may be theirs to
// point somewhere, and is replaced rather than written.
bool is_shared_work_directory(const std::string& host_dir);
bool in_refused_directory(const std::string& host_dir);
bool work_directory_refused();

// The ending signals wait while it lives: an in-place write, or a new
// file whose name the signal exit must see before it exists.
class signals_held {
 public:
  signals_held();
  ~signals_held();
  signals_held(const signals_held&) = delete;
  signals_held& operator=(const signals_held&) = delete;
};
// The host terminal goes into raw mode for one key (on), and back.
void raw_keys(bool on);

// The policy's part in an in-place write of the target (emu.h); no
// policy: true, and nothing to tell.
bool begin_in_place(int converted, int target);
void end_in_place(int target, in_place_end how, int error);
// A fresh machine: the policy's run forgotten, and the machine's record.
void reset_run_record();
// The record of this run's COPY onto its target, for COPY to fill in.
target_copy& target_copy_record();
// The program raised this failure (the first of a run is kept).
void note_failure_raised(uint16_t number);

// The suffix under which a replaced target stays, "" for none.
const std::string& replaced_target_suffix();

}  // namespace emu::detail

#endif
