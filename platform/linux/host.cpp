// Small host services that the korvelt program's parts share.
#include "platform/linux/host.h"

#include <errno.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace front {

std::string working_directory() {
  std::vector<char> buffer(4096);
  while (!getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE) return "/";
    // ERANGE means only that the path did not fit, so the size doubles, 4096 to 8192 and on, until
    // it does.
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

std::string absolute(const std::string& path, const std::string& cwd) {
  if (!path.empty() && path[0] == '/') return path;
  // The root already ends in a slash: "a" in "/" gives "/a", not "//a".
  return cwd == "/" ? "/" + path : cwd + "/" + path;
}

void write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero also stops the loop, which would otherwise spin without progress.
    if (n <= 0) return;
    done += size_t(n);
  }
}

}  // namespace front
