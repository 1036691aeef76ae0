// The work directory, checked from the root down and held open.
#include "linux/work_directory.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "linux/host.h"
#include "platform/emu/emu.h"
#include "platform/host_calls.h"

namespace front {

namespace {

enum { links_most = 40 };

bool roots_or_ours(uid_t uid) { return uid == 0 || uid == geteuid(); }

// Nobody else may add, remove or rename its entries: in a sticky
// directory they may only touch their own.
bool others_locked_out(mode_t mode) { return !(mode & (S_IWGRP | S_IWOTH)) || (mode & S_ISVTX); }

// The names on a host path, without the empty parts of "//" and a
// trailing "/".
std::deque<std::string> parts_of(const std::string& path) {
  std::deque<std::string> parts;
  for (const std::string& part : path_parts(path))
    if (!part.empty()) parts.push_back(part);
  return parts;
}

bool refuse(work_refusal* why, unsafe_cause cause, const std::string& dir, uid_t owner = 0) {
  why->cause = cause;
  why->directory = dir;
  why->owner = owner;
  return false;
}

unsafe_cause cause_of(int e) {
  switch (e) {
    case ENOENT:
      return unsafe_cause::missing;
    case ENOTDIR:
      return unsafe_cause::not_directory;
    case ENAMETOOLONG:
      return unsafe_cause::too_long;
    case ELOOP:
      return unsafe_cause::loop;
    default:
      return unsafe_cause::unreadable;
  }
}

// What the walk holds: each directory reached, by its real path.
struct walk {
  struct step {
    int fd;
    std::string path;
  };
  std::vector<step> steps;
  std::deque<std::string> rest;   // the components still to walk
  int links = 0;                  // the symbolic links followed so far
  bool check_directories = true;  // each directory's owner and mode, not only the links
  ~walk() {
    for (const step& s : steps) close(s.fd);
  }
  void back_to_root() {
    while (steps.size() > 1) {
      close(steps.back().fd);
      steps.pop_back();
    }
  }
  void up() {  // never above the root
    if (steps.size() > 1) {
      close(steps.back().fd);
      steps.pop_back();
    }
  }
};

bool safe_directory(int fd, const std::string& path, work_refusal* why) {
  struct stat st;
  if (fstat(fd, &st)) return refuse(why, unsafe_cause::unreadable, path);
  if (!roots_or_ours(st.st_uid)) return refuse(why, unsafe_cause::owner, path, st.st_uid);
  if (!others_locked_out(st.st_mode)) return refuse(why, unsafe_cause::writable, path);
  return true;
}

// The link `name` at `at` on the walk: it is as safe as its owner, since
// only they can point it elsewhere; its target is walked in its place.
bool follow_link(walk* w, const std::string& name, const std::string& at, uid_t owner,
                 work_refusal* why) {
  if (!roots_or_ours(owner)) return refuse(why, unsafe_cause::link, at, owner);
  if (++w->links > links_most) return refuse(why, unsafe_cause::loop, at);
  std::vector<char> target(PATH_MAX + 1);
  ssize_t n = readlinkat(w->steps.back().fd, name.c_str(), target.data(), PATH_MAX);
  if (n <= 0) return refuse(why, n < 0 ? cause_of(errno) : unsafe_cause::missing, at);
  std::string to(target.data(), size_t(n));
  std::deque<std::string> more = parts_of(to);
  w->rest.insert(w->rest.begin(), more.begin(), more.end());
  if (to[0] == '/') w->back_to_root();
  return true;
}

// One component of the path walked: a directory is entered once it is
// found safe; false when the walk is refused.
bool walk_one(walk* w, const std::string& name, work_refusal* why) {
  if (name == ".") return true;
  if (name == "..") {
    w->up();
    return true;
  }
  const int here = w->steps.back().fd;
  std::string at = join(w->steps.back().path, name);
  if (name.size() > NAME_MAX) return refuse(why, unsafe_cause::too_long, at);
  struct stat st;
  if (fstatat(here, name.c_str(), &st, AT_SYMLINK_NOFOLLOW))
    return refuse(why, cause_of(errno), at);
  if (S_ISLNK(st.st_mode)) return follow_link(w, name, at, st.st_uid, why);
  if (!S_ISDIR(st.st_mode)) return refuse(why, unsafe_cause::not_directory, at);
  int fd = openat(here, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && (errno == ELOOP || errno == ENOTDIR) && ++w->links <= links_most) {
    // It became a link meanwhile: look at it again.
    w->rest.push_front(name);
    return true;
  }
  if (fd < 0) return refuse(why, cause_of(errno), at);
  w->steps.push_back({fd, at});
  return !w->check_directories || safe_directory(fd, at, why);
}

// A directory of ours alone by this name in parent: made when missing;
// -1 when the one there is not ours alone.
int private_in(int parent, const std::string& name, const std::string& parent_path) {
  if (host_calls::make_directory(parent, name.c_str(), 0700) == 0)
    emu::entry_changed(join(parent_path, name));
  else if (errno != EEXIST)
    return -1;
  int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) || st.st_uid != geteuid() || (st.st_mode & 077)) {
    close(fd);
    return -1;
  }
  return fd;
}

// A fresh directory of ours beside the predictable one, taken.
int fresh_in(int parent, const std::string& taken, const std::string& parent_path,
             std::string* made) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int tries = 0; tries < 100; ++tries) {
    unsigned char random[6];
    if (getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) return -1;
    std::string name = taken + "-";
    for (unsigned char r : random) name += letters[r % (sizeof letters - 1)];
    if (host_calls::make_directory(parent, name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    emu::entry_changed(join(parent_path, name));
    int fd = private_in(parent, name, parent_path);
    if (fd >= 0) *made = name;
    return fd;
  }
  return -1;
}

// A private directory of ours named `name` in the checked directory base.
bool hold_private(const std::string& base, const std::string& name, held_directory* out,
                  work_refusal* why) {
  held_directory parent;
  if (!hold_checked_directory(base, &parent, why)) return false;
  std::string made;
  int fd = private_in(parent.fd, name, base);
  if (fd < 0) fd = fresh_in(parent.fd, name, base, &made);
  if (fd < 0) {
    release_directory(&parent);
    return refuse(why, unsafe_cause::unreadable, join(base, name));
  }
  out->path = join(base, made.empty() ? name : made);
  out->fd = fd;
  if (made.empty()) {
    release_directory(&parent);
  } else {
    out->parent_fd = parent.fd;
    out->made = made;
    parent.fd = -1;
  }
  return true;
}

std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::vector<char> cwd(PATH_MAX);
  if (!getcwd(cwd.data(), cwd.size())) return std::string();
  return join(cwd.data(), path);
}

// The user's cache directory, as the XDG rules give it; "" for none.
std::string cache_directory() {
  const char* xdg = getenv("XDG_CACHE_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = getenv("HOME");
  std::string h = home && home[0] == '/' ? home : "";
  if (h.empty())
    if (struct passwd* pw = getpwuid(geteuid()))
      if (pw->pw_dir && pw->pw_dir[0] == '/') h = pw->pw_dir;
  return h.empty() ? std::string() : join(h, ".cache");
}

}  // namespace

std::string refusal_text(const std::string& work, const work_refusal& why) {
  if (!why.refused()) return "work directory " + work;
  return "work directory " + work + " refused: " + refusal_reason(why);
}

std::string refusal_reason(const work_refusal& why) {
  const std::string& d = why.directory;
  std::string owner = " (uid " + std::to_string(why.owner) + ")";
  std::string what;
  switch (why.cause) {
    case unsafe_cause::none:
      return "";
    case unsafe_cause::owner:
      what = d + " is owned by another user" + owner;
      break;
    case unsafe_cause::writable:
      what = d + " is writable by its group or others, and not sticky";
      break;
    case unsafe_cause::link:
      what = d + " is a symbolic link owned by another user" + owner;
      break;
    case unsafe_cause::loop:
      what = d + " leads through too many symbolic links";
      break;
    case unsafe_cause::missing:
      what = d + " does not exist";
      break;
    case unsafe_cause::not_directory:
      what = d + " is not a directory";
      break;
    case unsafe_cause::unreadable:
      what = d + " cannot be read or made";
      break;
    case unsafe_cause::too_long:
      what = d + " is longer than the host can open";
      break;
  }
  return what;
}

namespace {

bool hold_walked(const std::string& path, bool check_directories, held_directory* out,
                 work_refusal* why) {
  *out = held_directory();
  *why = work_refusal();
  if (path.empty() || path[0] != '/') return refuse(why, unsafe_cause::missing, path);
  walk w;
  w.check_directories = check_directories;
  int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return refuse(why, unsafe_cause::unreadable, "/");
  w.steps.push_back({root, "/"});
  if (check_directories && !safe_directory(root, "/", why)) return false;
  w.rest = parts_of(path);
  while (!w.rest.empty()) {
    std::string name = w.rest.front();
    w.rest.pop_front();
    if (!walk_one(&w, name, why)) return false;
  }
  int dir = openat(w.steps.back().fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return refuse(why, cause_of(errno), w.steps.back().path);
  out->path = path;
  out->fd = dir;
  return true;
}

}  // namespace

bool hold_checked_directory(const std::string& path, held_directory* out, work_refusal* why) {
  return hold_walked(path, true, out, why);
}

bool hold_linked_directory(const std::string& path, held_directory* out, work_refusal* why) {
  return hold_walked(path, false, out, why);
}

bool hold_default_directory(held_directory* out, work_refusal* why) {
  *out = held_directory();
  std::string uid = std::to_string(geteuid());
  const char* tmpdir = host_tmpdir();
  if (tmpdir && tmpdir[0]) return hold_private(absolute(tmpdir), "korvelt-" + uid, out, why);
  std::string cache = cache_directory();
  if (!cache.empty()) {
    // The cache directory is made when missing, ours alone.
    held_directory home;
    work_refusal passed_over;
    if (hold_checked_directory(parent_of(cache), &home, &passed_over) &&
        host_calls::make_directory(home.fd, base_of(cache).c_str(), 0700) == 0)
      emu::entry_changed(cache);
    release_directory(&home);
    if (hold_private(cache, "korvelt", out, &passed_over)) return true;
  }
  return hold_private("/var/tmp", "korvelt-" + uid, out, why);
}

std::string held_directory::records_path() const { return own_below ? parent_of(path) : path; }

namespace {

// Whether the directory open on fd is still the entry name of parent:
// the process that held it last removes it once empty.
bool still_named(int parent, const char* name, int fd) {
  struct stat held;
  struct stat named;
  return fstat(fd, &held) == 0 && fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

bool hold_own_directory(held_directory* base, held_directory* out, work_refusal* why) {
  *out = held_directory();
  int fd = -1;
  char name[16] = "";
  // The first that no other process holds: while runs go one at a time
  // that is always RUN1, and what a failed run left there is replaced by
  // the next run, as in one shared directory.
  for (unsigned n = 1; n <= 9999 && fd < 0; ++n) {
    snprintf(name, sizeof name, "RUN%u", n);
    fd = private_in(base->fd, name, base->path);
    if (fd >= 0 && (flock(fd, LOCK_EX | LOCK_NB) != 0 || !still_named(base->fd, name, fd))) {
      close(fd);
      fd = -1;
    }
  }
  if (fd < 0) {
    std::string path = join(base->path, "RUN1");
    release_directory(base);
    return refuse(why, unsafe_cause::unreadable, path);
  }
  out->path = join(base->path, name);
  out->fd = fd;
  out->parent_fd = base->fd;
  out->made = name;
  out->own_below = true;
  out->base_parent_fd = base->parent_fd;
  out->base_made = base->made;
  *base = held_directory();
  return true;
}

bool still_held(const held_directory& held) {
  return held.fd >= 0 && held.parent_fd >= 0 && !held.made.empty() &&
         still_named(held.parent_fd, held.made.c_str(), held.fd);
}

void release_directory(held_directory* held) {
  // Removed while still held (and locked): a process that takes it up
  // meanwhile finds it gone, never a directory removed under it.
  if (held->parent_fd >= 0) {
    if (!held->made.empty() && !held->lent &&
        host_calls::unlink_at(held->parent_fd, held->made.c_str(), AT_REMOVEDIR) == 0)
      emu::entry_changed(held->path);
    close(held->parent_fd);
  }
  if (held->fd >= 0) close(held->fd);
  if (held->base_parent_fd >= 0) {
    if (!held->base_made.empty() &&
        host_calls::unlink_at(held->base_parent_fd, held->base_made.c_str(), AT_REMOVEDIR) == 0)
      emu::entry_changed(parent_of(held->path));
    close(held->base_parent_fd);
  }
  *held = held_directory();
}

}  // namespace front
