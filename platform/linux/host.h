// Small host services that the korvelt program's parts share.
#ifndef KORVELT_PLATFORM_LINUX_HOST_H
#define KORVELT_PLATFORM_LINUX_HOST_H

#include <string>

namespace front {

// The host's current directory, "/" when it cannot be read.
std::string working_directory();
// A host path as typed in the directory cwd, made absolute (not cleaned).
std::string absolute(const std::string& path, const std::string& cwd);
// All of text to fd, going on after an interrupted write; a failing
// descriptor loses the rest, as a closed pipe does.
void write_all(int fd, const std::string& text);

}  // namespace front

#endif
