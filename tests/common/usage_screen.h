// The usage screen as every test expects it, on the emulated PC, on the
// built program and on DOSBox alike.
#ifndef KORVELT_TESTS_COMMON_USAGE_SCREEN_H
#define KORVELT_TESTS_COMMON_USAGE_SCREEN_H

#include <string>
#include <vector>

namespace usage_screen {

// Written out here, not taken from the tool, so that a change to the
// tool's text shows as a failure.
inline const std::vector<std::string> lines = {
    " KORVELT:      A simple program to convert files containing",
    "               carriage-return/linefeed \"CR/LF\" combination",
    "               to the MAC standard CR only.",
    " ",
    " FROM DOS:     KORVELT CKING101.TXT     would take the DOS",
    "               file named CKING101.TXT and make it MAC.",
    " FROM WINDOWS: From File Manager, drag the file (CKING101.TXT)",
    "               and drop it on KORVELT.EXE.",
    " ",
    "NOTES:         KORVELT.TXT will be created in the directory",
    "               pointed to by your TEMP environment variable,",
    "               and it will contain your original file BUT it",
    "               will be deleted (so you can UNDELETE it if",
    "               you REALLY need your original file back!)",
    "Written by the KORVELT developers; provided as is, without any warranty.",
};

// The bytes of the screen on redirected output: each line ended by CR LF
// as DOS writes it, or by LF as korvelt gives it to a Unix file or pipe.
inline std::string bytes(const char* line_end = "\r\n") {
  std::string all;
  for (const std::string& line : lines) all += line + line_end;
  return all;
}

// A line as a screen shows it: no trailing blanks.
inline std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The lines as the screen shows them, where trailing blanks do not tell.
inline std::vector<std::string> rows() {
  std::vector<std::string> all;
  for (const std::string& line : lines) all.push_back(trimmed(line));
  return all;
}

}  // namespace usage_screen

#endif
