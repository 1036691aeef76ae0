// The korvelt program's work directory on the host: checked from the root
// down and then held open, so that the run works in the very directory it
// checked.  A directory on the way that another user could change (theirs,
// or writable by others and not sticky, or a link of theirs) would let them
// swap the work directory under the run, plant its work files or rewrite
// its scripts; such a work directory is refused.
#ifndef KORVELT_LINUX_WORK_DIRECTORY_H
#define KORVELT_LINUX_WORK_DIRECTORY_H

#include <sys/types.h>

#include <string>

namespace front {

enum class unsafe_cause {
  none,
  owner,          // another user's
  writable,       // writable by its group or others, and not sticky
  link,           // a symbolic link of another user's
  loop,           // too many symbolic links on the way
  missing,        // not there
  not_directory,  // not a directory
  unreadable,     // we may not search or read it
  too_long,       // longer than the host can open
};

// Why a work directory was refused: which directory on its path, and what
// is wrong with it.
struct work_refusal {
  unsafe_cause cause = unsafe_cause::none;
  std::string directory;  // the host directory (or link) that made it unsafe
  uid_t owner = 0;        // its owner, for owner and link
  bool refused() const { return cause != unsafe_cause::none; }
};

// "work directory W refused: D is owned by another user (uid 1001)", and
// the like; no line end.
std::string refusal_text(const std::string& work, const work_refusal& why);
// Its reason alone: "D is owned by another user (uid 1001)".
std::string refusal_reason(const work_refusal& why);

// A work directory held open for a run.
struct held_directory {
  std::string path;    // the host path it was reached by
  int fd = -1;         // the directory itself, open for reading
  int parent_fd = -1;  // its parent, when the run made it for itself alone
  std::string made;    // that made directory's name, removed at the end when empty
  // The run's own directory inside the shared one (parent_fd): in-place
  // records go to the shared one, where the next run on the file looks
  // whatever process it is.
  bool own_below = false;
  // A shared one made for this run alone (passed over a taken one): its
  // parent, and its name, removed too when empty.
  int base_parent_fd = -1;
  std::string base_made;
  // Lent for one run from one that lives longer: releasing it only lets
  // go of the loan.
  bool lent = false;
  int records_fd() const { return own_below ? parent_fd : fd; }
  std::string records_path() const;
};

// Walks the absolute host path from the root, every directory on the way
// checked (owned by root or by us, not writable by group or others unless
// sticky; a link only when root's or ours, followed), and holds the last.
// False, with *why, when it is refused; nothing is made.
bool hold_checked_directory(const std::string& path, held_directory* out, work_refusal* why);
// The same walk for a directory the run only converts a file in, where
// others may well write: only the links on the way are checked, since
// holding the directory reached is what keeps a swap from redirecting
// the run.
bool hold_linked_directory(const std::string& path, held_directory* out, work_refusal* why);

// The work directory when TEMP names none: a private directory of ours in
// TMPDIR when that is set, else $XDG_CACHE_HOME/korvelt (~/.cache/korvelt),
// else /var/tmp/korvelt-<uid>.  One that exists but is not ours alone
// (another owner, another mode, a link) is passed over for a fresh one
// beside it.  False, with *why, when none can be had safely.
bool hold_default_directory(held_directory* out, work_refusal* why);

// A directory of this process's own inside the default one (base, held
// and taken over): RUN1, RUN2, ..., the first that no other process
// holds (locked from here on), so that processes on other files never
// share work files or wait for each other, and what one left is reused.
// False, with *why, when none can be had; base is then released.
bool hold_own_directory(held_directory* base, held_directory* out, work_refusal* why);

// Whether a directory of hold_own_directory's is still there by its name.
bool still_held(const held_directory& held);

// Lets go of it; a directory made for this run alone goes when empty.
void release_directory(held_directory* held);

}  // namespace front

#endif
