// Held and closed host directories.
#include "platform/emu/held.h"

#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/emu/emu.h"

namespace emu::detail {

namespace {

struct held {
  std::string path;  // as the drives spell it
  std::string via;   // "/proc/self/fd/N", or "" where /proc cannot lead to it
  dev_t dev = 0;
  ino_t ino = 0;
  bool closed = false;
};

// Never destroyed: a run may end the process from anywhere.
std::vector<held>& g_held = *new std::vector<held>;

// What of host_path lies below `dir`, "" at dir itself; false when it
// lies elsewhere.
bool below(const std::string& dir, const std::string& host_path, std::string* rest) {
  if (host_path == dir) {
    rest->clear();
    return true;
  }
  if (dir == "/") {
    *rest = host_path;
    return !host_path.empty() && host_path[0] == '/';
  }
  if (host_path.size() <= dir.size() || host_path.compare(0, dir.size(), dir) != 0 ||
      host_path[dir.size()] != '/')
    return false;
  *rest = host_path.substr(dir.size());
  return true;
}

}  // namespace

std::string through_held(const std::string& host_path) {
  std::string rest;
  for (held& h : g_held) {
    if (h.closed || !below(h.path, host_path, &rest)) continue;
    if (!h.via.empty()) return h.via + rest;
    // No way through the descriptor: the path must still lead to it.
    struct stat st;
    if (stat(h.path.c_str(), &st) || st.st_dev != h.dev || st.st_ino != h.ino) h.closed = true;
    return host_path;
  }
  return host_path;
}

std::string as_named(const std::string& host_path) {
  std::string rest;
  for (const held& h : g_held)
    if (!h.via.empty() && below(h.via, host_path, &rest))
      return h.path == "/" && !rest.empty() ? rest : h.path + rest;
  return host_path;
}

bool in_closed_directory(const std::string& host_dir) {
  std::string rest;
  for (const held& h : g_held)
    if (h.closed && below(h.path, host_dir, &rest)) return true;
  return false;
}

bool any_closed_directory() {
  return std::any_of(g_held.begin(), g_held.end(), [](const held& h) { return h.closed; });
}

void forget_held_directories() { g_held.clear(); }

}  // namespace emu::detail

namespace emu {

void hold_directory(const std::string& host_path, int fd) {
  detail::held h;
  h.path = host_path;
  struct stat st;
  struct stat via;
  if (fd < 0 || fstat(fd, &st) != 0) {
    h.closed = true;
  } else {
    h.dev = st.st_dev;
    h.ino = st.st_ino;
    char proc[40];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    // /proc leads to the directory itself, not to its name.
    if (stat(proc, &via) == 0 && via.st_dev == st.st_dev && via.st_ino == st.st_ino) h.via = proc;
  }
  for (detail::held& old : detail::g_held)
    if (old.path == host_path) {
      old = h;
      return;
    }
  detail::g_held.push_back(h);
}

}  // namespace emu
