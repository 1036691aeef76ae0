// The signals that end the korvelt program, and those that come while the
// host terminal is in raw mode for a key.
#include "linux/signals.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "linux/run_policy.h"
#include "linux/work_files.h"
#include "platform/emu/emu.h"

namespace front {

namespace {

const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What the signal exit needs of the run under way, made ready beforehand:
// a handler may only use the calls that are safe in one.
// What a signal says of the run's target: nothing yet while it is under
// way, else whether it is as it was or converted.
enum class target_end : int8_t { under_way, as_it_was, converted };

struct run_exit {
  bool armed = false;
  int work_fd = -1;
  int parent_fd = -1;
  char made[NAME_MAX + 1] = "";
  char target[PATH_MAX] = "";
  bool target_was = false;  // the target existed, as `before` has it
  struct stat before = {};
  char as_it_was[PATH_MAX + 128] = "";
  char converted[PATH_MAX + 128] = "";
  target_end ended = target_end::under_way;
};
run_exit g_run;

// -n's new file beside OUTFILE, until it takes OUTFILE's place.
struct new_file {
  int dir_fd = -1;
  char name[NAME_MAX + 1] = "";  // in the directory open on dir_fd
  char path[PATH_MAX] = "";      // as the run is given it
  char note[PATH_MAX + 128] = "";
};
new_file g_new;

// The filter's copy of its input.
struct private_file {
  int dir_fd = -1;
  char name[NAME_MAX + 1] = "";
};
private_file g_private;

// Written by the handler as it is: updated only with the signals held.
std::string* g_summary = nullptr;

// The process's own work directory, removed by the signal exit when empty.
struct own_directory {
  int parent_fd = -1;
  char name[NAME_MAX + 1] = "";
};
own_directory g_own_dir;

bool unchanged(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

void say_now(const char* text) {
  size_t n = strlen(text);
  while (n > 0) {
    ssize_t w = write(2, text, n);
    if (w <= 0) return;
    text += w;
    n -= size_t(w);
  }
}

bool target_as_it_was() {
  struct stat now;
  bool there = stat(g_run.target, &now) == 0;
  return g_run.target_was ? there && unchanged(now, g_run.before) : !there;
}

// The run's own work files go; the target is said to be as it was or
// converted, by whether it is still the very file it was.
void leave_run() {
  if (!g_run.armed) return;
  bool as_it_was = g_run.ended == target_end::as_it_was;
  if (g_run.ended == target_end::under_way) {
    for (const char* name : work_file_names) {
      struct stat st;
      // A work file another user left there stays theirs.
      if (fstatat(g_run.work_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
          st.st_uid == geteuid())
        unlinkat(g_run.work_fd, name, 0);
    }
    if (g_run.parent_fd >= 0 && g_run.made[0]) unlinkat(g_run.parent_fd, g_run.made, AT_REMOVEDIR);
    as_it_was = target_as_it_was();
  }
  // -n's new file is never the user's: its own note says OUTFILE is as it was.
  if (g_new.path[0] && strcmp(g_new.path, g_run.target) == 0) return;
  say_now(as_it_was ? g_run.as_it_was : g_run.converted);
}

// -n's new file goes, converted or not: OUTFILE is as it was.
void leave_new_file() {
  if (g_new.dir_fd < 0) return;
  unlinkat(g_new.dir_fd, g_new.name, 0);
  say_now(g_new.note);
}

// The work directory's lock file while the run holds it.
struct held_lock {
  int dir_fd = -1;
  char name[NAME_MAX + 1] = "";
};
held_lock g_lock;

[[noreturn]] void exit_for_signal(int signal_number) {
  emu::leave_at_once();
  leave_run();
  leave_new_file();
  if (g_private.name[0]) unlinkat(g_private.dir_fd, g_private.name, 0);
  if (g_summary) say_now(g_summary->c_str());
  // Last: another run may start in the directory once it is gone.
  if (g_lock.dir_fd >= 0) unlinkat(g_lock.dir_fd, g_lock.name, 0);
  // The process's own directory, held (and so kept from others) to the end.
  if (g_own_dir.name[0]) unlinkat(g_own_dir.parent_fd, g_own_dir.name, AT_REMOVEDIR);
  _exit(128 + signal_number);
}

void copy_into(char* to, size_t room, const std::string& from) {
  size_t n = from.size() < room ? from.size() : room - 1;
  memcpy(to, from.data(), n);
  to[n] = '\0';
}

void on_signal(int signal_number) { exit_for_signal(signal_number); }

// Nested holds restore the mask that the outermost one found.
int g_held = 0;
sigset_t g_before_hold;

void hold() {
  sigset_t held;
  sigemptyset(&held);
  for (int s : ending_signals) sigaddset(&held, s);
  sigset_t before;
  sigprocmask(SIG_BLOCK, &held, &before);
  if (g_held++ == 0) g_before_hold = before;
}

// A signal that came meanwhile is delivered here, and ends the program.
void release() {
  if (g_held > 0 && --g_held == 0) sigprocmask(SIG_SETMASK, &g_before_hold, nullptr);
}

// What the signal exit reads is set whole or not at all.
template <class T>
void set_whole(T* to, const T& value) {
  hold();
  *to = value;
  release();
}

const int raw_mode_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
struct sigaction g_before_raw[5];

void on_signal_in_raw_mode(int signal_number) {
  if (signal_number != SIGTSTP) exit_for_signal(signal_number);
  emu::give_terminal_back();
  // Then the signal does what it would have done.
  ::signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void raw_keys(bool on) {
  if (!on) {
    for (int i = 0; i < 5; ++i) sigaction(raw_mode_signals[i], &g_before_raw[i], nullptr);
    return;
  }
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal_in_raw_mode;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < 5; ++i) sigaction(raw_mode_signals[i], &sa, &g_before_raw[i]);
}

}  // namespace

void install_signal_exit() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int s : ending_signals) sigaddset(&sa.sa_mask, s);
  for (int s : ending_signals) {
    struct sigaction before;
    // A signal the caller had us ignore stays ignored, as for any program.
    if (sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(s, &sa, nullptr);
  }
  signal_hooks hooks;
  hooks.hold = hold;
  hooks.release = release;
  hooks.raw_keys = raw_keys;
  set_signal_hooks(hooks);
}

void arm_run_exit(int work_fd, int parent_fd, const std::string& made,
                  const std::string& target_host, const std::string& shown_target) {
  run_exit r;
  r.work_fd = work_fd;
  r.parent_fd = parent_fd;
  if (made.size() < sizeof r.made) copy_into(r.made, sizeof r.made, made);
  copy_into(r.target, sizeof r.target, target_host);
  r.target_was = stat(r.target, &r.before) == 0;
  const std::string note = "korvelt: " + shown_target + ": interrupted; the file is ";
  copy_into(r.as_it_was, sizeof r.as_it_was, note + "as it was\n");
  copy_into(r.converted, sizeof r.converted, note + "converted\n");
  r.armed = work_fd >= 0 && target_host.size() < sizeof r.target;
  set_whole(&g_run, r);
}

namespace {

// A file whose run is not under way: a signal says it is as it was or
// converted, by `ended`.
void note_ended_file(const std::string& target_host, const std::string& shown_target,
                     target_end ended) {
  run_exit r;
  copy_into(r.target, sizeof r.target, target_host);
  const std::string note = "korvelt: " + shown_target + ": interrupted; the file is ";
  copy_into(r.as_it_was, sizeof r.as_it_was, note + "as it was\n");
  copy_into(r.converted, sizeof r.converted, note + "converted\n");
  r.target_was = true;
  r.ended = ended;
  r.armed = target_host.size() < sizeof r.target;
  set_whole(&g_run, r);
}

}  // namespace

void note_untouched_file(const std::string& target_host, const std::string& shown_target) {
  note_ended_file(target_host, shown_target, target_end::as_it_was);
}

void note_converted_file(const std::string& target_host, const std::string& shown_target) {
  note_ended_file(target_host, shown_target, target_end::converted);
}

void note_run_ended() {
  target_end ended = target_as_it_was() ? target_end::as_it_was : target_end::converted;
  set_whole(&g_run.ended, ended);
}

void note_work_lock(int dir_fd, const std::string& name) {
  held_lock l;
  if (name.size() >= sizeof l.name) return;
  l.dir_fd = dir_fd;
  copy_into(l.name, sizeof l.name, name);
  set_whole(&g_lock, l);
}

void forget_work_lock() { set_whole(&g_lock, held_lock()); }

signals_held::signals_held() { hold(); }
signals_held::~signals_held() { release(); }

void note_new_file(int dir_fd, const std::string& name, const std::string& host_path,
                   const std::string& shown_outfile, bool was_there) {
  new_file n;
  if (name.size() >= sizeof n.name || host_path.size() >= sizeof n.path) return;
  n.dir_fd = dir_fd;
  copy_into(n.name, sizeof n.name, name);
  copy_into(n.path, sizeof n.path, host_path);
  copy_into(
      n.note, sizeof n.note,
      "korvelt: " + shown_outfile +
          (was_there ? ": interrupted; the file is as it was\n" : ": interrupted; not written\n"));
  set_whole(&g_new, n);
}

void forget_new_file() { set_whole(&g_new, new_file()); }

void note_private_copy(int dir_fd, const std::string& name) {
  private_file p;
  p.dir_fd = dir_fd;
  if (name.size() < sizeof p.name) copy_into(p.name, sizeof p.name, name);
  set_whole(&g_private, p);
}

void forget_private_copy() { set_whole(&g_private, private_file()); }

void note_own_directory(int parent_fd, const std::string& name) {
  hold();
  g_own_dir.parent_fd = parent_fd;
  copy_into(g_own_dir.name, sizeof g_own_dir.name, name);
  release();
}

void note_summary(const std::string& text) {
  // Made before the signals are held: the handler never sees it half made.
  std::string* made = new std::string(text);
  hold();
  std::string* before = g_summary;
  g_summary = made;
  release();
  delete before;
}

}  // namespace front
