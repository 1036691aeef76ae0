// Work files replaced, never written through, where others may plant one.
#include "platform/emu/work_files.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/emu/host_io.h"
#include "platform/emu/listing.h"
#include "platform/host_calls.h"

namespace emu::detail {

namespace {

// All of from's bytes after to's (a work file is small); false, errno
// set, if any is not.
bool copy_all(int from, int to) {
  std::vector<char> block(size_t(1) << 16);
  for (;;) {
    ssize_t n = read(from, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;
    if (!::host_calls::write_whole(to, block.data(), size_t(n))) return false;
  }
}

// The existing file's bytes, read through a descriptor on the very file
// judged: -1, with *error, if it is not that one any more.
int open_judged(const std::string& host, const struct stat& st, dos_error* error) {
  int fd = open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat now;
  if (fd < 0) {
    *error = dos_error_of(errno_now());
  } else if (fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
    close(fd);
    fd = -1;
    *error = dos_error::access_denied;
  }
  return fd;
}

}  // namespace

dos_error replaceable_work_file(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return refused_for(refusal::symbolic_link, dos_error::access_denied);
  if (!S_ISREG(st.st_mode)) return refused_for(refusal::not_a_disk_file, dos_error::access_denied);
  if (st.st_nlink != 1) return refused_for(refusal::several_links, dos_error::access_denied);
  // Another user's is theirs, to keep or to use.
  if (st.st_uid != geteuid()) return refused_for(refusal::others_file, dos_error::access_denied);
  return dos_error::none;
}

dos_error replace_work_file(const std::string& host, bool keep_bytes, int* fd) {
  *fd = -1;
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return dos_error_of(errno_now());
  if (dos_error e = replaceable_work_file(st); e != dos_error::none) return e;
  dos_error error = dos_error::none;
  int old = keep_bytes ? open_judged(host, st, &error) : -1;
  if (keep_bytes && old < 0) return error;
  // The name stays ours: in a sticky directory nobody else may take it
  // from us, and whatever they put there meanwhile fails the O_EXCL.
  if (::host_calls::unlink_at(AT_FDCWD, host.c_str(), 0) != 0) error = dos_error_of(errno_now());
  if (error == dos_error::none) {
    *fd = ::host_calls::open_at(AT_FDCWD, host.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (*fd < 0)
      error = errno == EEXIST ? refused_for(refusal::others_file, dos_error::access_denied)
                              : dos_error_of(errno_now(), dos_error::path_not_found);
    entry_changed(host);
  }
  if (error == dos_error::none && old >= 0 && !copy_all(old, *fd)) {
    error = write_error(errno_now());
    if (error == dos_error::none) error = dos_error::write_fault;  // no room
    close(*fd);
    *fd = -1;
  }
  if (old >= 0) close(old);
  return error;
}

}  // namespace emu::detail
