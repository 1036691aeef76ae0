// Replacing a host file by a rename.
#include "platform/emu/safe_copy.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/emu/emu.h"
#include "platform/emu/host_program.h"
#include "platform/emu/keyboard.h"
#include "platform/emu/terminal.h"
#include "platform/host_calls.h"

namespace emu::detail {

namespace {

// The new file's name while it has one, for the signal exit to remove.
char g_litter[PATH_MAX];
int g_litter_dir = -1;

// The names in an extended attribute list; false if the host refuses it.
bool attribute_names(int fd, std::vector<std::string>* names) {
  names->clear();
  ssize_t size = flistxattr(fd, nullptr, 0);
  if (size < 0) return errno == ENOTSUP;
  std::vector<char> list(size_t(size) + 1);
  size = size ? flistxattr(fd, list.data(), list.size()) : 0;
  if (size < 0) return false;
  for (size_t i = 0; i < size_t(size); i += strlen(&list[i]) + 1) names->push_back(&list[i]);
  return true;
}

// The old file's extended attributes (its access list among them) onto
// the new one, which keeps none of its own (a directory's default access
// list, say); false if any cannot be given.
bool copy_attributes(int from, int to) {
  std::vector<std::string> old_names;
  std::vector<std::string> new_names;
  if (!attribute_names(from, &old_names) || !attribute_names(to, &new_names)) return false;
  for (const std::string& name : new_names)
    if (std::find(old_names.begin(), old_names.end(), name) == old_names.end() &&
        fremovexattr(to, name.c_str()) != 0)
      return false;
  std::vector<char> value;
  for (const std::string& name : old_names) {
    ssize_t n = fgetxattr(from, name.c_str(), nullptr, 0);
    if (n < 0) return false;
    value.resize(size_t(n) + 1);
    n = fgetxattr(from, name.c_str(), value.data(), value.size());
    if (n < 0 || fsetxattr(to, name.c_str(), value.data(), size_t(n), 0) != 0) return false;
  }
  return true;
}

bool split_path(const std::string& host, std::string* dir, std::string* name) {
  // A link is followed to the file it names; any other name is kept as
  // the drives gave it, so that a held directory is reached as it is held.
  struct stat st;
  if (lstat(host.c_str(), &st)) return false;
  std::string path = host;
  if (S_ISLNK(st.st_mode)) {
    std::unique_ptr<char, decltype(&free)> real(realpath(host.c_str(), nullptr), &free);
    if (!real) return false;
    path = real.get();
  }
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  *dir = slash == 0 ? "/" : path.substr(0, slash);
  *name = path.substr(slash + 1);
  return !name->empty();
}

// The name a run gives the new file beside a target (st): by the
// target's device and inode, so that a run killed on the way leaves a
// file the next run on that target finds by its name alone.
std::string sibling_name(const struct stat& target) {
  char name[64];
  snprintf(name, sizeof name, ".korvelt-%lx-%lu.new", static_cast<unsigned long>(target.st_dev),
           static_cast<unsigned long>(target.st_ino));
  return name;
}

// Another name of the run's own, where the target's is taken.
std::string spare_name() {
  static unsigned counter = 0;
  char name[64];
  snprintf(name, sizeof name, ".korvelt-%ld-%u.new", long(getpid()), ++counter);
  return name;
}

// A new file in the directory: unnamed where the host can, else under a
// name of its own that the signal handler removes.
int new_file_in(int dir_fd, const struct stat& target, std::string* temp_name) {
  // An unnamed file is named later through /proc, which may be missing.
  static const bool can_name_later = access("/proc/self/fd", X_OK) == 0;
  int fd = can_name_later
               ? ::host_calls::open_at(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600)
               : -1;
  if (fd >= 0 || (can_name_later && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
    return fd;
  for (int tries = 0; tries < 100; ++tries) {
    const std::string name = tries == 0 ? sibling_name(target) : spare_name();
    fd = ::host_calls::open_at(dir_fd, name.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      *temp_name = name;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// New files that runs killed on the way left beside a target: ours, by
// the name a run gives them (stem, then PID-N.new), of a process that is
// gone.
void remove_stale_siblings(int dir_fd, const std::string& stem) {
  int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
  if (!dir) {
    if (fd >= 0) close(fd);
    return;
  }
  std::vector<std::string> stale;
  while (struct dirent* e = readdir(dir)) {
    long pid = 0;
    unsigned n = 0;
    char tail[8] = {};
    // Most names are someone else's: a directory of many costs their
    // listing, not a parse of each.
    if (strncmp(e->d_name, stem.c_str(), stem.size()) != 0) continue;
    if (sscanf(e->d_name + stem.size(), "%ld-%u.%4s", &pid, &n, tail) != 3 ||
        strcmp(tail, "new") != 0 || pid <= 0)
      continue;
    struct stat st;
    if (kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
    if (fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == geteuid())
      stale.push_back(e->d_name);
  }
  closedir(dir);
  for (const std::string& name : stale) ::host_calls::unlink_at(dir_fd, name.c_str(), 0);
}

// The new file that a run killed on the way left beside this target,
// found by its name: ours, and stale, since the run that made it held
// the target's lock, which this one holds now.
void remove_stale_sibling(int dir_fd, const struct stat& target) {
  if (!holds_target_lock(target.st_dev, target.st_ino)) return;
  const std::string name = sibling_name(target);
  struct stat st;
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
      st.st_uid == geteuid())
    ::host_calls::unlink_at(dir_fd, name.c_str(), 0);
}

void forget_litter() {
  g_litter_dir = -1;
  g_litter[0] = '\0';
}

void remember_litter(int dir_fd, const std::string& name) {
  if (name.size() >= sizeof g_litter) return;
  memcpy(g_litter, name.c_str(), name.size() + 1);
  g_litter_dir = dir_fd;
}

// A second name for the file about to be replaced, its name with the
// suffix: made under a name of our own first, then renamed over any older
// file of that name, so that no moment shows a half-made one.
bool keep_old_file(const replacement* r) {
  static unsigned counter = 0;
  const std::string old_name = r->name + replaced_target_suffix();
  for (int tries = 0; tries < 100; ++tries) {
    char name[64];
    snprintf(name, sizeof name, ".korvelt-%ld-%u.new", long(getpid()), ++counter);
    signals_held held;
    if (::host_calls::link_at(r->dir_fd, r->name.c_str(), r->dir_fd, name, 0) != 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (::host_calls::rename_at(r->dir_fd, name, r->dir_fd, old_name.c_str()) == 0) {
      entry_changed(r->dir == "/" ? "/" + old_name : r->dir + "/" + old_name);
      return true;
    }
    int e = errno;
    ::host_calls::unlink_at(r->dir_fd, name, 0);
    errno = e;
    return false;
  }
  return false;
}

// The old file's owner, group, mode and extended attributes on the new
// one; false if any cannot be given.
bool give_identity(int old, const struct stat& st, int to) {
  bool same_owner = fchown(to, st.st_uid, st.st_gid) == 0;
  struct stat made;
  // The host may drop a set-group bit it will not let us give.
  return same_owner && copy_attributes(old, to) && fchmod(to, st.st_mode & 07777) == 0 &&
         fstat(to, &made) == 0 && made.st_mode == st.st_mode;
}

}  // namespace

bool begin_replacement(const std::string& host, int old, const struct stat& st, replacement* r) {
  *r = replacement();
  // Another name of the file would keep the old bytes; an owner we cannot
  // give back would change who may use it.
  if (st.st_nlink != 1 || !S_ISREG(st.st_mode)) return false;
  if (geteuid() != 0 && st.st_uid != geteuid()) return false;
  std::string dir;
  if (!split_path(host, &dir, &r->name)) return false;
  r->dir = dir;
  r->dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (r->dir_fd < 0) return false;
  remove_stale_sibling(r->dir_fd, st);
  {
    // The handler must see the new file's name as soon as it exists.
    signals_held held;
    r->fd = new_file_in(r->dir_fd, st, &r->temp_name);
    if (r->fd >= 0 && !r->temp_name.empty()) remember_litter(r->dir_fd, r->temp_name);
  }
  if (r->fd < 0) {
    close(r->dir_fd);
    r->dir_fd = -1;
    return false;
  }
  r->old = old;
  r->expected = st;
  if (!give_identity(old, st, r->fd)) {
    abandon_replacement(r);
    return false;
  }
  return true;
}

bool finish_replacement(replacement* r, int* sync_error) {
  *sync_error = 0;
  bool ok = ::host_calls::sync_data(r->fd) == 0 || errno == EINVAL;
  bool keep = false;
  if (ok) {
    struct stat old;
    // The run's lock on the target goes with its bytes to the new inode,
    // and the old file stays under a name of its own where that is asked.
    if (fstatat(r->dir_fd, r->name.c_str(), &old, 0) == 0 &&
        holds_target_lock(old.st_dev, old.st_ino)) {
      keep = !replaced_target_suffix().empty();
      move_target_lock(r->fd);
    }
  }
  if (ok && r->temp_name.empty()) {
    // An unnamed file gets a name only for the moment before the rename.
    char proc[64];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", r->fd);
    for (int tries = 0; tries < 100 && r->temp_name.empty(); ++tries) {
      const std::string name = tries == 0 ? sibling_name(r->expected) : spare_name();
      signals_held held;
      if (::host_calls::link_at(AT_FDCWD, proc, r->dir_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        r->temp_name = name;
        remember_litter(r->dir_fd, name);
      } else if (errno != EEXIST) {
        break;
      }
    }
    ok = !r->temp_name.empty();
  }
  if (ok) {
    signals_held held;
    // Bytes another process wrote to the old file meanwhile, or a file it
    // put in the old one's place, stay.
    struct stat now;
    struct stat named;
    ok = fstat(r->old, &now) == 0 && same_state(now, r->expected) &&
         fstatat(r->dir_fd, r->name.c_str(), &named, 0) == 0 && same_state(named, now) &&
         (!keep || keep_old_file(r)) &&
         ::host_calls::rename_at(r->dir_fd, r->temp_name.c_str(), r->dir_fd, r->name.c_str()) == 0;
    if (ok) {
      forget_litter();
      r->temp_name.clear();
    }
  }
  // The new name on disk before the run says the file is converted.
  if (ok && ::host_calls::sync_all(r->dir_fd) != 0 && errno != EINVAL) *sync_error = errno;
  abandon_replacement(r);
  return ok;
}

void abandon_replacement(replacement* r) {
  if (!r->temp_name.empty()) {
    signals_held held;
    ::host_calls::unlink_at(r->dir_fd, r->temp_name.c_str(), 0);
    forget_litter();
  }
  if (r->fd >= 0) close(r->fd);
  if (r->dir_fd >= 0) close(r->dir_fd);
  *r = replacement();
}

}  // namespace emu::detail

namespace emu {

bool give_identity(int from, const struct stat& st, int to) {
  return detail::give_identity(from, st, to);
}

void remove_stale_new_files(int dir_fd, const std::string& stem) {
  detail::remove_stale_siblings(dir_fd, stem);
}

void leave_at_once() {
  // Only what a signal handler may do: the program state is left as it is.
  if (detail::g_litter[0] && detail::g_litter_dir >= 0)
    unlinkat(detail::g_litter_dir, detail::g_litter, 0);
  detail::give_terminal_back();
  detail::terminal_abandon();
}

}  // namespace emu
