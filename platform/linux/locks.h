// The korvelt program's locks and its work directory's safety on the host.
//
// Runs that share a work directory, or that convert one host file, go one
// after the other: each holds an exclusive lock on the directory's inode
// and on the target's.  A work directory that another user could change
// under us is refused: the emulated DOS fails every file call of the
// program in it, as DOS does a sharing violation.
#ifndef KORVELT_PLATFORM_LINUX_LOCKS_H
#define KORVELT_PLATFORM_LINUX_LOCKS_H

#include <sys/stat.h>

#include <string>
#include <vector>

namespace emu::detail {

// Before the run: locks the work directory (host_work as the start-up
// found it, looked up as DOS reads TEMP) and the host file that the
// arguments name, and checks the work directory.  Waits as long as
// another run holds either, saying so on standard error after a second.
void lock_for_run(const std::string& host_work, const std::vector<std::string>& arguments);
// Lets go of the target's lock (the work directory's lasts).
void release_run_locks();

// Whether the target lock is held on this inode; after a copy puts a new
// file in the target's place, the lock moves to it (fd stays open here).
bool holds_target_lock(dev_t dev, ino_t ino);
void move_target_lock(int new_fd);

// The target as the program last opened it (st, from fstat), and whether
// the file at host (now, its stat) is as it was then: bytes written to the
// target meanwhile, or another file put in its place, would be lost under
// a copy.  True for any other file.
void note_program_open(const struct stat& st);
bool unchanged_since_opened(const std::string& host, const struct stat& now);
bool same_state(const struct stat& a, const struct stat& b);

// Whether a host directory is the work directory, and whether it was
// refused.  Both compare by device and inode.
bool is_work_directory(const std::string& host_dir);
bool in_refused_directory(const std::string& host_dir);
bool work_directory_refused();
// Forgets the work directory and its refusal (a fresh machine).
void reset_work_directory();
// For tests and the start-up: the work directory, checked.  False when
// it is refused (owned by another user, or writable by others and not
// sticky).
bool set_work_directory(const std::string& host_dir);

}  // namespace emu::detail

#endif
