// korvelt's run policy: what the emulated PC asks of a run.
#include "linux/run_policy.h"

#include <sys/stat.h>

#include <string>

#include "platform/emu/emu.h"

namespace front {

namespace {

// Holds what a run tells korvelt about its target, work directory, signals and in-place writes,
// and answers the machine's questions from it. The free functions at the end store this state
// through policy(), which also registers the one shared object with emu. Files are matched by
// device and inode together, so another path to the same file still matches. Facts must be noted
// after a machine reset, which clears them all except the signal hooks.
struct inode {
  dev_t dev = 0;
  ino_t ino = 0;
  bool set = false;
  bool is(const struct stat& st) const { return set && st.st_dev == dev && st.st_ino == ino; }
};

class korvelt_policy final : public emu::run_policy {
 public:
  bool is_target(dev_t dev, ino_t ino) const override {
    return target_.set && target_.dev == dev && target_.ino == ino;
  }

  const std::string& target_name() const override { return target_host_; }

  // True when the name the lock was taken by now leads to another inode: locked as inode 12, the
  // same host with inode 15 gives true, with inode 12 false. Names are compared as exact strings.
  bool target_replaced(const std::string& host, const struct stat& st) const override {
    return target_.set && !target_.is(st) && !target_host_.empty() && host == target_host_;
  }

  void target_moved(int new_fd) override {
    struct stat st;
    // The lock moves last, once fstat has succeeded, so a failure at any step leaves target_ on
    // the old inode. target_host_ stays, since the new file takes the same name.
    if (!move_lock_ || fstat(new_fd, &st) || !move_lock_(new_fd)) return;
    target_ = inode{st.st_dev, st.st_ino, true};
  }

  bool is_absent_target(const std::string& host_dir, const std::string& last) const override {
    return !absent_last_.empty() && last == absent_last_ && host_dir == absent_dir_;
  }

  bool is_work_directory(const std::string& host_dir) const override {
    struct stat st;
    return work_.set && stat(host_dir.c_str(), &st) == 0 && work_.is(st);
  }

  // The mode is read afresh at each call: 0775 or 1777 counts as shared, 0755 does not.
  bool is_shared_work_directory(const std::string& host_dir) const override {
    struct stat st;
    return work_.set && stat(host_dir.c_str(), &st) == 0 && work_.is(st) &&
           (st.st_mode & (S_IWGRP | S_IWOTH));
  }

  bool work_directory_refused() const override { return refused_.set; }

  bool in_refused_directory(const std::string& host_dir) const override {
    struct stat st;
    return refused_.set && stat(host_dir.c_str(), &st) == 0 && refused_.is(st);
  }

  void hold_signals() override {
    if (signals_.hold) signals_.hold();
  }
  void release_signals() override {
    if (signals_.release) signals_.release();
  }
  void raw_keys(bool on) override {
    if (signals_.raw_keys) signals_.raw_keys(on);
  }

  bool begin_in_place(int converted, int target) override {
    // With no begin hook the answer is true, so the write goes ahead; a hook's false is passed
    // back to the machine.
    return !in_place_.begin || in_place_.begin(converted, target);
  }
  void end_in_place(int target, emu::in_place_end how, int error) override {
    if (in_place_.end) in_place_.end(target, how, error);
  }

  const std::string& replaced_target_suffix() const override { return replaced_suffix_; }

  // signals_ is left out on purpose: those hooks outlive a reset.
  void machine_reset() override {
    forget_target();
    forget_work();
    in_place_ = in_place_hooks();
    replaced_suffix_.clear();
  }

  void lock_target(dev_t dev, ino_t ino, const std::string& host, bool (*move_lock)(int)) {
    target_ = inode{dev, ino, true};
    target_host_ = host;
    move_lock_ = move_lock;
  }

  void forget_target() {
    absent_dir_.clear();
    absent_last_.clear();
    target_ = inode();
    target_host_.clear();
    move_lock_ = nullptr;
  }

  void absent_target(const std::string& dir, const std::string& last) {
    absent_dir_ = dir;
    absent_last_ = last;
  }

  void work(dev_t dev, ino_t ino, bool refused) {
    work_ = inode{dev, ino, true};
    // A refused directory is still the work directory, so both queries match it. Passing false
    // clears an earlier refusal.
    refused_ = refused ? work_ : inode();
  }

  void forget_work() { work_ = refused_ = inode(); }

  signal_hooks signals_;
  in_place_hooks in_place_;
  std::string replaced_suffix_;

 private:
  inode target_;
  std::string target_host_;  // the name the target lock was taken by
  bool (*move_lock_)(int new_fd) = nullptr;
  std::string absent_dir_, absent_last_;  // the absent target, as resolved
  inode work_, refused_;
};

// Static storage keeps the pointer given to emu valid between runs.
korvelt_policy g_policy;

// The machine asks korvelt from the first thing korvelt tells it.
korvelt_policy& policy() {
  emu::set_run_policy(&g_policy);
  return g_policy;
}

}  // namespace

void note_locked_target(dev_t dev, ino_t ino, const std::string& host_name,
                        bool (*move_lock)(int new_fd)) {
  policy().lock_target(dev, ino, host_name, move_lock);
}

void forget_locked_target() { policy().forget_target(); }

void note_absent_target(const std::string& dos_name) {
  std::string dir;
  std::string last;
  // When the name cannot be placed, any absent target noted earlier stays.
  if (emu::dos_name_place(dos_name, &dir, &last)) policy().absent_target(dir, last);
}

void note_work_directory(dev_t dev, ino_t ino, bool refused) { policy().work(dev, ino, refused); }

void forget_work_directory() { policy().forget_work(); }

void set_signal_hooks(const signal_hooks& hooks) { policy().signals_ = hooks; }

void set_in_place_hooks(const in_place_hooks& hooks) { policy().in_place_ = hooks; }

void keep_replaced_target(const std::string& suffix) { policy().replaced_suffix_ = suffix; }

}  // namespace front
