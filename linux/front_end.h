// The korvelt program's front end: Linux's options around the DOS program,
// one run of it per file, and the exit status and notes a Linux user reads.
// The runs themselves happen on the emulated PC (platform/emu), each set up
// by host_start.
#ifndef KORVELT_LINUX_FRONT_END_H
#define KORVELT_LINUX_FRONT_END_H

#include <functional>
#include <string>
#include <vector>

#include "linux/host_layout.h"

namespace front {

enum exit_status { all_converted = 0, not_all_converted = 1, refused = 2 };

enum class action {
  convert,  // one run per file
  usage,    // the DOS program's usage screen, once
  help,     // the Linux synopsis
  version,  // the version on one line
  refuse,   // an argument korvelt cannot take
  info,     // what the guard sees in each file, nothing changed
};

// A job's file or source that is the standard stream: input as a source,
// output as a file.
constexpr const char standard_stream[] = "-";

struct options {
  bool quiet = false;         // nothing on standard output or the terminal
  bool force = false;         // convert what is not DOS text all the same
  bool keep_date = false;     // the converted file keeps the original's time
  bool follow_links = false;  // a FILE that is a symbolic link: the file it leads to
  bool wait = false;          // a key awaited at the end, where one can be typed
  int lock_timeout = 10;      // seconds to wait for a target another process has locked
  unsigned jobs_at_once = 0;  // -j: files converted at once; 0 for one per processor
  unsigned at_once = 1;       // runs side by side, as korvelt decides from -j and TEMP
  // The original kept beside a converted file, under its name and this
  // suffix; "" keeps none.
  std::string backup_suffix;
};

// One file to convert: in place, or (with -n) a copy of input into output.
struct job {
  std::string file;    // the file the DOS program converts
  std::string source;  // -n's INFILE, copied to file first; "" in place
};

struct command_line {
  action chosen = action::convert;
  options opts;
  std::vector<job> jobs;     // in the order given
  std::string refused_text;  // when refused: the whole note after "korvelt: "
  bool try_help = false;     // ...then the line that points to --help
};

// Whether the DOS program, given this argument as its command tail, would
// show its usage screen: an empty or blank tail, or "/?" anywhere.
bool asks_for_usage(const std::string& argument);

// Reads korvelt's arguments (argv without argv[0]) with getopt_long.
// exists() says whether a host file is there by a name: an argument
// holding "/?" asks for the usage screen only when it names no file, and
// an option refused that names a file gets a hint.  After "--" every
// argument is a file.  With no file, a standard input that is no
// terminal is the one job ("-"); on a terminal, the usage screen.
command_line read_command_line(const std::vector<std::string>& arguments,
                               const std::function<bool(const std::string&)>& exists,
                               bool input_is_terminal = true);

// The synopsis --help prints; the version, copyright and licence that
// --version prints.
std::string help_text();
std::string version_text();

// One run of the DOS program, with its result.
struct run_result {
  int return_code = 0;  // the DOS return code
  std::string cause;    // for a run that did not convert: why, in plain words
  // A converted file's work copy that could not be removed, and why.
  std::string copy_left, copy_cause;
  // Converted, but not for sure on disk: why (the status is then 1).
  std::string unsure;
};
// A run is given the file as the user named it, with the drives laid out
// for that very file before (laid_out; nullptr: the run lays them out and
// makes its DOS name); judge: it checks that the file its DOS name
// reaches is DOS text first.
using run_one = std::function<run_result(const std::string& host_argument,
                                         const file_layout* laid_out, bool judge)>;
using say = std::function<void(const std::string& text)>;

// Converts the jobs one run each, in order: -n's check of INFILE (unless
// forced) and its copy, the run (which checks the file in place), -k's
// date.  Says on err why each file that
// was not converted was not, and, for more than one file and unless
// quiet, a summary by name (the part done so far if a signal ends it).
// cwd makes relative names absolute in those notes.  A job of the
// standard streams runs on a private copy, through unseen where given:
// a run whose screen must stay off standard output.  Returns the exit
// status.
int convert_files(const std::vector<job>& jobs, const options& opts, const std::string& cwd,
                  const run_one& run, const say& err, const run_one& unseen = run_one());

struct text_verdict;
// Why a file that is not DOS text is left as it is, for its note.
std::string not_dos_text(const text_verdict& verdict);

// A file as the notes name it: a host path made absolute from cwd, a
// name in DOS form as typed; shown().
std::string named(const std::string& path, const std::string& cwd);

// A host path as the notes show it: control bytes and backslashes escaped,
// so that a terminal never gets a raw control byte from a file name.
std::string shown(const std::string& path);

// The whole program: returns the process's exit status.
int korvelt_main(int argc, char** argv);

}  // namespace front

#endif
