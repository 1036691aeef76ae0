// Drives over host directories, DOS short names for host entries, and the
// look-up of a DOS name to the host entry or device it stands for.
#ifndef KORVELT_PLATFORM_EMU_NAMES_H
#define KORVELT_PLATFORM_EMU_NAMES_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

namespace emu::detail {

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

struct dir_entry {
  std::string host;
  std::string short_name;
};
// Look-ups in a host directory by short name, by a test of short names,
// and by host name.  Each entry found is shown: its short name leads to it
// for the rest of the process, whatever is made beside it.  0, 2 (no such
// entry) or the error (3, 5) that keeps the directory from being read.
int entry_named(const std::string& host_dir, const std::string& short_name, dir_entry* out);
int entries_where(const std::string& host_dir,
                  const std::function<bool(const std::string&)>& wanted,
                  std::vector<dir_entry>* out);
// "" when host_dir has no such entry.
std::string short_name_of(const std::string& host_dir, const std::string& host_name);
// Every creation, deletion or rename that the emulated PC makes in a host
// directory tells it here, so that no kept listing of the directory
// outlives the change.
void entry_changed(const std::string& host_path);
// How many directory listings have been read from the host since reset().
unsigned listings_read();
// Whether DOS takes a name for a device (CON, NUL.TXT, ...).
bool names_device(const std::string& name);
// A typed component in DOS's 8.3 form; 0 or 2.
int dos_component(const std::string& typed, std::string* out, bool* wild);
std::string upper_name(const std::string& s);
std::string host_join(const std::string& dir, const std::string& name);

char current_drive();
bool drive_present(char letter);
// The current directory of a drive (0 the current one, 1 A:), without
// drive or leading backslash; 0 or 15.
int current_directory_of(uint8_t drive, std::string* out);
// The same into 64 bytes, NUL-padded, as 47h gives it.
int current_directory_64(uint8_t drive, char* path64);
// 29h: parses a file name into an FCB; returns AL.
uint8_t parse_filename(const char** text, uint8_t flags, uint8_t* fcb);

void reset_drives();
// No drives, C: current; the names shown stay as they are.
void clear_drives();

}  // namespace emu::detail

#endif
