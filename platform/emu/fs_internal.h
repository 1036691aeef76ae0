// The emulated DOS file system as the built-in COMMAND.COM sees it: the
// same drives, names, handles and devices as the int 21h functions, without
// their fault injection and call log (the interpreter is a program of its
// own, and a test's faults are armed for the tool's calls).
#ifndef KORVELT_PLATFORM_EMU_FS_INTERNAL_H
#define KORVELT_PLATFORM_EMU_FS_INTERNAL_H

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace emu::fs {

enum device_kind { no_device = 0, dev_con, dev_nul, dev_prn, dev_aux };

// A DOS name taken apart and looked up.
struct resolved {
  char drive = 0;                  // 'A' to 'Z'
  bool virtual_z = false;          // on Z:, which holds COMMAND.COM only
  std::string dir;                 // host directory that holds the last component
  std::vector<std::string> below;  // dir's host names below the drive's root
  std::string last;                // last component, upper-case 8.3 ("" after a separator)
  bool wild = false;               // '*' or '?' in the last component
  device_kind device = no_device;
  bool exists = false;  // an entry of dir has `last` as its short name
  std::string host;     // dir + its host name, when it exists
  bool is_dir = false;
};

// 0, or the DOS error (2, 3, 15) that stops the look-up.
int resolve(const std::string& dos_name, bool allow_wild, resolved* out);
// The DOS form of r.dir, "C:\TEMP\" (ends in a backslash).  Only the
// shell shows it, so its short names are looked up when asked for, not in
// every open.
std::string dos_dir(const resolved& r);

// One entry that a search found.
struct found {
  std::string short_name;
  std::string host;  // full host path ("" on Z:)
  uint8_t attributes;
  uint16_t time, date;
  uint32_t size;
};
// The entries of r.dir whose short names match r.last (wildcards allowed)
// under a DOS search attribute.  0, or 2/3/18.
int find_all(const resolved& r, uint16_t attributes, std::vector<found>* out);

// Handle functions of the running program; DOS error codes.
int open_file(const std::string& name, uint8_t access, uint16_t* handle);
int create_file(const std::string& name, uint16_t* handle);
int close_file(uint16_t handle);
int read_file(uint16_t handle, void* buffer, uint32_t count, uint32_t* done);
int write_file(uint16_t handle, const void* buffer, uint32_t count, uint32_t* done);
int delete_file(const std::string& name);
// Moves the file position of a disk handle to its end (">>"), or to a
// byte (a batch file is read from where its last line ended).
int seek_end(uint16_t handle);
int seek_to(uint16_t handle, uint64_t position);
// 45h and 46h: another handle on the same open file / handle `to` made one.
int duplicate_handle(uint16_t handle, uint16_t* copy);
int force_handle(uint16_t handle, uint16_t to);

// A child program: its handles are copies of the parent's, its DTA its own.
void begin_child();
void end_child();

// Writes out and forgets whatever the emulated DOS holds for a host file,
// so that it can be read or changed under the emulated DOS's feet.
int sync_host_file(dev_t dev, ino_t ino);

// Refusals for writing into an existing host file: a symbolic link that
// another user owns, or a file that another user owns in a sticky
// world-writable directory.  `dir` holds the entry; `lst` and `st` are
// its lstat and stat, which the caller has already taken.
bool write_refused(const std::string& dir, const struct stat& lst, const struct stat& st);
// Whether a host file is DOS read-only (no owner write permission).
bool read_only(const struct stat& st);

// Maps a host errno to a DOS error code.
int dos_error_of(int host_errno, int missing = 2);

}  // namespace emu::fs

#endif
