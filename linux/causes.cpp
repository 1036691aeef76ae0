// Causes of a run that did not convert.  The emulated DOS keeps the last
// failed call of the program and of its interpreter; the run's own checks
// fail only after a script's COPY did, so a failed COPY is the cause of
// whatever the program met after it.
#include "linux/causes.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "linux/front_end.h"
#include "linux/host.h"
#include "linux/work_files.h"
#include "tool/scripts.h"

namespace front {

namespace {

// The directory of a host path, "." for a bare name.
std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// Whether a host path names the run's target: the same file, or for one
// that does not exist, the same name (DOS ignores case) in the same
// directory.
bool is_target(const std::string& host, const std::string& target) {
  if (host.empty() || target.empty()) return false;
  // A link that leads nowhere is no entry stat finds, but its own name.
  if (host == target || same_entry(host, target)) return true;
  struct stat st;
  if (lstat(target.c_str(), &st) == 0) return false;
  return same_entry(directory_of(host), directory_of(target)) &&
         upper(base_of(host)) == upper(base_of(target));
}

bool no_room(const emu::failed_call& c) {
  return c.short_write || c.host_errno == ENOSPC || c.host_errno == EDQUOT || c.host_errno == EFBIG;
}

const char* what_it_did(uint8_t ah) {
  switch (ah) {
    case 0x3C:
      return "create";
    case 0x3D:
      return "open";
    case 0x3E:
      return "close";
    case 0x3F:
      return "read";
    case 0x40:
      return "write";
    case 0x41:
      return "delete";
    case 0x4E:
    case 0x4F:
      return "find";
    case 0x4B:
      return "run";
    default:
      return "use";
  }
}

// What a host file is, when it is no regular file.
std::string kind_of(const std::string& host) {
  struct stat st;
  if (host.empty() || stat(host.c_str(), &st) != 0) return "it is not a disk file";
  if (S_ISDIR(st.st_mode)) return "it is a directory";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "it is a device";
  if (S_ISFIFO(st.st_mode)) return "it is a named pipe";
  if (S_ISSOCK(st.st_mode)) return "it is a socket";
  return "it is a kernel file, not a disk file";
}

// DOS's own errors in words, for a call that failed with no host error
// under it.
std::string dos_words(dos_error error) {
  static const struct {
    dos_error code;
    const char* words;
  } table[] = {
      {dos_error::invalid_function, "DOS cannot do that"},
      {dos_error::file_not_found, "no such file"},
      {dos_error::path_not_found, "no such directory"},
      {dos_error::too_many_open_files, "too many open files"},
      {dos_error::access_denied, "permission denied"},
      {dos_error::invalid_handle, "the file was closed meanwhile"},
      {dos_error::arena_trashed, "DOS's memory is damaged"},
      {dos_error::not_enough_memory, "not enough memory"},
      {dos_error::invalid_block, "DOS's memory is damaged"},
      {dos_error::bad_environment, "the environment is damaged"},
      {dos_error::bad_format, "it is not a program DOS can run"},
      {dos_error::invalid_access, "DOS cannot open it so"},
      {dos_error::invalid_data, "its data is not what DOS expects"},
      {dos_error::invalid_drive, "no such drive"},
      {dos_error::current_directory, "it is the current directory"},
      {dos_error::not_same_device, "it is on another drive"},
      {dos_error::no_more_files, "no such file"},
      {dos_error::write_protected, "the disk is write-protected"},
      {dos_error::unknown_unit, "the drive is unknown"},
      {dos_error::drive_not_ready, "the drive is not ready"},
      {dos_error::unknown_command, "the drive does not know the command"},
      {dos_error::data_error, "a data error on the disk"},
      {dos_error::bad_request_length, "the drive was handed a bad request"},
      {dos_error::seek_error, "the disk cannot be found there"},
      {dos_error::unknown_media, "the disk has an unknown format"},
      {dos_error::sector_not_found, "a sector cannot be found"},
      {dos_error::out_of_paper, "the printer is out of paper"},
      {dos_error::write_fault, "input/output error writing it"},
      {dos_error::read_fault, "input/output error reading it"},
      {dos_error::general_failure, "the device failed"},
      {dos_error::sharing_violation, "another program has it open"},
      {dos_error::lock_violation, "another program has locked it"},
      {dos_error::wrong_disk, "the wrong disk is in the drive"},
      {dos_error::sharing_buffer_exceeded, "too many files are shared"},
      {dos_error::file_exists, "it is there already"},
      {dos_error::cannot_make, "no room for another entry in its directory"},
      {dos_error::fail_on_int24, "a disk error that DOS gave up on"},
  };
  for (const auto& e : table)
    if (e.code == error) return e.words;
  return "DOS refused it (error " + std::to_string(unsigned(error)) + ")";
}

// The work directory as the host spells it: the path itself once it
// exists; else TEMP as typed, from the working directory when relative.
std::string temp_as_spelled(const run_facts& f) {
  struct stat st;
  if (!f.work_directory.empty() && stat(f.work_directory.c_str(), &st) == 0)
    return f.work_directory;
  const std::string& t = f.temp_typed;
  if (t.empty()) return f.work_directory;
  bool dos_form = t.size() >= 2 && t[1] == ':';
  if (t[0] == '/' || dos_form) return t;
  return (f.cwd == "/" ? "/" : f.cwd + "/") + t;
}

std::string temp_named(const run_facts& f) {
  // A TMPDIR refused is named as the user set it, not by the directory on
  // its way that made it unsafe.
  if (f.temp_typed.empty() && !f.tmpdir_typed.empty() && f.refusal.refused())
    return "TMPDIR (" + f.tmpdir_typed + ")";
  return (f.temp_typed.empty() ? "the work directory (" : "TEMP (") + temp_as_spelled(f) + ")";
}

// The work directory's own state, when a call in it failed for it.
std::string temp_state(const run_facts& f, const emu::failed_call& c) {
  struct stat st;
  std::string dir = f.work_directory;
  int e = c.host_errno;
  if (dir.empty() || stat(dir.c_str(), &st) != 0) {
    if (e == 0 && !dir.empty()) e = errno;
    return temp_named(f) + (e == ENOTDIR ? " is not a directory" : " does not exist");
  }
  if (!S_ISDIR(st.st_mode)) return temp_named(f) + " is not a directory";
  return "";
}

// The last part of a DOS name.
std::string dos_base(const std::string& name) {
  size_t sep = name.find_last_of("\\/:");
  return upper(sep == std::string::npos ? name : name.substr(sep + 1));
}

bool is_work_file_name(const std::string& name) {
  std::string base = dos_base(name);
  return std::any_of(std::begin(work_file_names), std::end(work_file_names),
                     [&](const char* work_file) { return base == work_file; });
}

bool in_work_directory(const run_facts& f, const emu::failed_call& c) {
  if (f.work_directory.empty()) return false;
  // Its directory could not be reached: a work file by its name, unless
  // the target has that name too.
  if (c.host.empty())
    return c.error == dos_error::path_not_found && is_work_file_name(c.name) &&
           !is_work_file_name(f.tail);
  return same_entry(directory_of(c.host), f.work_directory) ||
         directory_of(c.host) == f.work_directory;
}

std::string work_file_of(const std::string& host) {
  std::string name = upper(base_of(host));
  if (name == backup_name.text) return "the backup";
  if (name == converted_name.text) return "the converted file";
  if (name == script_name.text) return "the step script";
  return "a work file";
}

}  // namespace

std::string words_for(const emu::failed_call& c) {
  std::string where = c.host.empty() ? std::string() : directory_of(c.host);
  if (no_room(c)) return where.empty() ? "no room on the disk" : "no room in " + where;
  switch (c.why) {
    case emu::refusal::read_only:
      return "it is read-only";
    case emu::refusal::directory:
      return "it is a directory";
    case emu::refusal::not_a_disk_file:
      return kind_of(c.host);
    case emu::refusal::too_large:
      return "it is larger than DOS's 4 GiB";
    case emu::refusal::others_file:
      return "it belongs to another user";
    case emu::refusal::unsafe_work_directory:
      return "the work directory is unsafe";
    case emu::refusal::run_target:
      return "it is the file being converted";
    case emu::refusal::unreserved_holes:
      return "it has holes that its file system cannot reserve blocks for";
    case emu::refusal::several_links:
      return "it has more than one link";
    case emu::refusal::symbolic_link:
      return "it is a symbolic link";
    case emu::refusal::none:
      break;
  }
  if (c.host_errno) return host_words(c.host_errno);
  return dos_words(c.error);
}

std::string host_words(int error) {
  std::string words = strerror(error);
  if (!words.empty() && words[0] >= 'A' && words[0] <= 'Z') words[0] = char(words[0] - 'A' + 'a');
  return words;
}

namespace {
work_refusal g_refusal;
std::string g_tail, g_temp_dos, g_reached;
}  // namespace

void note_work_refusal(const work_refusal& why) { g_refusal = why; }
void forget_work_refusal() {
  g_refusal = work_refusal();
  g_tail.clear();
  g_temp_dos.clear();
  g_reached.clear();
}

void note_run_names(const std::string& tail, const std::string& temp_dos,
                    const std::string& reached) {
  g_tail = tail;
  g_temp_dos = temp_dos;
  g_reached = reached;
}

run_facts facts_of_last_run(const std::string& target, const std::string& work_directory) {
  run_facts f;
  f.target = target;
  f.raised = failure(emu::failure_raised());
  f.tail = g_tail;
  f.temp_dos = g_temp_dos;
  f.reached = g_reached;
  const char* comspec = getenv("COMSPEC");
  f.comspec = comspec ? comspec : "Z:\\COMMAND.COM";
  const char* temp = host_temp();
  f.temp_typed = temp ? temp : "";
  const char* tmpdir = host_tmpdir();
  f.tmpdir_typed = tmpdir ? tmpdir : "";
  f.cwd = working_directory();
  f.work_directory = work_directory;
  f.refusal = g_refusal;
  f.program = emu::last_failed_call(emu::caller::program);
  f.interpreter = emu::last_failed_call(emu::caller::interpreter);
  return f;
}

namespace {

// Why the directory TEMP names was refused; "" when it was not.
std::string refusal_cause(const run_facts& f) {
  // The directory TEMP names, or one on its way.
  if (f.refusal.cause == unsafe_cause::missing) return temp_named(f) + " does not exist";
  if (f.refusal.cause == unsafe_cause::not_directory) {
    if (f.refusal.directory == f.work_directory) return temp_named(f) + " is not a directory";
    return temp_named(f) + " does not exist: " + f.refusal.directory + " is not a directory";
  }
  if (f.refusal.refused()) return temp_named(f) + " is unsafe: " + refusal_reason(f.refusal);
  return std::string();
}

// Why the program's name rules refused the target's name (failure 64
// with no call failed): the bytes the scripts cannot hold, the length of
// their lines, or DOS's own rules.
std::string name_refused(const run_facts& f) {
  std::string name = emu::upper_name(f.tail);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  for (char ch : name) {
    auto b = static_cast<unsigned char>(ch);
    if (b <= ' ' || ch == '<' || ch == '>' || ch == '|')
      return "its DOS name holds a blank, a control byte or a redirection (" + shown(name) +
             "), which the scripts' lines cannot hold";
  }
  size_t batch = name.size() + size_t(std::count(name.begin(), name.end(), '%'));
  size_t temp = f.temp_dos.size() + size_t(std::count(f.temp_dos.begin(), f.temp_dos.end(), '%'));
  if (longest_script_line(uint32_t(batch), uint32_t(temp)) > script_line_max)
    return "its DOS name (" + shown(name) + ") and TEMP make the scripts' lines longer than the " +
           std::to_string(unsigned(script_line_max)) + " bytes DOS reads of one";
  return "DOS's name rules refuse its name (" + shown(name) + ")";
}

// The interpreter could not be started (4Bh failed).
std::string interpreter_cause(const run_facts& f, const emu::failed_call& c) {
  std::string named = "COMSPEC (" + f.comspec + ")";
  if (c.error == dos_error::file_not_found || c.error == dos_error::path_not_found)
    return named + " does not exist";
  if (c.error == dos_error::bad_format) return named + " is not a program DOS can run";
  if (c.error == dos_error::not_enough_memory) return "not enough memory to start " + named;
  return named + " cannot be started: " + words_for(c);
}

// The drive a DOS name names, for a drive DOS does not have.
std::string drive_named(const run_facts& f, const emu::failed_call& c) {
  for (const std::string* name : {&f.tail, &c.name})
    if (name->size() >= 2 && (*name)[1] == ':') return upper(name->substr(0, 2));
  return "its drive";
}

// The DOS name's host file, as the run reached it, else as typed.
const std::string& target_of(const run_facts& f) {
  return f.reached.empty() ? f.target : f.reached;
}

// A run with no failed call: the target is no file to convert, or the
// program's own checks refused it, which its failure says.
std::string cause_without_call(const run_facts& f) {
  struct stat st;
  const std::string& target = target_of(f);
  const bool work_file = !f.work_directory.empty() && lstat(target.c_str(), &st) == 0 &&
                         same_entry(parent_of(target), f.work_directory) &&
                         work_file_of(target) != "a work file";
  if (work_file)
    return "it is " + work_file_of(target) + " of korvelt's own runs in " + temp_named(f);
  if (f.raised == failure::bad_file_name) return name_refused(f);
  if (lstat(target.c_str(), &st) != 0) return "no such file";
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return kind_of(target);
  if (f.raised == failure::path_file_access_error)
    return "it is hidden or a system file, which DOS's COPY does not see";
  return "the DOS program gave up on it (its failure screen is on the console)";
}

// A failed call on a work file.
std::string work_file_cause(const run_facts& f, const emu::failed_call& c) {
  std::string state = temp_state(f, c);
  if (!state.empty()) return state;
  std::string file = work_file_of(c.host);
  if (no_room(c)) return "no room for " + file + " in " + f.work_directory;
  return "could not " + std::string(what_it_did(c.ah)) + " " + file + " in " + temp_named(f) +
         ": " + words_for(c);
}

// A failed call on the target.
std::string target_cause(const run_facts& f, const emu::failed_call& c) {
  if (c.why == emu::refusal::unreserved_holes)
    return "it has holes, and its file system cannot reserve the blocks to fill them: written in "
           "place, a full disk could leave it half converted, so it was left as it was";
  if (no_room(c)) return "no room for the converted file beside it in " + directory_of(c.host);
  if (c.error == dos_error::file_not_found || c.error == dos_error::no_more_files) {
    struct stat st;
    if (lstat(f.target.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return stat(f.target.c_str(), &st) != 0 && errno == ELOOP
                 ? "it is a link that leads round in a loop"
                 : "it is a link to a file that does not exist";
    return "no such file";
  }
  if (c.why == emu::refusal::read_only) return "the file is read-only";
  if (c.why == emu::refusal::none && c.host_errno == EROFS)
    return "it is on a read-only file system";
  return words_for(c);
}

}  // namespace

std::string unlocked_work_directory(const std::string& work_directory, const std::string& reason) {
  return temp_named(facts_of_last_run(std::string(), work_directory)) +
         " cannot be locked: " + reason;
}

namespace {

// The call that tells why: a script's failed COPY is what the program's
// check then met, and its DEL failing is no reason for a run to fail.
const emu::failed_call& telling_call(const run_facts& f) {
  return f.interpreter.ah && f.interpreter.ah != 0x41 ? f.interpreter : f.program;
}

// The causes, in the order they are asked: the first that applies words
// the run.
struct cause_rule {
  bool (*applies)(const run_facts& f, const emu::failed_call& c);
  std::string (*words)(const run_facts& f, const emu::failed_call& c);
};

const cause_rule cause_rules[] = {
    // The start-up refused the work directory.
    {[](const run_facts& f, const emu::failed_call&) { return f.refusal.refused(); },
     [](const run_facts& f, const emu::failed_call&) { return refusal_cause(f); }},
    // A run that did not convert leaves the target as it was, so whatever
    // it then met, the program refused to write over the other's bytes.
    {[](const run_facts& f, const emu::failed_call&) { return f.changed_meanwhile; },
     [](const run_facts&, const emu::failed_call&) {
       return std::string(
           "it changed while it was converted (another program wrote to it); it is left as "
           "that program made it");
     }},
    // No call failed (the start-up's probe of its memory, 4Ah, fails on
    // purpose): the program's own checks, by the failure it raised.
    {[](const run_facts&, const emu::failed_call& c) { return !c.ah || c.ah == 0x4A; },
     [](const run_facts& f, const emu::failed_call&) { return cause_without_call(f); }},
    {[](const run_facts&, const emu::failed_call& c) { return c.ah == 0x4B; }, interpreter_cause},
    {[](const run_facts&, const emu::failed_call& c) {
       return c.error == dos_error::invalid_drive;
     },
     [](const run_facts& f, const emu::failed_call& c) {
       return "DOS has no drive " + drive_named(f, c);
     }},
    {in_work_directory, work_file_cause},
    {[](const run_facts& f, const emu::failed_call& c) { return is_target(c.host, target_of(f)); },
     target_cause},
    {[](const run_facts&, const emu::failed_call& c) {
       return c.host.empty() && c.error == dos_error::path_not_found;
     },
     [](const run_facts& f, const emu::failed_call&) {
       return "its directory (" + shown(parent_of(f.target)) + ") does not exist";
     }},
    {[](const run_facts&, const emu::failed_call&) { return true; },
     [](const run_facts&, const emu::failed_call& c) {
       return "could not " + std::string(what_it_did(c.ah)) + " " +
              (c.host.empty() ? c.name : c.host) + ": " + words_for(c);
     }},
};

}  // namespace

std::string cause_of(const run_facts& f) {
  const emu::failed_call& c = telling_call(f);
  for (const cause_rule& rule : cause_rules)
    if (rule.applies(f, c)) return rule.words(f, c);
  return std::string();
}

}  // namespace front
