// korvelt's record of a copy back that writes the target in place, and
// the recovery from one that did not finish.
//
// Written in place (several links, an owner a new file could not keep),
// the target is torn while the write is under way: SIGKILL, a power cut
// or a failing device can leave it part converted.  So before the first
// byte the run keeps the original under a name of its own in the work
// directory, beside a durable record (which file, its size and
// fingerprint, the converted one's), and a failed write puts the original
// back at once.  The next run on that file finds the record before
// anything else and puts the original back from what was kept, never
// deleting it before then; the DOS program's own backup work file may
// meanwhile be replaced by other runs.
#ifndef KORVELT_LINUX_RECOVERY_H
#define KORVELT_LINUX_RECOVERY_H

#include <stdint.h>

#include <string>

namespace front {

// A file's bytes in brief: its size and a 64-bit hash of them.
struct fingerprint {
  uint64_t size = 0;
  uint64_t hash = 0;
  bool operator==(const fingerprint& o) const { return size == o.size && hash == o.hash; }
  bool operator!=(const fingerprint& o) const { return !(*this == o); }
};
// Of the file open on fd, read from its start to its end; false when it
// cannot be read.
bool fingerprint_of(int fd, fingerprint* f);
uint64_t hash_bytes(const void* bytes, size_t size);

// The run that is about to start: its work directory (open on work_fd),
// the DOS program's backup there (by its host name), the directory the
// record and the kept original go to (open on records_fd, shown as
// records_shown: the work directory, or the shared one above a run's
// own) and the target as the user knows it.  Makes korvelt the machine's
// in-place hooks for this run.
void arm_in_place_record(int work_fd, int records_fd, const std::string& records_shown,
                         const std::string& backup_name, const std::string& target_shown);
// With -b: once the file is written in place, its original stays beside
// it, in the directory open on dir_fd, as name (a second name of what was
// kept where one can be made, else a copy).
void keep_original_as(int dir_fd, const std::string& name);
void disarm_in_place_record();

// What became of the run's in-place write, if it made one.
struct in_place_result {
  bool began = false;         // the original was kept and the record made
  bool written = false;       // the converted bytes are on disk, and checked
  bool seen = false;          // another program wrote to the file meanwhile
  bool put_back = false;      // a write that failed was undone: the file is as it was
  int error = 0;              // the host's error of a failed write or of the record
  std::string original_copy;  // where the original is, when the file is not whole
  std::string refusal;        // why the record could not be made
  // Written, but the original could not be kept as asked: why, and where
  // it is instead.
  std::string backup_error;
};
const in_place_result& last_in_place();
// After the run, with the target open on fd: a change since the in-place
// write left it means another program wrote to it meanwhile.
void check_in_place_after(int fd);

// Before anything else on the target (open on target_fd): an unfinished
// in-place run's record of this very file in the records' directory
// (open on work_fd, shown as work_shown).
enum class recovery {
  none,      // no record: go on
  stale,     // a record of a write that had finished or never begun: gone now
  put_back,  // the target was torn: its original is back
  refused,   // torn, and the original is not there whole: nothing touched
};
// *note: what to say on standard error (put back), or the cause (refused).
recovery recover(int work_fd, const std::string& work_shown, int target_fd, std::string* note);

}  // namespace front

#endif
