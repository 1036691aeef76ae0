// The korvelt program's own start-up on the Linux host: the machine set up
// from the host's working directory, environment and arguments, the work
// directory (TEMP, or a private one), and the lock that keeps runs sharing
// a work directory one after the other.
#include "linux/host_start.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "linux/causes.h"
#include "linux/front_end.h"
#include "linux/guard_alongside.h"
#include "linux/host.h"
#include "linux/host_layout.h"
#include "linux/locks.h"
#include "linux/recovery.h"
#include "linux/run_policy.h"
#include "linux/signals.h"
#include "linux/terminal_kind.h"
#include "linux/work_directory.h"
#include "linux/work_files.h"
#include "platform/emu/emu.h"
#include "tool/scripts.h"

namespace front {

namespace {

enum : size_t { environment_limit = 0x8000 };

bool named(const char* entry, const char* name) {
  size_t n = strlen(name);
  return strncmp(entry, name, n) == 0 && entry[n] == '=';
}

// The host directory that the host's TEMP names (*typed gets its value).
// An empty TEMP counts as none: it would put the work files in the host's
// root.  "" when there is none.
std::string temp_directory(const std::string& cwd, std::string* typed) {
  typed->clear();
  const char* temp = host_temp();
  if (temp && temp[0]) {
    *typed = temp;
    // One in DOS form is DOS's to look up, through the drives of the run.
    if (dos_form_path(*typed)) return *typed;
    return absolute(temp, cwd);
  }
  return std::string();
}

// The DOS environment from the host's: every entry as it is, TEMP given
// in its DOS form (temp, "" for none), COMSPEC supplied when the host has
// none.
std::vector<std::string> dos_environment(const std::string& temp) {
  std::vector<std::string> entries;
  size_t used = 1;  // the empty entry that ends the block
  bool has_comspec = false;
  bool has_temp = false;
  for (char** e = environ; e && *e; ++e) {
    if (named(*e, "COMSPEC")) has_comspec = true;
    if (named(*e, "TEMP") && (*e)[5] != '\0') has_temp = true;
  }
  std::string temp_entry = temp.empty() ? std::string() : "TEMP=" + temp;
  if (!has_comspec) {
    entries.push_back("COMSPEC=Z:\\COMMAND.COM");
    used += entries.back().size() + 1;
  }
  if (!temp_entry.empty()) used += temp_entry.size() + 1;  // kept whatever else is lost
  for (char** e = environ; e && *e; ++e) {
    if (!**e) continue;
    if (named(*e, "TEMP")) {
      if (has_temp && !temp_entry.empty()) entries.push_back(temp_entry);
      continue;
    }
    size_t n = strlen(*e) + 1;
    if (used + n > environment_limit) continue;
    used += n;
    entries.push_back(*e);
  }
  if (!has_temp && !temp_entry.empty()) entries.push_back(temp_entry);
  return entries;
}

// The width of the terminal on fd, 0 when it is none or will not say.
unsigned terminal_columns(int fd) {
  winsize ws;
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

// The converted file that a run which ended well left in its work
// directory, and why DOS did not remove it.
std::string g_copy_left, g_copy_cause;

// It is named in the work directory as the user knows it, not through the
// handle the run held.
void note_work_copy_left(const std::string& temp, const std::string& work, bool converted) {
  g_copy_left.clear();
  g_copy_cause.clear();
  if (!converted) return;
  std::string host = emu::host_path_of(temp + work_separator + converted_name.text);
  struct stat st;
  if (host.empty() || lstat(host.c_str(), &st) != 0) return;
  g_copy_left = (work == "/" ? "" : work) + "/" + host.substr(host.rfind('/') + 1);
  g_copy_cause = emu::deletion_refused(host);
  if (g_copy_cause.empty()) g_copy_cause = "it is still there";
}

// The screen shown on the host's terminal, and the keys read from it,
// where standard output and input are one; quiet, neither.
void use_host_terminal(bool quiet) {
  if (quiet) {
    emu::set_stdout(emu::stream_kind::null_device);
    emu::set_stdin(emu::stream_kind::null_device);
  } else if (isatty(1)) {
    // A terminal narrower than the screen: 40 columns, so that the tool's
    // own fit rule wraps its texts; the view folds what is still too wide.
    unsigned width = terminal_columns(1);
    if (width > 0 && width < 80) emu::set_video_mode(1, 25);
    emu::show_terminal(1, !terminal_can_redraw());
  }
  if (!quiet && isatty(0)) emu::use_host_keyboard(0);
}

// Whether the host entry the DOS name reached is the typed path's own
// (its last part, as DOS's names ignore case), so that their directories
// must be one.
bool host_path_reached_by(const std::string& typed, const std::string& host) {
  return emu::upper_name(base_of(typed)) == emu::upper_name(base_of(host));
}

// Why the target's directory was refused, for the run's cause.
std::string g_target_refusal;
// -b's suffix, "" for none.
std::string g_backup_suffix;

// An unfinished in-place run on this file put right first, then the
// caller's check of the file the DOS name reaches; "" to go on.
std::string before_the_run(int records_fd, const std::string& shown_records,
                           const std::string& shown_target, const target_check& check) {
  if (!g_target_refusal.empty()) return g_target_refusal;
  if (target_is_link()) return "it is a symbolic link (-L converts the file it leads to)";
  std::string note;
  switch (recover(records_fd, shown_records, locked_target_fd(), &note)) {
    case recovery::refused:
      return note;
    case recovery::put_back:
      write_all(2, "korvelt: " + shown_target + ": " + note + "\n");
      break;
    case recovery::none:
    case recovery::stale:
      break;
  }
  return check ? check(locked_target_fd(), target_reached()) : std::string();
}

// The directory as the program's TEMP reaches it by name, however the
// host spelled it (*work: as the start-up found it, then that), checked
// from the root down and held from here on, so that nothing put at that
// name later is reached.
void hold_work_directory(const host_layout& layout, std::string* work, held_directory* held,
                         work_refusal* refusal) {
  std::string named = emu::host_path_of(layout.temp);
  struct stat st;
  if (named.empty() || lstat(named.c_str(), &st) != 0) named = *work;
  *work = named;
  if (held->fd < 0 && !refusal->refused()) hold_checked_directory(named, held, refusal);
  emu::hold_directory(named, held->fd);
  struct stat own;
  if (held->own_below && fstat(held->fd, &own) == 0) emu::set_own_directory(own.st_dev, own.st_ino);
  // Said as the cause of the file not converted, once the run has ended.
  note_work_refusal(*refusal);
}

// The directory of the file that the DOS name reaches, walked from the
// root with the links on the way checked, and held: the program, both
// COPYs, the copy back and the lock reach it through that descriptor,
// whatever is put at its path later.
void hold_target_directory(const std::string& typed, const std::string& tail,
                           const std::string& work, held_directory* held) {
  g_target_refusal.clear();
  // The path as typed is walked too: the drives give a directory by its
  // links resolved, and a link of another user's there could lead
  // anywhere.  Both walks must reach one directory.
  work_refusal why;
  held_directory as_typed;
  bool typed_held = hold_linked_directory(parent_of(typed), &as_typed, &why);
  if (!typed_held && (why.cause == unsafe_cause::link || why.cause == unsafe_cause::loop)) {
    g_target_refusal = refusal_reason(why);
    return;
  }
  size_t end = tail.find_last_not_of(' ');
  std::string host = end == std::string::npos ? "" : emu::host_path_of(tail.substr(0, end + 1));
  std::string dir = host.empty() ? std::string() : parent_of(host);
  if (!dir.empty() && dir != work && hold_linked_directory(dir, held, &why)) {
    emu::hold_directory(dir, held->fd);
    set_target_directory(held->fd);
  } else if (!dir.empty() && dir != work &&
             (why.cause == unsafe_cause::link || why.cause == unsafe_cause::loop)) {
    g_target_refusal = refusal_reason(why);
  }
  struct stat a;
  struct stat b;
  int reached = held->fd >= 0 ? held->fd : -1;
  if (typed_held && reached >= 0 && fstat(as_typed.fd, &a) == 0 && fstat(reached, &b) == 0 &&
      (a.st_dev != b.st_dev || a.st_ino != b.st_ino) && host_path_reached_by(typed, host))
    g_target_refusal = "its directory changed while the run looked it up";
  release_directory(&as_typed);
}

// The process's own work directory (TEMP unset), made and checked at its
// first run and held until it ends: every later run works in the very
// directory checked, with no walk and no directory made or removed.
held_directory g_own;

bool lend_own_directory(held_directory* held, work_refusal* refusal) {
  *held = held_directory();
  if (g_own.fd >= 0 && !still_held(g_own)) release_own_directory();
  if (g_own.fd < 0) {
    held_directory base;
    if (!hold_default_directory(&base, refusal) || !hold_own_directory(&base, &g_own, refusal))
      return false;
    note_own_directory(g_own.parent_fd, g_own.made);
  }
  *held = g_own;
  held->fd = fcntl(g_own.fd, F_DUPFD_CLOEXEC, 0);
  held->parent_fd = fcntl(g_own.parent_fd, F_DUPFD_CLOEXEC, 0);
  held->base_parent_fd = -1;
  held->base_made.clear();
  held->lent = true;
  if (held->fd >= 0 && held->parent_fd >= 0) return true;
  release_directory(held);
  *refusal = work_refusal{unsafe_cause::unreadable, g_own.path, 0};
  return false;
}

void release_target_directory(held_directory* held) {
  set_target_directory(-1);
  release_directory(held);
}

// The locks of a run that has a work directory; "" or why the work
// directory could not be locked.  The run's names are kept for its
// cause.
std::string lock_the_run(const std::string& work, const std::string& typed,
                         const held_directory& held, const work_refusal& refusal,
                         const host_layout& layout) {
  std::string unlocked = lock_for_run(work, held.fd, refusal.refused(), typed, layout.tail);
  if (!layout.tail.empty()) note_run_names(layout.tail[0], layout.temp, target_reached());
  return unlocked;
}

// A run that ends before the DOS program starts: its cause, and what it
// held let go (run_ended: the signal exit says the file is as it was).
int refused_run(const std::string& cause, bool run_ended, std::string* refused,
                held_directory* target_dir, held_directory* held) {
  if (refused) *refused = cause;
  if (run_ended) note_run_ended();
  release_run_locks();
  release_target_directory(target_dir);
  release_directory(held);
  return 1;
}

// Whether every work file the run under way may leave will be its own:
// its work directory is its own, or holds none of them now.  A check may
// then go on beside it, and a run it refuses leaves nothing behind.
bool g_own_run = false;

bool holds_work_files(int work_fd) {
  for (const char* name : work_file_names) {
    struct stat st;
    if (fstatat(work_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return true;
  }
  return false;
}

// The work files a run made, where a check beside it refused the file.
void remove_work_files(int work_fd) {
  for (const char* name : work_file_names) {
    struct stat st;
    if (fstatat(work_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == geteuid())
      unlinkat(work_fd, name, 0);
  }
}

// The run on one file, its locks held: the signal exit armed for it, an
// unfinished run on the file put right, the check, and the record the
// copy back keeps if it writes in place; "" to go on.
std::string start_the_run(const held_directory& held, const held_directory& target_dir,
                          const std::string& shown_work, const std::string& target,
                          const target_check& check) {
  arm_run_exit(held.fd, held.parent_fd, held.made, target, shown(target));
  g_own_run = held.own_below || (held.fd >= 0 && !holds_work_files(held.fd));
  const std::string shown_records = held.own_below ? parent_of(shown_work) : shown_work;
  std::string cause = before_the_run(held.records_fd(), shown_records, shown(target), check);
  if (!cause.empty()) return cause;
  arm_in_place_record(held.fd, held.records_fd(), shown_records, backup_name.text, shown(target));
  const std::string& reached = target_reached();
  if (!g_backup_suffix.empty() && !reached.empty()) {
    keep_replaced_target(g_backup_suffix);
    keep_original_as(target_dir.fd >= 0 ? target_dir.fd : held.fd,
                     base_of(reached) + g_backup_suffix);
  }
  return cause;
}

// The run has ended: what it leaves settled and let go of; its return
// code, or 1 with *refused where a check made beside it refused the file.
int after_the_run(const emu::outcome& out, const std::string& temp, const std::string& shown_work,
                  bool with_work_directory, held_directory* held, held_directory* target_dir,
                  std::string* refused) {
  // A check made beside the run that refuses the file has the last word:
  // the run showed nothing and wrote nothing but its own work files.
  const std::string judged = judged_alongside();
  disarm_in_place_record();
  check_in_place_after(locked_target_fd());
  // Closing the target's old copy can take a while for a large file.
  note_run_ended();
  if (!judged.empty()) remove_work_files(held->fd);
  note_work_copy_left(temp, shown_work,
                      judged.empty() && out.return_code == 0 && with_work_directory);
  release_run_locks();
  release_target_directory(target_dir);
  release_directory(held);
  emu::finish_terminal();
  if (!judged.empty()) {
    if (refused) *refused = judged;
    return 1;
  }
  return out.return_code < 0 ? 0 : out.return_code;
}

}  // namespace

void release_own_directory() {
  note_own_directory(-1, std::string());
  release_directory(&g_own);
}

bool work_directory_is_own() { return g_own_run; }

std::string work_copy_left(std::string* cause) {
  *cause = g_copy_cause;
  return g_copy_left;
}

namespace {

// The run on the drives laid out for its arguments with the TEMP
// directory `work` ("" for none; typed: TEMP as the host has it).
int run_laid_out(const std::vector<std::string>& arguments, host_layout layout, std::string work,
                 const std::string& typed, bool with_work_directory, std::string* work_directory,
                 bool quiet, const target_check& check, std::string* refused) {
  std::string cwd = working_directory();
  std::string why;
  held_directory held;
  work_refusal refusal;
  bool fits = true;
  if (work.empty() && with_work_directory) {
    // With none named, one is made; where none can be had, the run is
    // refused in the one it could not use.  A refusal of the file comes
    // before: the drives were laid out already.
    work = lend_own_directory(&held, &refusal) ? held.path : refusal.directory;
    if (!work.empty()) fits = lay_out(cwd, arguments, work, typed, &layout, &why);
  }
  if (!fits) {
    release_directory(&held);
    write_all(2, "korvelt: " + why + "\n");
    return 1;
  }
  apply_layout(layout);
  emu::set_arguments(layout.tail);
  std::vector<std::string> environment = dos_environment(layout.temp);
  emu::set_environment(environment);
  environment.clear();
  if (with_work_directory && layout.has_temp) hold_work_directory(layout, &work, &held, &refusal);
  if (work_directory) *work_directory = work;
  emu::use_host_standard_handles();
  held_directory target_dir;
  if (with_work_directory && arguments.size() == 1)
    hold_target_directory(absolute(arguments[0], cwd), layout.tail[0], work, &target_dir);
  // Work files have fixed names: runs that share the directory go one
  // after the other, as do runs on one file.
  install_signal_exit();
  std::string unlocked =
      with_work_directory ? lock_the_run(work, typed, held, refusal, layout) : "";
  std::string shown_work = work;
  work.clear();
  if (!unlocked.empty()) return refused_run(unlocked, false, refused, &target_dir, &held);
  // From here the work files are this run's own.
  if (with_work_directory && arguments.size() == 1) {
    std::string cause =
        start_the_run(held, target_dir, shown_work, absolute(arguments[0], cwd), check);
    if (!cause.empty()) return refused_run(cause, true, refused, &target_dir, &held);
  }
  use_host_terminal(quiet);
  emu::outcome out = emu::run();
  return after_the_run(out, layout.temp, shown_work, with_work_directory, &held, &target_dir,
                       refused);
}

}  // namespace

int run_from_host(const std::vector<std::string>& arguments, bool with_work_directory,
                  std::string* work_directory, bool quiet, const target_check& check,
                  std::string* refused) {
  std::string cwd = working_directory();
  std::string typed;
  host_layout layout;
  std::string why;
  // The drives are laid out just before the run, from the directories as
  // they are now.  The machine is reset first, and the names shown before
  // (by earlier runs) stay shown, as do those the layout shows: the
  // tail's names lead to the entries they were given for, with no listing
  // more.
  emu::reset_keeping_names();
  forget_work_refusal();
  std::string work = temp_directory(cwd, &typed);
  if (!lay_out(cwd, arguments, work, typed, &layout, &why)) {
    write_all(2, "korvelt: " + why + "\n");
    return 1;
  }
  return run_laid_out(arguments, layout, work, typed, with_work_directory, work_directory, quiet,
                      check, refused);
}

int run_from_host(const file_layout& file, std::string* work_directory, bool quiet,
                  const target_check& check, std::string* refused) {
  // The names the layout showed stay shown: the tail's names lead to the
  // entries they were given for, with no listing more.
  emu::reset_keeping_names();
  forget_work_refusal();
  return run_laid_out({file.file}, file.drives, file.temp, file.temp_typed, true, work_directory,
                      quiet, check, refused);
}

bool lay_out_file(const std::string& host_argument, file_layout* out, std::string* why) {
  *out = file_layout();
  out->file = host_argument;
  out->cwd = working_directory();
  out->temp = temp_directory(out->cwd, &out->temp_typed);
  // The names it shows stay shown, for the run that follows.
  emu::reset_keeping_names();
  return lay_out(out->cwd, {host_argument}, out->temp, out->temp_typed, &out->drives, why);
}

bool dos_argument(const std::string& host_argument, std::string* dos, std::string* why) {
  file_layout file;
  bool ok = lay_out_file(host_argument, &file, why);
  if (ok) *dos = file.drives.tail[0];
  return ok;
}

}  // namespace front

namespace front {

void keep_originals(const std::string& suffix) { g_backup_suffix = suffix; }

std::string host_file_reached(const file_layout& file) {
  emu::reset_keeping_names();
  apply_layout(file.drives);
  const std::string& tail = file.drives.tail[0];
  size_t end = tail.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : emu::host_path_of(tail.substr(0, end + 1));
}

}  // namespace front
