// The failure screen ("OOPS !") as every test expects it, on the emulated
// PC, on the built program and on DOSBox alike.
#ifndef KORVELT_TESTS_COMMON_OOPS_SCREEN_H
#define KORVELT_TESTS_COMMON_OOPS_SCREEN_H

#include <string>
#include <vector>

namespace oops_screen {

// Written out here, not taken from the tool, so that a change to the
// tool's text shows as a failure.  Lines as an 80-column screen shows
// them when the target's name is short.
inline std::vector<std::string> lines(const std::string& target, const std::string& prefix) {
  return {
      "                        OOPS !",
      "  An incredibly fatal error has occurred. The most likely",
      "  cause is that your file " + target + " is open,",
      "  doesn't exist, or is write-protected. Temporary files",
      "  created in " + prefix + " have been left for you.",
  };
}

// The bytes on redirected output: each line ended by CR LF as DOS writes
// it, or by LF as korvelt gives it to a Unix file or pipe.
inline std::string bytes(const std::string& target, const std::string& prefix,
                         const char* line_end = "\r\n") {
  std::string all;
  for (const std::string& line : lines(target, prefix)) all += line + line_end;
  return all;
}

// The screen on 40 columns for C:\DOCS\LETTER\OLD\CKING101.TXT with TEMP
// C:\NODIR: the name (31 characters) starts a row of its own, and
// " is open," fills that row exactly, so no line end comes before it and
// only one after.
inline std::vector<std::string> forty_columns() {
  return {
      "                        OOPS !",
      "  An incredibly fatal error has occurred",
      ". The most likely",
      "  cause is that your file",
      "C:\\DOCS\\LETTER\\OLD\\CKING101.TXT is open,",
      "  doesn't exist, or is write-protected.",
      "Temporary files",
      "  created in C:\\NODIR\\",
      " have been left for you.",
  };
}

// Its first two lines on redirected output, the same for every target.
inline const char start[] =
    "                        OOPS !\r\n"
    "  An incredibly fatal error has occurred. The most likely\r\n";
inline const char unix_start[] =
    "                        OOPS !\n"
    "  An incredibly fatal error has occurred. The most likely\n";

}  // namespace oops_screen

#endif
