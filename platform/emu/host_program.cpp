// What the program around the machine tells it of a run.
#include "platform/emu/host_program.h"

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "platform/emu/drives.h"
#include "platform/emu/emu.h"
#include "platform/emu/held.h"
#include "platform/emu/listing.h"
#include "platform/emu/resolve.h"
#include "platform/emu/short_names.h"

namespace emu::detail {

namespace {

struct inode {
  dev_t dev = 0;
  ino_t ino = 0;
  bool set = false;
  bool is(const struct stat& st) const { return set && st.st_dev == dev && st.st_ino == ino; }
};

inode g_work, g_refused;
inode g_target;
std::string g_target_host;  // the name the target lock was taken by
bool (*g_move_lock)(int new_fd) = nullptr;
struct stat g_opened;
bool g_opened_set = false;
std::string g_absent_dir, g_absent_last;  // the absent target, as resolved
signal_hooks g_signals;
in_place_hooks g_in_place;
target_copy g_target_copy;
std::string g_replaced_suffix;
uint16_t g_failure_raised = 0;

bool same(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

bool holds_target_lock(dev_t dev, ino_t ino) {
  return g_target.set && g_target.dev == dev && g_target.ino == ino;
}

bool target_replaced(const std::string& host, const struct stat& st) {
  return g_target.set && !g_target.is(st) && !g_target_host.empty() &&
         as_named(host) == g_target_host;
}

void move_target_lock(int new_fd) {
  struct stat st;
  if (!g_move_lock || fstat(new_fd, &st) || !g_move_lock(new_fd)) return;
  g_target = inode{st.st_dev, st.st_ino, true};
}

bool is_absent_target(const std::string& host_dir, const std::string& last) {
  return !g_absent_last.empty() && last == g_absent_last && host_dir == g_absent_dir;
}

void note_program_open(const struct stat& st) {
  if (!holds_target_lock(st.st_dev, st.st_ino)) return;
  g_opened = st;
  g_opened_set = true;
}

bool same_state(const struct stat& a, const struct stat& b) {
  auto same_time = [](const struct timespec& x, const struct timespec& y) {
    return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
  };
  return same(a, b) && a.st_size == b.st_size && same_time(a.st_mtim, b.st_mtim) &&
         same_time(a.st_ctim, b.st_ctim);
}

bool unchanged_since_opened(const std::string& host, const struct stat& now) {
  if (!g_opened_set) return true;
  if (same(now, g_opened)) return same_state(now, g_opened);
  // Another file has taken the target's name since (an editor's save).
  std::unique_ptr<char, decltype(&free)> a(realpath(host.c_str(), nullptr), &free);
  std::unique_ptr<char, decltype(&free)> b(realpath(g_target_host.c_str(), nullptr), &free);
  return !a || !b || strcmp(a.get(), b.get()) != 0;
}

bool is_work_directory(const std::string& host_dir) {
  struct stat st;
  return g_work.set && stat(host_dir.c_str(), &st) == 0 && g_work.is(st);
}

bool is_shared_work_directory(const std::string& host_dir) {
  struct stat st;
  return g_work.set && stat(host_dir.c_str(), &st) == 0 && g_work.is(st) &&
         (st.st_mode & (S_IWGRP | S_IWOTH));
}

bool work_directory_refused() { return g_refused.set; }

bool in_refused_directory(const std::string& host_dir) {
  struct stat st;
  return g_refused.set && stat(host_dir.c_str(), &st) == 0 && g_refused.is(st);
}

void reset_work_directory() { g_work = g_refused = inode(); }

signals_held::signals_held() {
  if (g_signals.hold) g_signals.hold();
}

// A signal that came meanwhile is delivered here, and ends the program.
signals_held::~signals_held() {
  if (g_signals.release) g_signals.release();
}

void raw_keys(bool on) {
  if (g_signals.raw_keys) g_signals.raw_keys(on);
}

bool begin_in_place(int converted, int target) {
  return !g_in_place.begin || g_in_place.begin(converted, target);
}

void end_in_place(int target, in_place_end how, int error) {
  if (g_in_place.end) g_in_place.end(target, how, error);
}

void reset_in_place_hooks() {
  g_in_place = in_place_hooks();
  g_target_copy = target_copy();
  g_replaced_suffix.clear();
  g_failure_raised = 0;
}

void note_failure_raised(uint16_t number) {
  if (!g_failure_raised) g_failure_raised = number;
}

target_copy& target_copy_record() { return g_target_copy; }

const std::string& replaced_target_suffix() { return g_replaced_suffix; }

}  // namespace emu::detail

namespace emu {

void set_locked_target(dev_t dev, ino_t ino, const std::string& host_name,
                       bool (*move_lock)(int new_fd)) {
  detail::g_target = detail::inode{dev, ino, true};
  detail::g_target_host = host_name;
  detail::g_move_lock = move_lock;
}

void set_absent_target(const std::string& dos_name) {
  detail::resolved r;
  if (detail::resolve(dos_name, false, &r) != dos_error::none || r.device || r.virtual_z) return;
  detail::g_absent_dir = r.dir;
  detail::g_absent_last = r.last;
}

void clear_locked_target() {
  detail::g_absent_dir.clear();
  detail::g_absent_last.clear();
  detail::g_target = detail::inode();
  detail::g_target_host.clear();
  detail::g_move_lock = nullptr;
  detail::g_opened_set = false;
}

void set_work_directory(dev_t dev, ino_t ino, bool refused) {
  detail::g_work = detail::inode{dev, ino, true};
  detail::g_refused = refused ? detail::g_work : detail::inode();
}

void forget_work_directory() { detail::reset_work_directory(); }

void set_signal_hooks(const signal_hooks& hooks) { detail::g_signals = hooks; }

void set_in_place_hooks(const in_place_hooks& hooks) { detail::g_in_place = hooks; }

const target_copy& last_target_copy() { return detail::g_target_copy; }

uint16_t failure_raised() { return detail::g_failure_raised; }

void keep_replaced_target(const std::string& suffix) { detail::g_replaced_suffix = suffix; }

void clear_drives() { detail::clear_drives(); }

std::string short_name_of(const std::string& host_dir, const std::string& host_name) {
  return detail::short_name_of(host_dir, host_name);
}

std::string plain_dos_name(const std::string& name) {
  std::string typed;
  bool wild = false;
  if (detail::dos_component(name, &typed, &wild) != dos_error::none || wild ||
      typed != detail::upper_name(name))
    return "";
  return typed;
}

bool names_device(const std::string& name) { return detail::names_device(name); }

std::string upper_name(const std::string& name) { return detail::upper_name(name); }

void entry_changed(const std::string& host_path) { detail::entry_changed(host_path); }

}  // namespace emu
