// Small host services that the korvelt program's parts share.
#include "linux/host.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace front {

// Path helpers here work on the text alone, except same_entry, which asks the host about both
// names. The two byte loops resume after short or interrupted transfers; write_all drops a failure
// silently, while copy_bytes returns its errno and which side failed.
std::string working_directory() {
  std::vector<char> buffer(4096);
  while (!getcwd(buffer.data(), buffer.size())) {
    // ERANGE alone means the buffer was too small, so only then is it doubled and tried again.
    if (errno != ERANGE) return "/";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

const char* host_temp() { return getenv("TEMP"); }

const char* host_tmpdir() { return getenv("TMPDIR"); }

std::string absolute(const std::string& path, const std::string& cwd) {
  if (!path.empty() && path[0] == '/') return path;
  return join(cwd, path);
}

std::string join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

std::string parent_of(const std::string& path) {
  size_t slash = path.rfind('/');
  // "/a" has its slash at 0 and gives "/", not an empty string.
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// With no slash, npos + 1 wraps to 0 and the whole path is returned; "/a/" gives "".
std::string base_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::vector<std::string> path_parts(const std::string& path) {
  std::vector<std::string> parts;
  size_t at = 0;
  // The <= keeps the empty part after a final slash: "/a/" gives "", "a", "".
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    parts.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return parts;
}

bool same_entry(const std::string& a, const std::string& b) {
  struct stat x;
  struct stat y;
  return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
         x.st_ino == y.st_ino;
}

void write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += size_t(n);
  }
}

int copy_bytes(int in, int out, bool* reading) {
  std::vector<char> block(size_t(1) << 20);
  for (;;) {
    *reading = true;
    ssize_t n = read(in, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    *reading = false;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, block.data() + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      // A write of 0 bytes sets no errno, so it is reported as a full disk instead of looping
      // forever.
      if (w <= 0) return w < 0 ? errno : ENOSPC;
      done += w;
    }
  }
}

}  // namespace front
