// korvelt's command line as GNU tools read theirs: getopt_long, with long
// options abbreviated to any unique prefix, options anywhere among the
// files (in the order given, for -n's jobs), "--" ending them, and a
// refused option followed by the "Try" line.  The DOS program's own help
// request, "/?", still shows its usage screen.
#include <errno.h>
#include <getopt.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "linux/front_end.h"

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

enum : int { version_option = 256, wait_option, suffix_option, lock_timeout_option };

const struct option long_options[] = {
    {"backup", no_argument, nullptr, 'b'},
    {"follow-symlinks", no_argument, nullptr, 'L'},
    {"force", no_argument, nullptr, 'f'},
    {"help", no_argument, nullptr, 'h'},
    {"info", no_argument, nullptr, 'i'},
    {"jobs", required_argument, nullptr, 'j'},
    {"keep-date", no_argument, nullptr, 'k'},
    {"lock-timeout", required_argument, nullptr, lock_timeout_option},
    {"newfile", required_argument, nullptr, 'n'},
    {"quiet", no_argument, nullptr, 'q'},
    {"suffix", required_argument, nullptr, suffix_option},
    {"version", no_argument, nullptr, version_option},
    {"wait", no_argument, nullptr, wait_option},
    {nullptr, 0, nullptr, 0},
};

bool blank_only(const std::string& a) { return a.find_first_not_of(' ') == std::string::npos; }

// The long options a "--name" (or "--name=value") can stand for: the one
// it spells whole, else every one it begins.
std::vector<const struct option*> meant(const std::string& element) {
  std::string name = element.substr(2, element.find('=') - 2);
  std::vector<const struct option*> found;
  for (const struct option* o = long_options; o->name; ++o) {
    if (name == o->name) return {o};
    if (strncmp(o->name, name.c_str(), name.size()) == 0) found.push_back(o);
  }
  return found;
}

// The suffix of -b's backups: --suffix's, else SIMPLE_BACKUP_SUFFIX, else
// "~", as for cp and mv.  One that would make a path of it ("/") or name
// nothing new ("") is not taken.
std::string backup_suffix(const std::string& given) {
  std::string suffix = given;
  const char* simple = getenv("SIMPLE_BACKUP_SUFFIX");
  if (suffix.empty() && simple) suffix = simple;
  if (suffix.empty() || suffix.find('/') != std::string::npos) suffix = "~";
  return suffix;
}

// The command line as far as it has been read.
struct reading {
  explicit reading(const std::function<bool(const std::string&)>& e) : exists(e) {}
  const std::function<bool(const std::string&)>& exists;
  command_line line;
  command_line decided;  // the first action other than convert or info, if any
  bool has_decided = false;
  bool usage = false;
  bool info = false;
  bool options_on = true;
  bool backup = false;
  std::string suffix;  // as given by --suffix

  void decide(action chosen, const std::string& text = std::string(), bool try_help = false) {
    if (has_decided) return;
    has_decided = true;
    decided.chosen = chosen;
    decided.refused_text = text;
    decided.try_help = try_help;
  }
  void bad_option(const std::string& text) { decide(action::refuse, text, true); }
  // A file operand: an empty one names nothing; a blank one names only a
  // host file (the DOS program would take it for no argument).
  void add(const std::string& file, const std::string& source) {
    if (file.empty())
      decide(action::refuse, "an empty argument names no file");
    else if (blank_only(file) && !exists(file))
      decide(action::refuse, "an argument of blanks names no file");
    else
      line.jobs.push_back({file, source});
  }
  // An argument that is no option.
  void operand(const std::string& a) {
    // The DOS program's own help request, where it names no file.
    if (options_on && a.find("/?") != std::string::npos && !exists(a))
      usage = true;
    else
      add(a, std::string());
  }
  // -n INFILE OUTFILE: OUTFILE is the argument after INFILE.
  void newfile(const std::string& spelled, const char* in, char** argv, int argc) {
    if (optind >= argc) return bad_option("option '" + spelled + "' needs INFILE and OUTFILE");
    std::string out = argv[optind++];
    if (!*in || out.empty())
      add(std::string(), std::string());
    else if (out == in && out == standard_stream)
      decide(action::refuse, "-n - - reads and writes standard streams: give no -n for that");
    else
      add(out, in);
  }
  // -j N: a whole number from 1 up.
  void jobs(const char* given) {
    char* end = nullptr;
    errno = 0;
    unsigned long n = given[0] >= '0' && given[0] <= '9' ? strtoul(given, &end, 10) : 0;
    if (n == 0 || *end || errno || n > 4096)
      return bad_option("option -j (--jobs) takes a number of files at once from 1 to 4096, not '" +
                        shown(given) + "'");
    line.opts.jobs_at_once = unsigned(n);
  }
  // What getopt_long gave for the argument at argv[at].
  void take(int got, char** argv, int argc, int at) {
    switch (got) {
      case 1:
        return operand(optarg);
      case 'b':
        backup = true;
        return;
      case suffix_option:
        backup = true;
        suffix = optarg;
        return;
      case 'f':
        line.opts.force = true;
        return;
      case 'h':
        return decide(action::help);
      case 'i':
        info = true;
        return;
      case 'j':
        return jobs(optarg);
      case 'k':
        line.opts.keep_date = true;
        return;
      case 'L':
        line.opts.follow_links = true;
        return;
      case 'n':
        return newfile(strncmp(argv[at], "--", 2) == 0 ? "--newfile" : "-n", optarg, argv, argc);
      case 'q':
        line.opts.quiet = true;
        return;
      case version_option:
        return decide(action::version);
      case wait_option:
        line.opts.wait = true;
        return;
      case lock_timeout_option:
        return lock_timeout(optarg);
      default:
        return refused(got, argv[at < argc ? at : argc - 1]);
    }
  }
  // --lock-timeout SECONDS: a whole number of seconds, 0 for no wait.
  void lock_timeout(const std::string& value) {
    if (value.empty() || value.size() > 7 ||
        value.find_first_not_of("0123456789") != std::string::npos)
      return bad_option("option '--lock-timeout' takes whole seconds, 0 or more, not '" +
                        shown(value) + "'");
    line.opts.lock_timeout = std::stoi(value);
  }
  // What getopt refused in element (the argument it was reading), as GNU
  // tools word it.
  void refused(int got, const std::string& element) {
    bool long_form = element.compare(0, 2, "--") == 0;
    if (got == ':' && optopt == lock_timeout_option)
      return bad_option("option '--lock-timeout' needs SECONDS");
    if (got == ':' && optopt == 'j')
      return bad_option("option '" + (long_form ? "--jobs" : std::string("-j")) +
                        "' needs a number of jobs");
    if (got == ':') {
      return bad_option("option '" + (long_form ? "--newfile" : std::string("-n")) +
                        "' needs INFILE and OUTFILE");
    }
    if (!long_form) {
      std::string text = std::string("invalid option -- '") + char(optopt) + "'";
      // As rm has it: a file whose name looks like an option.
      if (exists(element) && element != standard_stream)
        text += "\nTry 'korvelt ./" + shown(element) + "' to convert the file '" + shown(element) +
                "'.";
      return bad_option(text);
    }
    std::vector<const struct option*> options = meant(element);
    std::string name = element.substr(0, element.find('='));
    if (options.empty()) return bad_option("unrecognized option '" + shown(element) + "'");
    if (options.size() > 1) {
      std::string text = "option '" + shown(name) + "' is ambiguous; possibilities:";
      for (const struct option* o : options) text += std::string(" '--") + o->name + "'";
      return bad_option(text);
    }
    bad_option(std::string("option '--") + options[0]->name + "' doesn't allow an argument");
  }
};

// The argv that getopt_long reads, over the arguments' own bytes.
struct argument_vector {
  std::vector<std::string> strings;
  std::vector<char*> pointers;
  explicit argument_vector(const std::vector<std::string>& arguments) : strings(arguments) {
    strings.insert(strings.begin(), "korvelt");
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
  }
  int count() const { return int(strings.size()); }
};

}  // namespace

command_line read_command_line(const std::vector<std::string>& arguments,
                               const std::function<bool(const std::string&)>& exists,
                               bool input_is_terminal) {
  reading r(exists);
  argument_vector v(arguments);
  char** argv = v.pointers.data();
  const int argc = v.count();
  // Files and options in the order given ("-"); in POSIX's order, the
  // first file ends the options ("+"), as for any GNU tool.
  const char* shortopts = getenv("POSIXLY_CORRECT") ? "+:bfhij:kLn:q" : "-:bfhij:kLn:q";
  opterr = 0;
  optind = 0;  // getopt starts afresh, on this argv
  for (;;) {
    int at = optind > 0 ? optind : 1;
    int got = getopt_long(argc, argv, shortopts, long_options, nullptr);
    if (got == -1) break;
    r.take(got, argv, argc, at);
  }
  // After "--", or from the first file on in POSIX's order: files only
  // (but "/?", before any "--", still asks for the usage screen).
  r.options_on = optind < 2 || strcmp(argv[optind - 1], "--") != 0;
  for (int i = optind; i < argc; ++i) r.operand(argv[i]);
  if (r.backup) r.line.opts.backup_suffix = backup_suffix(r.suffix);
  command_line line = r.line;
  if (r.usage) {
    line.chosen = action::usage;
    line.jobs.clear();
    return line;
  }
  if (r.has_decided) {
    r.decided.opts = r.line.opts;
    return r.decided;
  }
  line.chosen = r.info ? action::info : action::convert;
  if (line.jobs.empty()) {
    // A filter, fed by a pipe or a file; on a terminal, the usage screen.
    if (!input_is_terminal)
      line.jobs.push_back({standard_stream, std::string()});
    else if (r.info)
      return {
          action::refuse, line.opts, {}, "--info needs a FILE, or a standard input to read", true};
    else
      line.chosen = action::usage;
  }
  if (r.info) {
    for (const job& j : line.jobs)
      if (!j.source.empty())
        return {action::refuse, line.opts, {}, "--info and --newfile do not go together", true};
  }
  return line;
}

std::string help_text() {
  return "Usage: korvelt [OPTION]... [--] FILE...\n"
         "  or:  korvelt [OPTION]... -n INFILE OUTFILE\n"
         "  or:  korvelt [OPTION]... < INFILE > OUTFILE\n"
         "  or:  korvelt -i FILE...\n"
         "Convert each FILE in place from DOS line ends (CR LF) to CR alone, on an\n"
         "emulated PC that runs the DOS tool KORVELT.  A file that is not DOS text\n"
         "(a NUL byte, a UTF-16 or UTF-32 byte-order mark, a line feed without a CR\n"
         "before it, a byte 26 followed by anything but more byte 26s) is left as it is.\n"
         "\n"
         "With no FILE and a standard input that is no terminal, or with FILE -,\n"
         "convert standard input to standard output.\n"
         "\n"
         "  -b, --backup         keep each converted file's original beside it, as\n"
         "                       FILE~ (made without a second copy where it can be)\n"
         "      --suffix=SUFFIX  the backup's suffix instead of ~ (or of\n"
         "                       SIMPLE_BACKUP_SUFFIX); implies --backup\n"
         "  -f, --force          convert a file that is not DOS text all the same\n"
         "  -i, --info           for each FILE, say what its line ends are and whether\n"
         "                       korvelt would convert it; change nothing\n"
         "  -j, --jobs=N         convert up to N files at once (without it, as many as\n"
         "                       there are processors; 1: one after the other); runs\n"
         "                       that share TEMP's work files go one at a time\n"
         "  -k, --keep-date      give the converted file the original's modification time\n"
         "  -L, --follow-symlinks\n"
         "                       convert the file a FILE that is a symbolic link leads\n"
         "                       to, when each link on the way is the user's or root's\n"
         "  -n, --newfile INFILE OUTFILE\n"
         "                       write the converted text of INFILE to OUTFILE, leaving\n"
         "                       INFILE untouched (either may be -)\n"
         "  -q, --quiet          nothing on standard output or the terminal; why a file\n"
         "                       was not converted is still said on standard error\n"
         "      --lock-timeout=SECONDS\n"
         "                       wait at most this long (10 s unless given) for a file\n"
         "                       that another process holds locked, then leave it\n"
         "      --wait           when standard input is a terminal, wait for a key\n"
         "                       before ending, so that a window opened for korvelt\n"
         "                       stays until it is read (the desktop entry uses it)\n"
         "  -h, --help           show this help and exit\n"
         "      --version        show the version and the licence, and exit\n"
         "      --               every argument after it is a file\n"
         "  /?                   the DOS program's usage screen\n"
         "\n"
         "Short options may be combined, as in -qk; a long option may be shortened\n"
         "to any beginning that names it alone.  TEMP names the work directory.\n"
         "\n"
         "Exit status:\n"
         "  0    every file converted (or read, with -i), or help, version or usage\n"
         "       screen shown\n"
         "  1    at least one file not converted (the cause is on standard error),\n"
         "       or standard output could not be written\n"
         "  2    an argument refused; nothing converted\n"
         "  128+N  ended by signal N (SIGINT, SIGTERM, SIGHUP or SIGQUIT)\n"
         "\n"
         "Full documentation: man korvelt\n";
}

std::string version_text() {
  return std::string("korvelt ") + KORVELT_VERSION +
         "\n"
         "Copyright (C) 2026 KORVELT developers <korvelt@example.org>\n"
         "License: MIT (Debian calls it Expat): you may use, copy, change, merge,\n"
         "publish, distribute, sublicense and sell copies, provided the copyright and\n"
         "licence notice go with them.  There is NO WARRANTY of any kind.\n";
}

}  // namespace front
