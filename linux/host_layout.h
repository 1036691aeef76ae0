// The korvelt program's drives for one run: where the working directory,
// the files a user names and TEMP appear, so that DOS can hold every name
// the program is shown and every line of its scripts.
//
//   C:  the host's root; current, at the working directory, when DOS can
//       hold that directory's name (63 characters)
//   W:  the working directory itself when C: cannot hold it; then current
//   D:  (then E:, F:, ...) the parent of a named file's directory, when C:
//       cannot name the file within DOS's limits
//   T:  the parent of the TEMP directory, when C: cannot
//   Z:  COMMAND.COM
#ifndef KORVELT_LINUX_HOST_LAYOUT_H
#define KORVELT_LINUX_HOST_LAYOUT_H

#include <string>
#include <vector>

namespace front {

struct host_layout {
  struct drive {
    char letter;
    std::string root;
  };
  std::vector<drive> drives;  // C: first
  char current_drive = 'C';
  std::string current_directory;  // a host path on the current drive
  std::vector<std::string> tail;  // what the program gets for each argument
  bool has_temp = false;
  std::string temp;  // TEMP's DOS form
};

// One file's drives and DOS name (drives.tail[0]), laid out once before
// its run from the directories and TEMP as they were then: the run takes
// it as it is.
struct file_layout {
  std::string file;        // the host path as typed
  std::string cwd;         // the host directory it was typed in
  std::string temp;        // the TEMP directory it was laid out with, "" for none
  std::string temp_typed;  // TEMP as the host has it, "" when unset
  host_layout drives;
};

// Lays out the drives for arguments typed in the host directory cwd, with
// TEMP at temp_host ("" for none; temp_typed is its value as the host has
// it).  Reads host directories and changes nothing.  An argument that
// names no host path is given as typed.  False, with *why, when an
// argument cannot be given to the DOS program within DOS's limits;
// *why names no argument, which may hold any byte.
bool lay_out(const std::string& cwd, const std::vector<std::string>& arguments,
             const std::string& temp_host, const std::string& temp_typed, host_layout* out,
             std::string* why);
// Whether a path is in DOS form: a drive letter and a colon first, then
// "\" or "/" separators alike (C:\TMP\WORK, C:/TMP/WORK).
bool dos_form_path(const std::string& path);
// Sets the machine's drives and current directory as laid out.
void apply_layout(const host_layout& layout);

}  // namespace front

#endif
