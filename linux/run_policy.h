// korvelt's run policy, which the emulated PC asks through emu::run_policy
// (emu.h): the run's locked target, its work directory, the signals held
// off while the machine writes, and korvelt's part in a write in place.
// korvelt's parts set it here as a run locks its target and work
// directory and arms its signals; a fresh machine forgets all but the
// signal hooks.
#ifndef KORVELT_LINUX_RUN_POLICY_H
#define KORVELT_LINUX_RUN_POLICY_H

#include <sys/types.h>

#include <string>

#include "platform/emu/emu.h"

namespace front {

// The run's target, locked on this inode (host_name: the name the lock was
// taken by).  A copy that puts a new file in its place calls move_lock with
// that file, which moves the lock to it when it returns true.
void note_locked_target(dev_t dev, ino_t ino, const std::string& host_name,
                        bool (*move_lock)(int new_fd));
// No locked target, and no absent one.
void forget_locked_target();
// The run's target where its DOS name reaches no host entry
// (emu::run_policy::is_absent_target).
void note_absent_target(const std::string& dos_name);

// The run's work directory, by inode; refused when others could change it.
void note_work_directory(dev_t dev, ino_t ino, bool refused);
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

// korvelt's part in the copy back's in-place write of the locked target
// (emu::run_policy::begin_in_place, end_in_place).  Unset, the machine
// writes in place alone.
struct in_place_hooks {
  bool (*begin)(int converted, int target) = nullptr;
  void (*end)(int target, emu::in_place_end how, int error) = nullptr;
};
void set_in_place_hooks(const in_place_hooks& hooks);

// The suffix under which a target the copy back replaces stays beside it,
// "" for none.
void keep_replaced_target(const std::string& suffix);

}  // namespace front

#endif
