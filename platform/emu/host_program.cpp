// What the machine asks korvelt's run policy, and what it records of a
// run for korvelt.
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

// Null until set_run_policy stores a pointer, which is not owned here. Without a policy the
// questions below answer false, except that begin_in_place and unchanged_since_opened answer true,
// so work goes on unhindered.
run_policy* g_policy = nullptr;
// Meaningful only while g_opened_set is true; a reset clears the flag and leaves the old bytes
// here.
struct stat g_opened;
bool g_opened_set = false;
target_copy g_target_copy;
uint16_t g_failure_raised = 0;

bool same(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

bool holds_target_lock(dev_t dev, ino_t ino) { return g_policy && g_policy->is_target(dev, ino); }

// A path through a held directory's descriptor is turned back first: with /work held as
// /proc/self/fd/5, the policy is asked about /work/A.TXT, not /proc/self/fd/5/A.TXT.
bool target_replaced(const std::string& host, const struct stat& st) {
  return g_policy && g_policy->target_replaced(as_named(host), st);
}

void move_target_lock(int new_fd) {
  if (g_policy) g_policy->target_moved(new_fd);
}

bool is_absent_target(const std::string& host_dir, const std::string& last) {
  return g_policy && g_policy->is_absent_target(host_dir, last);
}

// Files other than the locked target are ignored, and each later open of the target replaces the
// state kept before.
void note_program_open(const struct stat& st) {
  if (!holds_target_lock(st.st_dev, st.st_ino)) return;
  g_opened = st;
  g_opened_set = true;
}

bool same_state(const struct stat& a, const struct stat& b) {
  auto same_time = [](const struct timespec& x, const struct timespec& y) {
    return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
  };
  // The change time is compared too, so a rewrite of equal length whose modification time was set
  // back still shows. A change of mode or link count also moves it.
  return same(a, b) && a.st_size == b.st_size && same_time(a.st_mtim, b.st_mtim) &&
         same_time(a.st_ctim, b.st_ctim);
}

bool unchanged_since_opened(const std::string& host, const struct stat& now) {
  // Once the target's lock is gone, nothing is held against the file.
  if (!g_opened_set || !g_policy || g_policy->target_name().empty()) return true;
  if (same(now, g_opened)) return same_state(now, g_opened);
  // Another file has taken the target's name since (an editor's save).
  std::unique_ptr<char, decltype(&free)> a(realpath(host.c_str(), nullptr), &free);
  std::unique_ptr<char, decltype(&free)> b(realpath(g_policy->target_name().c_str(), nullptr),
                                           &free);
  // A different inode counts as a change only when it sits at the target's own path. If inode 10
  // was opened as /w/A.TXT and inode 11 now has that name, the result is false; inode 12 at
  // /w/B.TXT gives true. A path that cannot be resolved also gives true.
  return !a || !b || strcmp(a.get(), b.get()) != 0;
}

bool is_work_directory(const std::string& host_dir) {
  return g_policy && g_policy->is_work_directory(host_dir);
}

bool is_shared_work_directory(const std::string& host_dir) {
  return g_policy && g_policy->is_shared_work_directory(host_dir);
}

bool work_directory_refused() { return g_policy && g_policy->work_directory_refused(); }

bool in_refused_directory(const std::string& host_dir) {
  return g_policy && g_policy->in_refused_directory(host_dir);
}

// The destructor looks at g_policy again, so the policy must stay the same while such an object
// lives, or hold and release would not pair up.
signals_held::signals_held() {
  if (g_policy) g_policy->hold_signals();
}

// A signal that came meanwhile is delivered here, and ends the program.
signals_held::~signals_held() {
  if (g_policy) g_policy->release_signals();
}

void raw_keys(bool on) {
  if (g_policy) g_policy->raw_keys(on);
}

bool begin_in_place(int converted, int target) {
  return !g_policy || g_policy->begin_in_place(converted, target);
}

void end_in_place(int target, in_place_end how, int error) {
  if (g_policy) g_policy->end_in_place(target, how, error);
}

// The policy itself stays installed; only what was recorded of the run is dropped.
void reset_run_record() {
  if (g_policy) g_policy->machine_reset();
  g_opened_set = false;
  g_target_copy = target_copy();
  g_failure_raised = 0;
}

void note_failure_raised(uint16_t number) {
  // The first nonzero number wins: 5 followed by 2 leaves 5, until reset_run_record.
  if (!g_failure_raised) g_failure_raised = number;
}

target_copy& target_copy_record() { return g_target_copy; }

const std::string& replaced_target_suffix() {
  // Static because the function returns a reference, which must outlive the call.
  static const std::string none;
  return g_policy ? g_policy->replaced_target_suffix() : none;
}

}  // namespace emu::detail

namespace emu {

void set_run_policy(run_policy* policy) { detail::g_policy = policy; }

// On false, both outputs are left untouched.
bool dos_name_place(const std::string& dos_name, std::string* host_dir, std::string* last) {
  detail::resolved r;
  if (detail::resolve(dos_name, false, &r) != dos_error::none || r.device || r.virtual_z)
    return false;
  *host_dir = r.dir;
  *last = r.last;
  return true;
}

const target_copy& last_target_copy() { return detail::g_target_copy; }

uint16_t failure_raised() { return detail::g_failure_raised; }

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
