// The korvelt program's front end.  The DOS program reads one file name
// from its command tail and knows no option but "/?"; a Linux user names
// several files, gives options, and reads the exit status and the cause
// of each file not converted.
#include "linux/front_end.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "linux/causes.h"
#include "linux/dos_text.h"
#include "linux/filter.h"
#include "linux/guard_alongside.h"
#include "linux/host.h"
#include "linux/host_layout.h"
#include "linux/host_start.h"
#include "linux/info.h"
#include "linux/locks.h"
#include "linux/outfile.h"
#include "linux/recovery.h"
#include "linux/side_by_side.h"
#include "linux/signals.h"
#include "platform/emu/emu.h"

namespace front {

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

namespace {

// Whether the host has an entry by this name (a link to nothing counts).
bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string named(const std::string& path, const std::string& cwd) {
  // A name in DOS form is DOS's, not a host path to join to cwd.
  return shown(dos_form_path(path) ? path : absolute(path, cwd));
}

std::string not_dos_text(const text_verdict& verdict) {
  return "not DOS text: " + verdict.reason + " at offset " + std::to_string(verdict.offset) +
         "; -f converts it all the same";
}

namespace {

// Each job's file checked, and the drives and DOS name its run takes;
// false, said through err, at the first that cannot be converted.
bool file_layouts(const std::vector<job>& jobs, const say& err, std::vector<file_layout>* layouts) {
  for (const job& j : jobs) {
    file_layout laid_out;
    std::string why;
    if (j.file == standard_stream) {
      layouts->push_back(laid_out);  // a private copy's, laid out later
      continue;
    }
    if (!j.source.empty() && j.source != standard_stream && same_entry(j.source, j.file)) {
      err("korvelt: " + shown(j.file) + ": OUTFILE is INFILE (" + shown(j.source) +
          ") by another name; nothing written\n");
      return false;
    }
    if (!lay_out_file(j.file, &laid_out, &why)) {
      err("korvelt: " + shown(j.file) + ": " + why + "\n");
      return false;
    }
    layouts->push_back(laid_out);
  }
  return true;
}

// The file a symbolic link leads to, each link on the way the user's or
// root's (only they can point it elsewhere); "" with *why when it cannot
// be followed.  Any other path is itself.
std::string followed(const std::string& path, std::string* why) {
  std::string at = path;
  for (int links = 0; links <= 40; ++links) {
    struct stat st;
    if (lstat(at.c_str(), &st) != 0) {
      *why =
          links == 0 ? std::string("no such file") : "it is a link to a file that does not exist";
      return links == 0 ? at : std::string();
    }
    if (!S_ISLNK(st.st_mode)) return at;
    if (st.st_uid != 0 && st.st_uid != geteuid()) {
      *why = "it is a symbolic link owned by another user (" + shown(at) + ", uid " +
             std::to_string(st.st_uid) + ")";
      return std::string();
    }
    std::vector<char> to(PATH_MAX + 1);
    ssize_t n = readlink(at.c_str(), to.data(), PATH_MAX);
    if (n <= 0) {
      *why = "its link cannot be read";
      return std::string();
    }
    std::string next(to.data(), size_t(n));
    at = next[0] == '/' ? next : join(parent_of(at), next);
  }
  *why = "it is a link that leads round in a loop";
  return std::string();
}

bool is_link(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A link is followed only when asked, and then to the file it leads to
// (*j's file becomes that file); in place, the run itself refuses a link
// the DOS name laid out for it reaches.  "" or why the job is not
// converted.
std::string link_followed(const options& opts, const std::string& cwd, const file_layout& laid_out,
                          job* j) {
  const std::string at = !j->source.empty()  ? absolute(j->file, cwd)
                         : opts.follow_links ? host_file_reached(laid_out)
                                             : std::string();
  if (at.empty() || !is_link(at)) return std::string();
  if (!opts.follow_links) return "it is a symbolic link (-L converts the file it leads to)";
  std::string why;
  j->file = followed(at, &why);
  return j->file.empty() ? why : std::string();
}

// -k: the converted file gets the original's times back.
void keep_date(const std::string& file, const struct stat& before, const std::string& named,
               const say& err) {
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  if (utimensat(AT_FDCWD, file.c_str(), times, 0) != 0)
    err("korvelt: " + named + ": converted, but its date could not be kept: " + strerror(errno) +
        "\n");
}

// One job: its checks, its run and what follows it; whether the file was
// converted, each failure said through err.
bool convert_one(const job& typed, const file_layout& laid_out, const options& opts,
                 const std::string& cwd, const run_one& run, const say& err) {
  auto fail = [&](const std::string& path, const std::string& cause) {
    err("korvelt: " + named(path, cwd) + ": not converted: " + cause + "\n");
    return false;
  };
  job j = typed;
  std::string refusal = link_followed(opts, cwd, laid_out, &j);
  if (!refusal.empty()) return fail(typed.file, refusal);
  // -n's OUTFILE (the file a link leads to, with -L) is replaced whole.
  if (!j.source.empty()) return convert_new_file(j, typed.file, opts, cwd, run, err);
  // Reading a large file through takes a while before its run starts.
  note_untouched_file(absolute(j.file, cwd), named(j.file, cwd));
  struct stat before;
  bool dated = opts.keep_date && stat(j.file.c_str(), &before) == 0;
  // A name that the DOS program would read as its help request names
  // no host file: it has no DOS name of its own.
  const std::string tail = laid_out.drives.tail.empty() ? std::string() : laid_out.drives.tail[0];
  if (asks_for_usage(tail) && !exists(j.file)) return fail(typed.file, "no such file");
  // In place, the run checks the very file the DOS name reaches, on the
  // drives laid out for it (a link followed leads to another file).
  const bool same_file = j.file == laid_out.file && !laid_out.drives.tail.empty();
  run_result r = run(j.file, same_file ? &laid_out : nullptr, !opts.force);
  if (r.return_code != 0) {
    return fail(typed.file, r.cause.empty() ? "the DOS program ended with return code " +
                                                  std::to_string(r.return_code)
                                            : r.cause);
  }
  if (!r.unsure.empty()) {
    err("korvelt: " + named(typed.file, cwd) + ": converted, but " + r.unsure + "\n");
    return false;
  }
  if (!r.copy_left.empty())
    err("korvelt: " + named(typed.file, cwd) + ": converted, but " + shown(r.copy_left) +
        " could not be removed: " + r.copy_cause + "\n");
  if (dated) keep_date(j.file, before, named(typed.file, cwd), err);
  return true;
}

// The first error that writing standard output met, 0 for none.
int g_output_error = 0;

// The filter's copy converted in place, where nothing of the run is shown,
// then written to standard output (named `name` in the notes).
bool convert_to_output(const private_copy& copy, const options& inner, const std::string& cwd,
                       const run_one& unseen, const say& err, const std::string& name,
                       const std::function<bool(const std::string&, const std::string&)>& fail) {
  file_layout laid_out;
  std::string why;
  if (!lay_out_file(copy.path, &laid_out, &why)) return fail(name, why);
  if (!convert_one({copy.path, std::string()}, laid_out, inner, cwd, unseen, err)) return false;
  bool reading = false;
  int error = send_private_copy(copy, 1, &reading);
  if (error == 0) return true;
  if (reading) return fail(name, strerror(error));
  if (g_output_error == 0) g_output_error = error;
  return false;
}

// A job of the filter: standard input in, or standard output out, or
// both.  The input is copied into a private file, the guard judges that,
// and the DOS program converts it as any file; then its bytes go to
// standard output, or the file becomes -n's INFILE.  Notes name "-" for
// the standard streams, never the private file.
bool filter_one(const job& j, const file_layout& laid_out, const options& opts,
                const std::string& cwd, const run_one& run, const run_one& unseen, const say& err) {
  const bool to_output = j.file == standard_stream;
  const std::string input = to_output && !j.source.empty() ? j.source : standard_stream;
  const std::string input_name = input == standard_stream ? input : named(input, cwd);
  const std::string output_name = to_output ? j.file : named(j.file, cwd);
  auto fail = [&err](const std::string& name, const std::string& cause) {
    err("korvelt: " + name + ": not converted: " + cause + "\n");
    return false;
  };
  private_copy copy;
  std::string cause;
  bool input_failed = false;
  if (!make_private_copy(input, &copy, &cause, &input_failed))
    return fail(input_failed ? input_name : output_name, cause);
  text_verdict verdict;
  if (!opts.force && judge_file(copy.path, &verdict) && !verdict.dos_text) {
    remove_private_copy(&copy);
    return fail(input_name, not_dos_text(verdict));
  }
  const std::string copy_named = "korvelt: " + shown(copy.path) + ": ";
  say renamed = [&](const std::string& text) {
    if (text.rfind(copy_named, 0) == 0)
      err("korvelt: " + input_name + ": " + text.substr(copy_named.size()));
    else
      err(text);
  };
  // Judged already; a stream has no date to keep.
  options inner = opts;
  inner.force = true;
  inner.keep_date = inner.keep_date && !to_output && input != standard_stream;
  bool converted = to_output
                       ? convert_to_output(copy, inner, cwd, unseen, renamed, output_name, fail)
                       : convert_one({j.file, copy.path}, laid_out, inner, cwd, run, renamed);
  remove_private_copy(&copy);
  return converted;
}

bool stream_job(const job& j) { return j.file == standard_stream || j.source == standard_stream; }

// The summary of several files, those done so far (all, or those done
// says).
std::string summary(const std::vector<job>& jobs, const std::vector<bool>& converted,
                    const std::vector<bool>& done = std::vector<bool>()) {
  std::string text;
  for (size_t i = 0; i < converted.size(); ++i)
    if (done.empty() || done[i])
      text += "korvelt: " + shown(jobs[i].file) + ": " +
              (converted[i] ? "converted" : "not converted") + "\n";
  return text;
}

// What a job reads or writes, as its run will reach it: the file there
// by its device and inode, else by the path the DOS name reaches (which
// ignores case), else by its absolute path.
std::vector<std::string> files_of(const job& j, const file_layout& layout, const std::string& cwd) {
  std::vector<std::string> files;
  for (const std::string& name : {j.file, j.source}) {
    if (name.empty()) continue;
    struct stat st;
    std::string reached = stat(name.c_str(), &st) == 0 ? name
                          : name == j.file             ? host_file_reached(layout)
                                                       : std::string();
    if (!reached.empty() && stat(reached.c_str(), &st) == 0)
      files.push_back(std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
    else
      files.push_back(absolute(reached.empty() ? name : reached, cwd));
  }
  return files;
}

// The jobs each in a process of its own, as many at once as opts.at_once.
std::vector<bool> convert_side_by_side(const std::vector<job>& jobs,
                                       const std::vector<file_layout>& layouts, const options& opts,
                                       const std::string& cwd, const run_one& run, const say& err,
                                       bool summed) {
  std::vector<side_job> side;
  for (size_t i = 0; i < jobs.size(); ++i) {
    side_job s;
    s.run = [&jobs, &layouts, &opts, &cwd, &run, &err, i] {
      return convert_one(jobs[i], layouts[i], opts, cwd, run, err);
    };
    s.after = release_own_directory;
    s.name = shown(absolute(jobs[i].file, cwd));
    s.files = files_of(jobs[i], layouts[i], cwd);
    side.push_back(std::move(s));
  }
  return run_side_by_side(
      side, opts.at_once,
      [&jobs, summed](const std::vector<bool>& converted, const std::vector<bool>& done) {
        return summed ? summary(jobs, converted, done) : std::string();
      });
}

}  // namespace

int convert_files(const std::vector<job>& jobs, const options& opts, const std::string& cwd,
                  const run_one& run, const say& err, const run_one& unseen) {
  // Every file is checked before the first run, and its drives laid out
  // once: its run takes them.
  std::vector<file_layout> layouts;
  if (!file_layouts(jobs, err, &layouts)) return refused;
  const bool summed = jobs.size() > 1 && !opts.quiet;
  std::vector<bool> converted;
  if (opts.at_once > 1 && jobs.size() > 1)
    converted = convert_side_by_side(jobs, layouts, opts, cwd, run, err, summed);
  for (size_t i = converted.size(); i < jobs.size(); ++i) {
    converted.push_back(
        stream_job(jobs[i])
            ? filter_one(jobs[i], layouts[i], opts, cwd, run, unseen ? unseen : run, err)
            : convert_one(jobs[i], layouts[i], opts, cwd, run, err));
    // A signal from here on says what is done.
    if (summed) note_summary(summary(jobs, converted));
  }
  bool all = true;
  for (bool c : converted) all = all && c;
  if (summed) {
    note_summary(std::string());
    err(summary(jobs, converted));
  }
  return all ? all_converted : not_all_converted;
}

namespace {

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

// What the copy back itself saw decides the outcome where it wrote in
// place or could not be sure of the disk: true, with r's code and cause
// set, when it does.
bool told_by_the_copy(const in_place_result& in_place, const emu::target_copy& copy,
                      run_result* r) {
  if (!in_place.refusal.empty()) {
    r->return_code = 1;
    r->cause = in_place.refusal;
    return true;
  }
  if (in_place.seen) {
    r->return_code = 1;
    r->cause =
        "another program wrote to it while korvelt wrote it in place: it is left as it is "
        "now, and its original is in " +
        shown(in_place.original_copy);
    return true;
  }
  if (in_place.began && in_place.error) {
    std::string error = host_words(in_place.error);
    r->return_code = 1;
    r->cause = in_place.put_back
                   ? error + " while it was written in place; it is as it was"
                   : error +
                         " while it was written in place: it is part converted, and its "
                         "original is in " +
                         shown(in_place.original_copy) + " (the next run on it puts it back)";
    return true;
  }
  if (in_place.written && !in_place.backup_error.empty() && r->return_code == 0) {
    r->return_code = 1;
    r->unsure = "its original could not be kept beside it (" + in_place.backup_error +
                "); it is in " + shown(in_place.original_copy);
    return true;
  }
  if (copy.done && copy.sync_error && r->return_code == 0) {
    r->return_code = 1;
    r->unsure = "its new name could not be synced to disk (" + host_words(copy.sync_error) +
                "): a power cut could still undo it";
    return true;
  }
  return false;
}

// The copy back put the converted bytes in place, and the DOS program
// then failed only at removing a work file: the file is converted.
bool converted_but_a_work_file_stays(const run_facts& f, const emu::target_copy& copy,
                                     run_result* r) {
  const emu::failed_call& c = f.program;
  if (!copy.done || c.ah != 0x41 || c.host.empty()) return false;
  r->return_code = 0;
  r->copy_left = c.host;
  r->copy_cause = words_for(c);
  return true;
}

// From this size on, a thread to read the file beside the run pays.
constexpr off_t judged_beside_from = off_t(1) << 20;

// The check before a run in place: the file the DOS name reaches, which
// may not be the one the host name would (another case, blanks after
// it, a name cut to 8.3), is DOS text.  What DOS itself refuses (no such
// file, which the run keeps absent; a device, a bad name, a kernel file,
// which shows no size) is left to the program and its failure screen.
std::string judge_target(int fd, [[maybe_unused]] const std::string& host) {
  struct stat st;
  text_verdict verdict;
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size <= 0) return std::string();
  // A large file is read beside its run, where the run's work files will
  // all be its own: the read is then hidden behind its backup and pass.
  if (st.st_size >= judged_beside_from && work_directory_is_own() &&
      judge_alongside(fd, not_dos_text))
    return std::string();
  if (judge_descriptor(fd, &verdict) && !verdict.dos_text) return not_dos_text(verdict);
  return std::string();
}

}  // namespace

namespace {

// Writes to standard output; the first error is kept, for the end.
void to_output(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(1, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (g_output_error == 0) g_output_error = n < 0 ? errno : EIO;
      return;
    }
    done += size_t(n);
  }
}

// As GNU tools end: what standard output could not take is an error
// (exit status 1), told once, with its cause.
int checked_end(int status) {
  int error = g_output_error ? g_output_error : emu::host_output_error();
  // A file system may report a failed write only when the file is closed.
  if (error == 0 && close(1) != 0 && errno != EBADF) error = errno;
  if (error == 0) return status;
  write_all(2, std::string("korvelt: write error: ") + strerror(error) + "\n");
  return status == 0 ? 1 : status;
}

// --wait: a window that a desktop opened for korvelt stays until its
// user has read it.  Only a terminal can answer: a script or a pipe
// never waits.
void wait_for_a_key() {
  if (!isatty(0)) return;
  tcflush(0, TCIFLUSH);  // keys typed during the runs do not count
  write_all(2, "korvelt: done; press any key (or Enter) to close.");
  emu::read_terminal_key(0);
  write_all(2, "\n");
}

// How many jobs read standard input: it can be read only once.
int standard_input_readers(const std::vector<job>& jobs) {
  int readers = 0;
  for (const job& j : jobs)
    if ((j.file == standard_stream && j.source.empty()) || j.source == standard_stream) ++readers;
  return readers;
}

bool writes_output(const std::vector<job>& jobs) {
  for (const job& j : jobs)
    if (j.file == standard_stream) return true;
  return false;
}

// How many runs go at once.  Side by side only where no run shares
// another's work files (TEMP unset: each process has a directory of its
// own), no run reads or writes the standard streams as a filter, and
// nothing is shown on or read from a terminal, whose screen and keys are
// one at a time.
unsigned side_by_side(const command_line& line) {
  const char* temp = getenv("TEMP");
  if (line.jobs.size() < 2 || (temp && temp[0])) return 1;
  for (const job& j : line.jobs)
    if (j.file == standard_stream || j.source == standard_stream) return 1;
  if (!line.opts.quiet && (isatty(0) || isatty(1))) return 1;
  return runs_at_once(line.opts.jobs_at_once);
}

int chosen_road(const command_line& line, const say& err) {
  switch (line.chosen) {
    case action::refuse:
      err("korvelt: " + line.refused_text + "\n");
      if (line.try_help) err("Try 'korvelt --help' for more information.\n");
      return refused;
    case action::version:
    case action::help:
      to_output(line.chosen == action::help ? help_text() : version_text());
      return 0;
    case action::usage:
      // Quiet, not even the usage screen.  Decided here, before a work
      // directory is made or a lock taken.
      if (line.opts.quiet) return 0;
      return run_from_host({}, false, nullptr) == 0 ? 0 : 1;
    case action::info:
      return report_files(line.jobs, to_output, err);
    case action::convert:
      break;
  }
  return -1;
}

}  // namespace

int korvelt_main(int argc, char** argv) {
  open_standard_handles();
  // Output that a closed pipe cannot take is an error told at the end, not
  // a signal that would stop a conversion half way.
  signal(SIGPIPE, SIG_IGN);
  // Logs, mail and pipes get Unix line ends; a terminal, the screen.
  emu::set_unix_line_ends(true);
  std::vector<std::string> arguments(argv + 1, argv + argc);
  command_line line = read_command_line(arguments, exists, isatty(0) != 0);
  say err = [](const std::string& text) { write_all(2, text); };
  if (line.chosen == action::convert && standard_input_readers(line.jobs) > 1) {
    line.chosen = action::refuse;
    line.refused_text = "standard input (-) can be read only once";
  }
  int status = chosen_road(line, err);
  if (status >= 0) {
    if (line.opts.wait && line.chosen != action::refuse) wait_for_a_key();
    return checked_end(status);
  }
  // From the first -n copy on, a signal finds what the runs leave.
  install_signal_exit();
  set_lock_timeout(line.opts.lock_timeout);
  const std::string cwd = working_directory();
  // With converted text on standard output, no run's screen goes there.
  bool quiet = line.opts.quiet || writes_output(line.jobs);
  run_one run = [&cwd, &quiet](const std::string& file, const file_layout* laid_out, bool judge) {
    run_result r;
    std::string work;
    struct stat before;
    bool was = stat(file.c_str(), &before) == 0;
    std::string refused;
    const target_check check = judge ? judge_target : nullptr;
    r.return_code = laid_out ? run_from_host(*laid_out, &work, quiet, check, &refused)
                             : run_from_host({file}, true, &work, quiet, check, &refused);
    if (!refused.empty()) {
      r.cause = refused;
      return r;
    }
    r.copy_left = work_copy_left(&r.copy_cause);
    const in_place_result& in_place = last_in_place();
    const emu::target_copy& copy = emu::last_target_copy();
    if (told_by_the_copy(in_place, copy, &r)) return r;
    if (r.return_code != 0) {
      run_facts facts = facts_of_last_run(absolute(file, cwd), work);
      if (converted_but_a_work_file_stays(facts, copy, &r)) return r;
      struct stat now;
      // A change of the copy back's own is not another program's.
      facts.changed_meanwhile = was && !copy.done && !(copy.in_place && in_place.began) &&
                                stat(file.c_str(), &now) == 0 &&
                                (now.st_ino != before.st_ino || now.st_size != before.st_size ||
                                 now.st_mtim.tv_sec != before.st_mtim.tv_sec ||
                                 now.st_mtim.tv_nsec != before.st_mtim.tv_nsec);
      r.cause = cause_of(facts);
    }
    return r;
  };
  // A run whose screen stays off standard output, which the filter's
  // converted text is to fill.
  run_one unseen = [&run, &quiet](const std::string& file, const file_layout* laid_out,
                                  bool judge) {
    bool was = quiet;
    quiet = true;
    run_result r = run(file, laid_out, judge);
    quiet = was;
    return r;
  };
  keep_originals(line.opts.backup_suffix);
  line.opts.at_once = side_by_side(line);
  status = convert_files(line.jobs, line.opts, cwd, run, err, unseen);
  if (line.opts.wait) wait_for_a_key();
  release_own_directory();
  return checked_end(status);
}

}  // namespace front
