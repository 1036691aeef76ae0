// -n's OUTFILE, replaced whole by a new file of the run's own.
#include "linux/outfile.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "linux/dos_text.h"
#include "linux/host.h"
#include "linux/host_start.h"
#include "linux/signals.h"
#include "platform/emu/emu.h"
#include "platform/host_calls.h"

namespace front {

namespace {

// OUTFILE and the new file that is to take its place.
struct new_outfile {
  std::string outfile;    // absolute, the file a link there led to
  std::string shown_as;   // OUTFILE as the notes show it, as the user named it
  std::string dir, name;  // its directory, as named, and its name there
  int dir_fd = -1;
  int old_fd = -1;  // an OUTFILE that was there, open for reading
  struct stat old = {};
  std::string new_name;       // the new file's name beside it
  std::string new_path;       // and the path its run is given
  std::string backup_suffix;  // -b: the old OUTFILE stays under its name and this
  new_outfile() = default;
  new_outfile(const new_outfile&) = delete;
  new_outfile& operator=(const new_outfile&) = delete;
  ~new_outfile() {
    if (old_fd >= 0) close(old_fd);
    if (dir_fd >= 0) close(dir_fd);
  }
};

bool same(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string outfile_error(int error) {
  return "OUTFILE cannot be written: " + std::string(strerror(error));
}

// An OUTFILE that is there, looked at once, through its directory and
// never through a link: "" when a new file may take its place, with
// n->old_fd open on it; else why not.
std::string judge_outfile(new_outfile* n) {
  struct stat st;
  if (fstatat(n->dir_fd, n->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? std::string() : outfile_error(errno);
  // A link found here came after the front end followed or refused it.
  if (S_ISLNK(st.st_mode)) return "it is a symbolic link (-L converts the file it leads to)";
  if (!S_ISREG(st.st_mode)) return "OUTFILE is not a regular file";
  if (st.st_uid != geteuid())
    return "OUTFILE belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  // What the user may not write, korvelt does not replace.
  if (geteuid() != 0 && !(st.st_mode & S_IWUSR)) return outfile_error(EACCES);
  int fd = openat(n->dir_fd, n->name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "OUTFILE cannot be read: " + std::string(strerror(errno));
  if (fstat(fd, &n->old) != 0 || !same(n->old, st)) {
    close(fd);
    return "OUTFILE changed while it was looked at";
  }
  n->old_fd = fd;
  return std::string();
}

// The stem of the new file's name, before "PID-N.new": OUTFILE's name
// hidden, so that a later -n run to it finds a killed run's new file.
std::string stem_of(const std::string& name) {
  return name.size() + 40 < NAME_MAX ? "." + name + ".korvelt-" : ".korvelt-";
}

// A name of the run's own beside OUTFILE, which a later run sweeps if
// this one is killed; "" if the host gives no random number.
std::string own_name(const new_outfile& n) {
  unsigned random = 0;
  if (getrandom(&random, sizeof random, 0) != ssize_t(sizeof random)) return std::string();
  return stem_of(n.name) + std::to_string(long(getpid())) + "-" +
         std::to_string(random % 1000000000U) + ".new";
}

// The new file beside OUTFILE, made exclusively and open for writing;
// -1, with *why, if none can be made.
int make_new_file(new_outfile* n, std::string* why) {
  emu::remove_stale_new_files(n->dir_fd, stem_of(n->name));
  for (int tries = 0; tries < 100; ++tries) {
    std::string name = own_name(*n);
    if (name.empty()) break;
    signals_held held;
    int fd = ::host_calls::open_at(n->dir_fd, name.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                                   0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) break;
    n->new_name = name;
    n->new_path = join(n->dir, name);
    note_new_file(n->dir_fd, name, n->new_path, n->shown_as, n->old_fd >= 0);
    return fd;
  }
  if (errno == ENOSPC || errno == EDQUOT)
    *why = "no room for a new file beside OUTFILE in " + shown(n->dir);
  else
    *why = "no new file can be made beside OUTFILE in " + shown(n->dir) + ": " + strerror(errno);
  return -1;
}

// The new file goes: OUTFILE is as it was.
void drop_new_file(new_outfile* n) {
  if (n->new_name.empty()) return;
  signals_held held;
  ::host_calls::unlink_at(n->dir_fd, n->new_name.c_str(), 0);
  forget_new_file();
  n->new_name.clear();
}

// The new file, holding INFILE's bytes for its run: "" or why not (its
// cause for INFILE when *infile_fault).
std::string fill_new_file(int in, new_outfile* n, bool* infile_fault) {
  *infile_fault = false;
  std::string why;
  int out = make_new_file(n, &why);
  if (out < 0) return why;
  bool reading = false;
  int error = copy_bytes(in, out, &reading);
  if (close(out) != 0 && error == 0) error = errno;
  if (error == 0) return std::string();
  drop_new_file(n);
  *infile_fault = reading;
  if (reading) return strerror(error);
  if (error == ENOSPC || error == EDQUOT)
    return "no room for a new file beside OUTFILE in " + shown(n->dir);
  return "the new file beside OUTFILE cannot be written: " + std::string(strerror(error));
}

// The converted new file given OUTFILE's identity (an OUTFILE that was
// there: its owner, group, mode and attributes; a new one: mode), -k's
// date and its bytes on disk, open on fd: "" or why not.
std::string ready_to_take_place(const new_outfile& n, int fd, mode_t mode,
                                const struct stat* dated) {
  struct stat st;
  // The run replaced it by a converted copy of its own: still ours alone.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1)
    return "the converted file beside OUTFILE was changed by another process";
  if (n.old_fd >= 0 ? !emu::give_identity(n.old_fd, n.old, fd) : fchmod(fd, mode) != 0)
    return "OUTFILE's owner, mode or attributes cannot be given to the converted file: " +
           std::string(strerror(errno));
  if (dated) {
    struct timespec times[2] = {dated->st_atim, dated->st_mtim};
    futimens(fd, times);
  }
  if (::host_calls::sync_all(fd) != 0)
    return "the converted file cannot be written to disk: " + std::string(strerror(errno));
  return std::string();
}

// The new file in OUTFILE's place where none is yet: linked there, which
// fails if one is, then its own name goes.  A file system without links
// takes a rename once no file is seen there.
int take_empty_place(const new_outfile& n) {
  if (::host_calls::link_at(n.dir_fd, n.new_name.c_str(), n.dir_fd, n.name.c_str(), 0) == 0) {
    // OUTFILE is in place: a name left beside it is swept by a later run.
    ::host_calls::unlink_at(n.dir_fd, n.new_name.c_str(), 0);
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return -1;
  struct stat named;
  if (fstatat(n.dir_fd, n.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
    errno = EEXIST;
    return -1;
  }
  return ::host_calls::rename_at(n.dir_fd, n.new_name.c_str(), n.dir_fd, n.name.c_str());
}

// -b: the OUTFILE that was there stays under its name and the suffix,
// over an older file of that name: a second name of its own made first,
// then renamed there.  false, errno set, if it cannot.
bool keep_old_outfile(const new_outfile& n) {
  const std::string old_name = n.name + n.backup_suffix;
  for (int tries = 0; tries < 100; ++tries) {
    std::string second = own_name(n);
    if (second.empty()) return false;
    if (::host_calls::link_at(n.dir_fd, n.name.c_str(), n.dir_fd, second.c_str(), 0) != 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (::host_calls::rename_at(n.dir_fd, second.c_str(), n.dir_fd, old_name.c_str()) == 0)
      return true;
    int e = errno;
    ::host_calls::unlink_at(n.dir_fd, second.c_str(), 0);
    errno = e;
    return false;
  }
  return false;
}

// The new file in OUTFILE's place, by its name alone: over the file that
// was judged, when it is still as it was (and kept, with -b), or where
// none is yet.  "" or why not.
std::string take_place(const new_outfile& n) {
  const std::string meanwhile = " OUTFILE meanwhile; it is left as that program made it";
  if (n.old_fd < 0 && take_empty_place(n) != 0)
    return errno == EEXIST
               ? "another program made" + meanwhile
               : "the converted file cannot take OUTFILE's place: " + std::string(strerror(errno));
  if (n.old_fd < 0) return std::string();
  struct stat now;
  struct stat named;
  // Bytes another program wrote to OUTFILE meanwhile, or a file it put in
  // its place, stay.
  if (fstat(n.old_fd, &now) != 0 || now.st_size != n.old.st_size ||
      now.st_mtim.tv_sec != n.old.st_mtim.tv_sec || now.st_mtim.tv_nsec != n.old.st_mtim.tv_nsec ||
      fstatat(n.dir_fd, n.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !same(named, now))
    return "another program changed" + meanwhile;
  if (!n.backup_suffix.empty() && !keep_old_outfile(n))
    return "its original cannot be kept as " + shown(n.name + n.backup_suffix) + ": " +
           strerror(errno);
  if (::host_calls::rename_at(n.dir_fd, n.new_name.c_str(), n.dir_fd, n.name.c_str()) != 0)
    return "the converted file cannot take OUTFILE's place: " + std::string(strerror(errno));
  return std::string();
}

// After a good run: the converted new file takes OUTFILE's place.  "" or
// why not, OUTFILE then as it was; *unsure tells why the rename may not be
// on disk yet.
std::string put_in_place(new_outfile* n, mode_t mode, const struct stat* dated,
                         std::string* unsure) {
  int fd = openat(n->dir_fd, n->new_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  std::string why =
      fd < 0 ? "the converted file beside OUTFILE is gone: " + std::string(strerror(errno))
             : ready_to_take_place(*n, fd, mode, dated);
  if (fd >= 0) close(fd);
  if (why.empty()) {
    signals_held held;
    why = take_place(*n);
    if (why.empty()) {
      forget_new_file();
      note_converted_file(n->outfile, n->shown_as);
      n->new_name.clear();
    }
  }
  if (!why.empty()) {
    drop_new_file(n);
    return why;
  }
  if (::host_calls::sync_all(n->dir_fd) != 0 && errno != EINVAL)
    *unsure = "OUTFILE's new name could not be synced to disk (" + std::string(strerror(errno)) +
              "): a power cut could still undo it";
  return std::string();
}

// INFILE open for reading, a regular file: -1 with *why if not.
int open_infile(const std::string& from, struct stat* st, std::string* why) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (in < 0) {
    *why = strerror(errno);
    return -1;
  }
  if (fstat(in, st) != 0 || !S_ISREG(st->st_mode)) {
    close(in);
    *why = "it is not a regular file";
    return -1;
  }
  return in;
}

// The mode a new OUTFILE takes: INFILE's, as the user's umask lets it be.
mode_t new_mode(const struct stat& infile) {
  mode_t mask = umask(0);
  umask(mask);
  return infile.st_mode & 0777 & ~mask;
}

}  // namespace

bool convert_new_file(const job& j, const std::string& named, const options& opts,
                      const std::string& cwd, const run_one& run, const say& err) {
  const std::string infile = absolute(j.source, cwd);
  const std::string outfile = absolute(named, cwd);
  auto fail = [&](const std::string& path, const std::string& cause) {
    err("korvelt: " + shown(path) + ": not converted: " + cause + "\n");
    return false;
  };
  text_verdict verdict;
  if (!opts.force && judge_file(j.source, &verdict) && !verdict.dos_text)
    return fail(infile, not_dos_text(verdict));
  new_outfile n;
  n.outfile = absolute(j.file, cwd);
  n.shown_as = shown(outfile);
  n.dir = parent_of(n.outfile);
  n.name = base_of(n.outfile);
  struct stat in_st;
  std::string why;
  int in = open_infile(j.source, &in_st, &why);
  if (in < 0) return fail(infile, why);
  n.dir_fd = open(n.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  why = n.dir_fd < 0 ? outfile_error(errno) : judge_outfile(&n);
  bool infile_fault = false;
  if (why.empty()) why = fill_new_file(in, &n, &infile_fault);
  close(in);
  if (!why.empty()) return fail(infile_fault ? infile : outfile, why);
  // The new file's own old copy is nothing to keep: -b keeps OUTFILE's.
  n.backup_suffix = opts.backup_suffix;
  keep_originals(std::string());
  run_result r = run(n.new_path, nullptr, false);
  keep_originals(opts.backup_suffix);
  if (r.return_code != 0) {
    drop_new_file(&n);
    return fail(outfile, r.cause.empty() ? "the DOS program ended with return code " +
                                               std::to_string(r.return_code)
                                         : r.cause);
  }
  std::string unsure;
  why = put_in_place(&n, new_mode(in_st), opts.keep_date ? &in_st : nullptr, &unsure);
  if (!why.empty()) return fail(outfile, why);
  if (!r.copy_left.empty())
    err("korvelt: " + n.shown_as + ": converted, but " + shown(r.copy_left) +
        " could not be removed: " + r.copy_cause + "\n");
  if (unsure.empty()) return true;
  err("korvelt: " + n.shown_as + ": converted, but " + unsure + "\n");
  return false;
}

}  // namespace front
