// Small host services that the korvelt program's parts share.
#ifndef KORVELT_LINUX_HOST_H
#define KORVELT_LINUX_HOST_H

#include <string>
#include <vector>

namespace front {

// The host's current directory, "/" when it cannot be read.
std::string working_directory();
// The host's TEMP and TMPDIR, read here alone (a test may set them
// between runs); nullptr where unset.
const char* host_temp();
const char* host_tmpdir();
// A host path as typed in the directory cwd, made absolute (not cleaned).
std::string absolute(const std::string& path, const std::string& cwd);
// name in the host directory dir.
std::string join(const std::string& dir, const std::string& name);
// The directory a host path is in, "/" for one with none; its last part.
std::string parent_of(const std::string& path);
std::string base_of(const std::string& path);
// The parts of a host path between its "/"s, empty ones included.
std::vector<std::string> path_parts(const std::string& path);
// Whether two host paths lead to one file (links followed).
bool same_entry(const std::string& a, const std::string& b);
// All of text to fd, going on after an interrupted write; a failing
// descriptor loses the rest, as a closed pipe does.
void write_all(int fd, const std::string& text);
// The bytes of in written to out, to in's end; 0 or the error, *reading
// telling whether it was in's.
int copy_bytes(int in, int out, bool* reading);

}  // namespace front

#endif
