// The korvelt program's front end.  The DOS program reads one file name
// from its command tail and knows no option but "/?"; a Linux user names
// several files, asks --help or --version, and reads the exit status.
#include "platform/linux/front_end.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/linux/host.h"
#include "platform/linux/host_start.h"

#ifndef KORVELT_VERSION
#error "the build gives KORVELT_VERSION"
#endif

namespace front {

bool asks_for_usage(const std::string& argument) {
  if (argument.find("/?") != std::string::npos) return true;
  // The tail is read from its first non-blank byte up to a CR (or NUL).
  size_t first = argument.find_first_not_of(' ');
  return first == std::string::npos || argument[first] == '\r';
}

namespace {

command_line only(road chosen, const std::string& refused_option = std::string()) {
  command_line line;
  line.chosen = chosen;
  line.refused_option = refused_option;
  return line;
}

}  // namespace

command_line read_command_line(const std::vector<std::string>& arguments,
                               const std::function<bool(const std::string&)>& exists) {
  // The DOS program's own help request wins wherever it stands.
  for (const std::string& a : arguments)
    if (a.find("/?") != std::string::npos) return only(road::usage);
  command_line line;
  bool options = true;
  for (const std::string& a : arguments) {
    if (options && a == "--") {
      options = false;
    } else if (options && (a == "--help" || a == "-h")) {
      return only(road::usage);
    } else if (options && a == "--version") {
      return only(road::version);
    } else if (options && !a.empty() && a[0] == '-' && !exists(a)) {
      return only(road::refuse, a);
    } else {
      line.files.push_back(a);
    }
  }
  bool usage = line.files.empty();
  for (const std::string& f : line.files) usage = usage || asks_for_usage(f);
  return usage ? only(road::usage) : line;
}

namespace {

void escape(std::string* out, uint8_t byte) {
  static const char digits[] = "0123456789abcdef";
  out->append("\\x");
  out->push_back(digits[byte >> 4]);
  out->push_back(digits[byte & 15]);
}

// The length of the well-formed UTF-8 sequence at s[i] that is no control
// character, or 0.
size_t printable_sequence(const std::string& s, size_t i) {
  uint8_t b = uint8_t(s[i]);
  if (b >= 0x20 && b < 0x7F) return 1;
  size_t n = b >= 0xC2 && b <= 0xDF   ? 2
             : b >= 0xE0 && b <= 0xEF ? 3
             : b >= 0xF0 && b <= 0xF4 ? 4
                                      : 0;
  if (n == 0 || i + n > s.size()) return 0;
  uint32_t cp = b & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    uint8_t c = uint8_t(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (c & 0x3F);
  }
  static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  if (cp >= 0x80 && cp <= 0x9F) return 0;  // C1 controls
  return n;
}

}  // namespace

std::string shown(const std::string& path) {
  std::string out;
  for (size_t i = 0; i < path.size();) {
    if (path[i] == '\\') {
      out.append("\\\\");
      ++i;
      continue;
    }
    size_t n = printable_sequence(path, i);
    if (n == 0) {
      escape(&out, uint8_t(path[i]));
      ++i;
    } else {
      out.append(path, i, n);
      i += n;
    }
  }
  return out;
}

int convert_files(const std::vector<std::string>& files, const std::string& cwd, const run_one& run,
                  const say& err) {
  // Every file is checked before the first run; each run then makes its
  // DOS name afresh, from the directories as they are just before it.
  for (const std::string& f : files) {
    std::string dos, why;
    if (!dos_argument(f, &dos, &why)) {
      err("korvelt: " + shown(f) + ": " + why + "\n");
      return refused;
    }
  }
  std::vector<bool> converted;
  for (size_t i = 0; i < files.size(); ++i) {
    run_result r = run(files[i]);
    converted.push_back(r.return_code == 0);
    if (r.return_code == 0 && !r.copy_left.empty())
      err("korvelt: " + shown(absolute(files[i], cwd)) + ": converted, but " + shown(r.copy_left) +
          " could not be removed: " + r.copy_cause + "\n");
    if (r.return_code == 0) continue;
    std::string where = r.work_directory.empty() ? "no work directory"
                                                 : "work directory " + shown(r.work_directory);
    err("korvelt: " + shown(absolute(files[i], cwd)) + ": not converted; " + where + "\n");
  }
  bool all = true;
  for (bool c : converted) all = all && c;
  if (files.size() > 1)
    for (size_t i = 0; i < files.size(); ++i)
      err("korvelt: " + shown(files[i]) + ": " + (converted[i] ? "converted" : "not converted") +
          "\n");
  return all ? all_converted : not_all_converted;
}

namespace {

bool there(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A closed standard handle would be the number of the next file opened,
// and what korvelt writes there would go into that file.
void open_standard_handles() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null_fd > fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
}

}  // namespace

int korvelt_main(int argc, char** argv) {
  open_standard_handles();
  // Output that a closed pipe cannot take is lost, as DOS loses it.
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> arguments(argv + 1, argv + argc);
  command_line line = read_command_line(arguments, there);
  say err = [](const std::string& text) { write_all(2, text); };
  switch (line.chosen) {
    case road::refuse:
      err("korvelt: " + shown(line.refused_option) +
          ": no such option, and no file of that name (put -- before a file name that starts "
          "with -)\n");
      return refused;
    case road::version: {
      std::string text = std::string("korvelt ") + KORVELT_VERSION + "\n";
      ssize_t n = write(1, text.data(), text.size());
      return n == ssize_t(text.size()) ? 0 : 1;
    }
    case road::usage:
      // Decided here, before a work directory is made or a lock taken.
      return run_from_host({}, false, nullptr) == 0 ? 0 : 1;
    case road::convert:
      break;
  }
  run_one run = [](const std::string& file) {
    run_result r;
    r.return_code = run_from_host({file}, true, &r.work_directory);
    r.copy_left = work_copy_left(&r.copy_cause);
    return r;
  };
  return convert_files(line.files, working_directory(), run, err);
}

}  // namespace front
