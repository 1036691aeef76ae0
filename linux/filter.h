// korvelt as a filter: standard input (or -n's INFILE) copied into a file
// of korvelt's own in the work directory, which the DOS program converts
// as it converts any file; its converted bytes then go to standard output
// (or -n's OUTFILE).
#ifndef KORVELT_LINUX_FILTER_H
#define KORVELT_LINUX_FILTER_H

#include <string>

#include "linux/work_directory.h"

namespace front {

// The private copy: a new file, the user's alone, in a checked work
// directory held open.
struct private_copy {
  held_directory dir;
  std::string name;  // its name in dir
  std::string path;  // its host path
};

// Makes the copy of input ("-": standard input, else a host file) in the
// work directory (TEMP's where TEMP is a host path, else the private one
// korvelt uses when TEMP names none).  False, with *cause, and nothing
// left, when it cannot be made or filled; *input_failed then tells whether
// reading the input was the cause.
bool make_private_copy(const std::string& input, private_copy* copy, std::string* cause,
                       bool* input_failed);

// The copy's bytes written to fd; 0, or the errno, *reading telling
// whether reading the copy failed.
int send_private_copy(const private_copy& copy, int fd, bool* reading);

// The copy goes, and the work directory is let go.
void remove_private_copy(private_copy* copy);

}  // namespace front

#endif
