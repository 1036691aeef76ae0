// The korvelt program's own start-up on the Linux host: the machine set up
// from the host's working directory, environment and arguments, the work
// directory (TEMP, or a private one), and the lock that keeps runs sharing
// a work directory one after the other.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/emu/emu.h"
#include "platform/emu/keyboard.h"
#include "platform/emu/locks.h"
#include "platform/emu/names.h"
#include "platform/emu/safe_copy.h"
#include "platform/emu/terminal.h"

namespace emu {

namespace {

enum : size_t { environment_limit = 0x8000 };

}  // namespace

bool private_directory(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) == 0)
    detail::entry_changed(dir);
  else if (errno != EEXIST)
    return false;
  struct stat st;
  // Only a real directory of ours that nobody else may enter will do.
  return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 077) == 0;
}

// The work directory when the host names none; "" when no safe one exists.
std::string private_work_directory() {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') {
    std::string dir = std::string(runtime) + "/korvelt";
    if (private_directory(dir)) return dir;
  }
  std::string dir = "/tmp/korvelt-" + std::to_string(geteuid());
  return private_directory(dir) ? dir : std::string();
}

namespace {

std::string working_directory() {
  std::vector<char> buffer(4096);
  while (!getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE) return "/";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

std::string absolute(const std::string& path, const std::string& cwd) {
  if (!path.empty() && path[0] == '/') return path;
  return cwd == "/" ? "/" + path : cwd + "/" + path;
}

bool named(const char* entry, const char* name) {
  size_t n = strlen(name);
  return strncmp(entry, name, n) == 0 && entry[n] == '=';
}

// The DOS environment from the host's: every entry as it is, TEMP in DOS
// form, COMSPEC and TEMP supplied when the host has none.  An empty TEMP
// counts as none: it would put the work files in the host's root.  *work
// gets the host directory that TEMP names.  Without make_work no private
// work directory is made: TEMP is then given only when the host sets it.
std::vector<std::string> dos_environment(const std::string& cwd, std::string* work,
                                         bool make_work) {
  std::vector<std::string> entries;
  size_t used = 1;  // the empty entry that ends the block
  bool has_comspec = false, has_temp = false;
  for (char** e = environ; e && *e; ++e) {
    if (named(*e, "COMSPEC")) has_comspec = true;
    if (named(*e, "TEMP") && (*e)[5] != '\0') has_temp = true;
  }
  std::string temp_entry;
  const char* host_temp = getenv("TEMP");
  std::string host = has_temp    ? absolute(host_temp, cwd)
                     : make_work ? private_work_directory()
                                 : std::string();
  if (!host.empty()) {
    // A path no drive can show in DOS form is given as the host has it,
    // and fails as a DOS path would.
    std::string dos = dos_path_of(host);
    temp_entry = "TEMP=" + (dos.empty() ? std::string(has_temp ? host_temp : "") : dos);
    *work = host;
  }
  if (!has_comspec) {
    entries.push_back("COMSPEC=Z:\\COMMAND.COM");
    used += entries.back().size() + 1;
  }
  if (!temp_entry.empty()) used += temp_entry.size() + 1;  // kept whatever else is lost
  for (char** e = environ; e && *e; ++e) {
    if (!**e) continue;
    if (named(*e, "TEMP")) {
      if (has_temp) entries.push_back(temp_entry);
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

}  // namespace

int run_from_host(const std::vector<std::string>& arguments, bool with_work_directory,
                  std::string* work_directory) {
  reset();
  std::string cwd = working_directory();
  set_drive('C', "/");
  set_current_drive('C');
  set_current_directory('C', cwd);
  set_arguments(arguments);
  std::string work;
  std::vector<std::string> environment = dos_environment(cwd, &work, with_work_directory);
  set_environment(environment);
  if (work_directory) {
    // Where the program's TEMP leads, however the host spelled it.
    *work_directory = work;
    for (const std::string& e : environment)
      if (e.size() > 5 && e.compare(0, 5, "TEMP=") == 0) {
        std::string host = host_path_of(e.substr(5));
        if (!host.empty()) *work_directory = host;
      }
  }
  environment.clear();
  use_host_standard_handles();
  if (isatty(1)) detail::view_enable(1);
  if (isatty(0)) detail::keyboard_enable(0);
  // Work files have fixed names: runs that share the directory go one
  // after the other, as do runs on one file.
  detail::install_signal_exit();
  if (with_work_directory) detail::lock_for_run(work, arguments);
  work.clear();
  outcome out = run();
  detail::release_run_locks();
  detail::terminal_finish();
  return out.return_code < 0 ? 0 : out.return_code;
}

}  // namespace emu
