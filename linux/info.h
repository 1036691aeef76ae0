// -i (--info): for each file, without changing it, what korvelt's guard
// sees in it and whether korvelt would convert it.
#ifndef KORVELT_LINUX_INFO_H
#define KORVELT_LINUX_INFO_H

#include <string>
#include <vector>

#include "linux/dos_text.h"
#include "linux/front_end.h"

namespace front {

// One line for a file shown as name: its line ends, byte 26, NUL bytes,
// byte-order mark, and the verdict; beyond is why korvelt would not
// convert DOS text all the same ("" for none).
std::string survey_line(const std::string& name, const text_survey& t, const std::string& beyond);

// The line of each job's file ("-": standard input) through out; a file
// that cannot be read is said on err.  Returns 0 when every file could be
// read, else 1.
int report_files(const std::vector<job>& jobs, const say& out, const say& err);

}  // namespace front

#endif
