// The korvelt program's front end: Linux's options around the DOS program,
// one run of it per file, and the exit status and notes a Linux user reads.
// The runs themselves happen on the emulated PC (platform/emu), each set up
// by host_start.
#ifndef KORVELT_PLATFORM_LINUX_FRONT_END_H
#define KORVELT_PLATFORM_LINUX_FRONT_END_H

#include <functional>
#include <string>
#include <vector>

namespace front {

enum exit_status { all_converted = 0, not_all_converted = 1, refused = 2 };

enum class road {
  convert,  // one run per file
  usage,    // the DOS program's usage screen, once
  version,  // the version on one line
  refuse,   // an option korvelt does not know
};

struct command_line {
  road chosen = road::convert;
  std::vector<std::string> files;  // in the order given
  std::string refused_option;      // on the refuse road
};

// Whether the DOS program, given this argument as its command tail, would
// show its usage screen: an empty or blank tail, or "/?" anywhere.
bool asks_for_usage(const std::string& argument);

// Reads korvelt's arguments (argv without argv[0]).  An argument that
// starts with "-" and is no option of ours is a file only when exists()
// says one is there by that name; "--" ends the options.
command_line read_command_line(const std::vector<std::string>& arguments,
                               const std::function<bool(const std::string&)>& exists);

// One run of the DOS program, with its result.
struct run_result {
  int return_code = 0;         // the DOS return code
  std::string work_directory;  // its host path, "" when there was none
  // A converted file's work copy that could not be removed, and why.
  std::string copy_left, copy_cause;
};
// A run is given the file as the user named it, and makes its DOS name.
using run_one = std::function<run_result(const std::string& host_argument)>;
using say = std::function<void(const std::string& text)>;

// Converts the files one run each, in order; says on err what a user needs
// after a failed run (the file's and the work directory's host paths) and,
// for more than one file, a summary by host path.  cwd makes relative
// arguments absolute in those notes.  Returns the exit status.
int convert_files(const std::vector<std::string>& files, const std::string& cwd, const run_one& run,
                  const say& err);

// A host path as the notes show it: control bytes and backslashes escaped,
// so that a terminal never gets a raw control byte from a file name.
std::string shown(const std::string& path);

// The whole program: returns the process's exit status.
int korvelt_main(int argc, char** argv);

}  // namespace front

#endif
