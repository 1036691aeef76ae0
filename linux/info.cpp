// -i: what each file holds and what korvelt would do with it, one line a
// file, the file left as it is.
#include "linux/info.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "linux/dos_text.h"
#include "linux/front_end.h"
#include "linux/host_start.h"

namespace front {

namespace {

std::string count(uint64_t n, const char* what) { return std::to_string(n) + " " + what; }

std::string bytes_after(const text_survey& t) {
  if (t.after_eof == 0) return "the last byte";
  std::string n = t.after_eof == 1 ? "1 byte" : std::to_string(t.after_eof) + " bytes";
  return "then " + n + (t.only_padding ? ", all byte 26" : ", not all byte 26");
}

// Why korvelt would not convert a file that the guard lets through, or "".
std::string refusal_beyond_guard(const std::string& file) {
  if (file == standard_stream) return std::string();
  std::string dos;
  std::string why;
  if (!dos_argument(file, &dos, &why)) return why;
  // DOS opens its target for reading and writing, and takes a file its
  // owner may not write for a read-only one, whoever runs it.
  struct stat st;
  if (stat(file.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR))
    return "it is read-only (DOS converts no read-only file)";
  if (access(file.c_str(), W_OK) != 0)
    return errno == EROFS ? "it is on a read-only file system" : strerror(errno);
  return std::string();
}

}  // namespace

std::string survey_line(const std::string& name, const text_survey& t, const std::string& beyond) {
  std::string line = name + ": " + count(t.crlf, "CR LF") + ", " + count(t.lone_lf, "LF alone") +
                     ", " + count(t.lone_cr, "CR alone") + "; ";
  line += t.has_eof ? "byte 26 at offset " + std::to_string(t.eof_at) + " (" + bytes_after(t) + ")"
                    : "no byte 26";
  line += "; " + (t.nul ? count(t.nul, t.nul == 1 ? "NUL byte" : "NUL bytes") : "no NUL byte");
  line += "; " + (t.mark ? std::string("a ") + t.mark + " byte-order mark" : "no byte-order mark");
  if (!t.verdict.dos_text)
    line += ": not DOS text, left as it is: " + t.verdict.reason + " at offset " +
            std::to_string(t.verdict.offset) + "; -f converts it all the same";
  else if (!beyond.empty())
    line += ": DOS text, but not converted: " + beyond;
  else
    line += ": DOS text, korvelt converts it";
  return line + "\n";
}

int report_files(const std::vector<job>& jobs, const say& out, const say& err) {
  bool all_read = true;
  for (const job& j : jobs) {
    const std::string& file = j.file;
    int fd = file == standard_stream
                 ? 0
                 : open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat st;
    int error = fd < 0 ? errno : 0;
    if (fd >= 0 && file != standard_stream && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)))
      error = EINVAL;
    text_survey t;
    if (error == 0) {
      if (fd > 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      error = survey_text(fd, &t);
    }
    if (fd > 0) close(fd);
    if (error != 0) {
      err("korvelt: " + shown(file) + ": cannot be read: " +
          (error == EINVAL ? "it is not a regular file" : strerror(error)) + "\n");
      all_read = false;
      continue;
    }
    out(survey_line(shown(file), t, t.verdict.dos_text ? refusal_beyond_guard(file) : ""));
  }
  return all_read ? 0 : 1;
}

}  // namespace front
