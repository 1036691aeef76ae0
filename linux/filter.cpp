// The filter's private copy in the work directory.
#include "linux/filter.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "linux/host.h"
#include "linux/host_layout.h"
#include "linux/signals.h"
#include "platform/emu/emu.h"

namespace front {

namespace {

// The work directory the run will use, checked and held as the run
// checks it; "" or why it is refused.
std::string hold_work_directory(held_directory* held) {
  work_refusal why;
  const char* temp = host_temp();
  if (temp && *temp && !dos_form_path(temp)) {
    std::string path = absolute(temp, working_directory());
    if (!hold_checked_directory(path, held, &why)) return refusal_text(path, why);
    return std::string();
  }
  // A TEMP in DOS form is reached through the drives of the run: the copy
  // goes to korvelt's private directory instead, ours alone.
  if (!hold_default_directory(held, &why)) return refusal_text(why.directory, why);
  return std::string();
}

}  // namespace

namespace {

// The input opened for reading: standard input, or a regular host file;
// -1, with *cause, when it cannot be.
int open_input(const std::string& input, std::string* cause) {
  if (input == "-") return 0;
  int in = open(input.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat st;
  if (in >= 0 && fstat(in, &st) == 0 && S_ISREG(st.st_mode)) {
    fcntl(in, F_SETFL, fcntl(in, F_GETFL) & ~O_NONBLOCK);
    return in;
  }
  *cause = in < 0 ? strerror(errno) : "it is not a regular file";
  if (in >= 0) close(in);
  return -1;
}

// A new file of the copy's own in its directory, named in *copy; -1 when
// none can be made.
int create_copy(private_copy* copy) {
  // An 8.3 name: DOS reaches it by that name, and it is no work file of
  // the DOS program's.
  static unsigned counter = 0;
  for (int tries = 0; tries < 100; ++tries) {
    char name[16];
    unsigned tag = (unsigned(getpid()) * 40503U + ++counter) & 0xFFFFFFU;
    snprintf(name, sizeof name, "KV%06X.TXT", tag);
    signals_held held;
    int fd = openat(copy->dir.fd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return -1;
    copy->name = name;
    copy->path = join(copy->dir.path, name);
    note_private_copy(copy->dir.fd, copy->name);
    emu::entry_changed(copy->path);
    return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

bool make_private_copy(const std::string& input, private_copy* copy, std::string* cause,
                       bool* input_failed) {
  *copy = private_copy();
  *input_failed = false;
  *cause = hold_work_directory(&copy->dir);
  if (!cause->empty()) {
    release_directory(&copy->dir);
    return false;
  }
  int in = open_input(input, cause);
  if (in < 0) {
    *input_failed = true;
    release_directory(&copy->dir);
    return false;
  }
  int fd = create_copy(copy);
  if (fd < 0) {
    *cause = "no file of its own can be made in " + copy->dir.path + ": " + strerror(errno);
    if (in > 0) close(in);
    release_directory(&copy->dir);
    return false;
  }
  bool reading = false;
  int error = copy_bytes(in, fd, &reading);
  if (close(fd) != 0 && error == 0) error = errno;
  if (in > 0) close(in);
  if (error == 0) return true;
  *input_failed = reading;
  *cause = reading ? std::string(strerror(error))
                   : "no room for it in " + copy->dir.path + ": " + strerror(error);
  remove_private_copy(copy);
  return false;
}

int send_private_copy(const private_copy& copy, int fd, bool* reading) {
  *reading = true;
  // By name: the copy back put a new file there.
  int in = openat(copy.dir.fd, copy.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return errno;
  int error = copy_bytes(in, fd, reading);
  close(in);
  return error;
}

void remove_private_copy(private_copy* copy) {
  if (!copy->name.empty()) {
    signals_held held;
    unlinkat(copy->dir.fd, copy->name.c_str(), 0);
    forget_private_copy();
    emu::entry_changed(copy->path);
  }
  release_directory(&copy->dir);
  *copy = private_copy();
}

}  // namespace front
