// The untrapped failure report and the exit prompt, as the host writes them.
#ifndef KORVELT_TESTS_COMMON_REPORT_H
#define KORVELT_TESTS_COMMON_REPORT_H

#include <regex>
#include <string>

namespace report {

inline const char prompt[] = "\r\nHit any key to return to system\r\n";

// The report of a failure, as a regular expression: the address differs
// between builds.
inline std::string pattern(const std::string& failure) {
  return "\r\n" + failure +
         " in line No line number in module KORVELT  at address [0-9A-F]{4}:[0-9A-F]{4}\r\n";
}

inline bool matches(const std::string& bytes, const std::string& pattern) {
  return std::regex_match(bytes, std::regex(pattern));
}

}  // namespace report

#endif
