// The built-in COMMAND.COM: its lines, batch files, redirections and
// prompt (its commands are in interpreter_commands.cpp).
#include "platform/emu/interpreter.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/emu/calls.h"
#include "platform/emu/drives.h"
#include "platform/emu/emu.h"
#include "platform/emu/handles.h"
#include "platform/emu/int21.h"
#include "platform/emu/resolve.h"
#include "platform/emu/short_names.h"
#include "platform/emu/video.h"

namespace emu::detail {

// Runs DOS command lines, taken from a /C tail or typed at the prompt. Each line is split at a
// pipe, then stripped of its redirections, which are put on handles 0 and 1 around the command and
// undone after it. What remains is an internal command, a drive change, a nested interpreter or a
// batch file. Starting a batch file only records its name, parameters and offset; a separate loop
// then reads and runs its lines. EXIT sets a flag that the loops test between lines, so nothing is
// cut off midway.
bool interpreter::blank(char c) { return c == ' ' || c == '\t'; }

namespace {

// The record for the calls that int21.h gives no shared entry point: seek, duplicate and force.
// They pass the gate from here, marked as the interpreter's as the shared ones are.
call_record shell(uint8_t ah, uint8_t al, uint16_t handle) {
  call_record c;
  c.ah = ah;
  c.al = al;
  c.bx = handle;
  c.by_interpreter = true;
  return c;
}

}  // namespace

dos_error interpreter::call_open(const std::string& name, uint8_t access, uint16_t* handle) {
  return open_call(name.c_str(), access, handle, true);
}

dos_error interpreter::call_create(const std::string& name, uint16_t* handle) {
  return create_call(name.c_str(), 0, handle, true);
}

dos_error interpreter::call_read(uint16_t handle, void* buffer, uint16_t count, uint16_t* done) {
  return read_call(handle, buffer, count, done, true);
}

dos_error interpreter::call_write(uint16_t handle, const void* buffer, uint16_t count,
                                  uint16_t* done) {
  return write_call(handle, buffer, count, done, true);
}

dos_error interpreter::call_close(uint16_t handle) { return close_call(handle, true); }

dos_error interpreter::call_delete(const std::string& name) {
  return delete_call(name.c_str(), true);
}

dos_error interpreter::call_seek_end(uint16_t handle) {
  call_record c = shell(0x42, 2, handle);
  return through_gate(c, [&](call_record&) { return seek_end(handle); });
}

dos_error interpreter::call_seek_to(uint16_t handle, uint64_t position) {
  call_record c = shell(0x42, 0, handle);
  c.cx = uint16_t(position >> 16);
  return through_gate(c, [&](call_record&) { return seek_to(handle, position); });
}

dos_error interpreter::call_duplicate(uint16_t handle, uint16_t* copy) {
  call_record c = shell(0x45, 0, handle);
  return through_gate(c, [&](call_record& r) {
    dos_error err = duplicate_handle(handle, copy);
    // The result is filled in only on success, since the copy's number means nothing after a
    // failure.
    if (err == dos_error::none) r.result = *copy;
    return err;
  });
}

dos_error interpreter::call_force(uint16_t handle, uint16_t to) {
  call_record c = shell(0x46, 0, handle);
  c.cx = to;
  return through_gate(c, [&](call_record&) { return force_handle(handle, to); });
}

void interpreter::out(const std::string& s) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
  size_t n = s.size();
  while (n) {
    // A single write takes a 16-bit count, so longer text goes out in pieces: 70000 bytes as 65535
    // and then 4465.
    uint16_t c = uint16_t(std::min<size_t>(n, 0xFFFF));
    write_standard_output(p, c);
    p += c;
    n -= c;
  }
}

void interpreter::say(const std::string& line) { out(line + "\r\n"); }

std::string interpreter::variable(const std::string& name) const {
  // The size test comes first, so that the byte after the name exists before it is compared with
  // '='. The name must match in case too, and the first matching entry wins. An unset variable and
  // an empty one both give "".
  for (const std::string& e : env)
    if (e.size() > name.size() && e[name.size()] == '=' && e.compare(0, name.size(), name) == 0)
      return e.substr(name.size() + 1);
  return "";
}

std::string interpreter::prompt() const {
  std::string p = variable("PROMPT");
  if (p.empty()) p = "$P$G";
  std::string r;
  for (size_t i = 0; i < p.size(); ++i) {
    // A "$" at the very end has no code letter after it and is shown as it is. A "$" before an
    // unknown letter is dropped together with the letter.
    if (p[i] != '$' || i + 1 == p.size()) {
      r += p[i];
      continue;
    }
    char c = char(std::toupper((unsigned char)p[++i]));
    std::string dir;
    switch (c) {
      case 'P':
        r += char(current_drive());
        r += ":\\";
        // If the directory cannot be had, the prompt still shows the drive and its root, as in
        // "C:\".
        if (current_directory_of(0, &dir) == dos_error::none) r += dir;
        break;
      case 'N':
        r += char(current_drive());
        break;
      case 'G':
        r += '>';
        break;
      case 'L':
        r += '<';
        break;
      case 'B':
        r += '|';
        break;
      case 'Q':
        r += '=';
        break;
      case '$':
        r += '$';
        break;
      case '_':
        r += "\r\n";
        break;
      case 'E':
        r += '\x1b';
        break;
      case 'H':
        r += '\b';
        break;
      default:
        break;
    }
  }
  return r;
}

// %%, %0 to %9 and %NAME% as a batch file has them.
std::string interpreter::expand(const std::string& line) const {
  // Replaced text is appended to the result and not scanned again, so a "%" inside a variable's
  // value stays. With params {"X", "A.TXT"}, "COPY %1 %2 100%%" becomes "COPY A.TXT  100%": a
  // missing parameter leaves nothing behind.
  std::string r;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '%') {
      r += line[i];
      continue;
    }
    if (i + 1 < line.size() && line[i + 1] == '%') {
      r += '%';
      ++i;
    } else if (i + 1 < line.size() && line[i + 1] >= '0' && line[i + 1] <= '9') {
      size_t k = size_t(line[i + 1] - '0');
      if (k < params.size()) r += params[k];
      ++i;
    } else {
      size_t close = line.find('%', i + 1);
      if (close == std::string::npos) continue;  // a lone % is dropped
      r += variable(upper_name(line.substr(i + 1, close - i - 1)));
      i = close;
    }
  }
  return r;
}

// The file that a command word names: a batch file, or a program the
// emulated PC cannot start.  "" when there is none.
namespace {

// The directories a command word is looked for in: the current one, then
// those of PATH, each ending in a separator.
std::vector<std::string> search_places(const std::string& path) {
  // The empty first place leaves the word as typed, which means the current directory. A PATH of
  // "C:\DOS;D:\" gives "", "C:\DOS\" and "D:\". Empty parts, as from a doubled or final semicolon,
  // are skipped, or they would become the root "\".
  std::vector<std::string> places{""};
  for (size_t start = 0; start <= path.size();) {
    size_t semi = path.find(';', start);
    std::string p =
        path.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
    if (!p.empty()) places.push_back(p.back() == '\\' || p.back() == '/' ? p : p + "\\");
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  return places;
}

// Whether a name is a program the interpreter starts: a batch file, or
// the interpreter itself on Z:, or a .COM or .EXE that it cannot run.
bool program_at(const std::string& name, bool* batch, bool* interpreter_itself,
                std::string* found) {
  resolved r;
  if (resolve(name, false, &r) != dos_error::none || !r.exists || r.is_dir || r.device)
    return false;
  // A name without a dot gives an empty extension, which is turned down below unless the file is
  // on the virtual Z:.
  size_t dot = r.last.find('.');
  std::string ext = r.last.substr(dot == std::string::npos ? r.last.size() : dot);
  // Z: is tested before the extension, so the interpreter is never taken for a .COM that cannot be
  // run.
  if (r.virtual_z)
    *interpreter_itself = true;
  else if (ext == ".BAT")
    *batch = true;
  else if (ext != ".COM" && ext != ".EXE")
    return false;
  *found = dos_dir(r) + r.last;
  return true;
}

}  // namespace

std::string interpreter::find_program(const std::string& word, bool* batch,
                                      bool* interpreter_itself) const {
  *batch = false;
  *interpreter_itself = false;
  std::string u = upper_name(word);
  size_t slash = u.find_last_of("\\/:");
  std::string leaf = slash == std::string::npos ? u : u.substr(slash + 1);
  bool has_ext = leaf.find('.') != std::string::npos;
  // A word with a drive or directory in it is looked for only where it points; PATH serves bare
  // names alone.
  std::vector<std::string> places =
      slash == std::string::npos ? search_places(variable("PATH")) : std::vector<std::string>{""};
  static const char* const kinds[] = {".COM", ".EXE", ".BAT"};
  std::string found;
  for (const std::string& place : places) {
    if (has_ext) {
      if (program_at(place + u, batch, interpreter_itself, &found)) return found;
      continue;
    }
    // All three kinds are tried in one place before the next place is looked at. A FOO.COM
    // therefore hides a FOO.BAT beside it, and since neither flag is set for it, the caller
    // reports a bad command.
    for (const char* k : kinds)
      if (program_at(place + u + k, batch, interpreter_itself, &found)) return found;
  }
  return "";
}

void interpreter::run_nested(const std::string& args) const {
  std::string text = args;
  // Clipped before the length is stored, because the tail is a count byte, the text and a closing
  // 0Dh. " /C DIR" is stored as 7, its seven characters and 0Dh, the form run_interpreter takes
  // apart.
  if (text.size() > command_tail_max) text.resize(command_tail_max);
  std::vector<uint8_t> tail;
  tail.push_back(uint8_t(text.size()));
  tail.insert(tail.end(), text.begin(), text.end());
  tail.push_back(0x0D);
  std::vector<std::string> copy = env;
  begin_child();
  // The nested run has an interpreter object of its own, so an EXIT or a batch file in it leaves
  // this one's state alone.
  run_interpreter(tail.data(), copy);
  end_child();
}

bool interpreter::internal_command(const std::string& name, const std::string& args) {
  if (name == "ECHO") {
    echo_command(args);
  } else if (name == "REM") {
  } else if (name == "CLS") {
    clear_screen();
  } else if (name == "COPY") {
    copy_command(args);
  } else if (name == "DEL" || name == "ERASE") {
    del_command(args);
  } else if (name == "EXIT") {
    exit_requested = true;
  } else {
    // False means only that the name is no internal command, and the caller then looks for a
    // program. A command that ran and failed still counts as handled.
    return false;
  }
  return true;
}

void interpreter::change_drive(char letter) {
  char d = char(std::toupper((unsigned char)letter));
  if (d == 'Z' || drive_present(d))
    emu::set_current_drive(d);
  else
    say("Invalid drive");
}

void interpreter::start_batch(const std::string& program, const std::string& word,
                              const std::string& rest) {
  // No line is run here. run_batch picks up the new name and offset at its next read, which is how
  // one batch file replaces another without returning to it.
  in_batch = true;
  batch_name = program;
  batch_offset = 0;
  params = words(rest);
  params.insert(params.begin(), word);
  // Only %0 to %9 can be named, and %0 is the word as it was typed.
  if (params.size() > 10) params.resize(10);
}

// A command line without its redirections: what it is and does.
void interpreter::command(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (blank(text[i]) || text[i] == '@')) ++i;
  if (i == text.size()) return;
  size_t j = i;
  while (j < text.size() && std::isalpha((unsigned char)text[j])) ++j;
  char next = j < text.size() ? text[j] : '\0';
  // The letters must end at a separator to be an internal command. "ECHO.hi" is ECHO with the
  // arguments ".hi", while "COPY2" stops at the digit and is looked up as a program.
  bool internal_end = !next || blank(next) || std::strchr(".,;=/+[]\"", next);
  if (internal_end && internal_command(upper_name(text.substr(i, j - i)), text.substr(j))) return;
  // The command word ends where DOS ends it: a "/" starts a switch, so
  // "C:/TMP\X.BAT" is the drive C: and a switch.  A drive letter alone
  // changes the current drive.
  size_t end = i;
  while (end < text.size() && !blank(text[end]) && !std::strchr(";,=+/", text[end])) ++end;
  std::string word = text.substr(i, end - i);
  if (word.size() == 2 && word[1] == ':' && std::isalpha((unsigned char)word[0]))
    return change_drive(word[0]);
  bool batch;
  bool itself;
  std::string program = find_program(word, &batch, &itself);
  if (itself) return run_nested(text.substr(end));
  if (!batch) return say("Bad command or file name");
  // A batch file started from a batch file takes its place.
  start_batch(program, word, text.substr(end));
}

std::string interpreter::take_redirections(const std::string& line, redirection* r) {
  // "ECHO hi >>A.TXT" leaves "ECHO hi " and sets the output to A.TXT, appending. When a line
  // redirects the same way twice, the last file named is used. A sign with no name after it leaves
  // an empty name, which the caller treats as no redirection.
  std::string rest;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c != '>' && c != '<') {
      rest += c;
      continue;
    }
    bool append = c == '>' && i + 1 < line.size() && line[i + 1] == '>';
    if (append) ++i;
    size_t k = i + 1;
    while (k < line.size() && blank(line[k])) ++k;
    size_t start = k;
    while (k < line.size() && !blank(line[k]) && !std::strchr("<>|", line[k])) ++k;
    std::string file = line.substr(start, k - start);
    if (c == '>') {
      r->output = file;
      r->append = append;
    } else {
      r->input = file;
    }
    // One short of the character that ended the name, so the loop's own step lands on it; it may
    // be another redirection sign.
    i = k - 1;
  }
  return rest;
}

bool interpreter::redirect_input(const std::string& file, uint16_t* saved_in) {
  uint16_t h;
  if (call_open(file, 0, &h) != dos_error::none) {
    say("File not found");
    return false;
  }
  // Handle 0 is duplicated before it is forced onto the file, or there would be nothing to put
  // back. The file's own handle can then be closed, as handle 0 now refers to the file.
  if (call_duplicate(0, saved_in) != dos_error::none) {
    call_close(h);
    return false;
  }
  call_force(h, 0);
  call_close(h);
  return true;
}

bool interpreter::redirect_output(const redirection& r, uint16_t* saved_out) {
  uint16_t h;
  // Starting from "not found" sends a plain ">" straight to the create. A ">>" creates only when
  // the file is missing; another failure to open, such as access denied, is reported and creates
  // nothing.
  dos_error e = dos_error::file_not_found;
  if (r.append && (e = call_open(r.output, 2, &h)) == dos_error::none) call_seek_end(h);
  if (e == dos_error::file_not_found) e = call_create(r.output, &h);
  if (e != dos_error::none || call_duplicate(1, saved_out) != dos_error::none) {
    if (e == dos_error::none) call_close(h);
    say(e == dos_error::access_denied ? "Access denied" : "File creation error");
    return false;
  }
  call_force(h, 1);
  call_close(h);
  return true;
}

// Runs one command line with its redirections; standard handles are put
// back afterwards.
void interpreter::line(const std::string& raw) {
  // Only the first pipe is split here. The right side goes through this method again, which takes
  // care of further pipes.
  size_t pipe = raw.find('|');
  if (pipe != std::string::npos) {
    // Nothing here reads standard input, so the left side's output is
    // what a pipe would give the right side, and it is not shown.
    line(raw.substr(0, pipe) + " > NUL");
    if (!exit_requested) line(raw.substr(pipe + 1) + " < NUL");
    return;
  }
  redirection r;
  std::string text = take_redirections(raw, &r);
  size_t i = text.find_first_not_of(" \t@");
  // A remark is recognised after its redirections are taken out but before they are applied, so
  // "REM > X" makes no file.
  if (i != std::string::npos && upper_name(text.substr(i, 3)) == "REM" &&
      (i + 3 == text.size() || blank(text[i + 3])))
    return;
  // 0xFFFF means that the handle was not redirected, and restore then does nothing.
  uint16_t saved_out = 0xFFFF;
  uint16_t saved_in = 0xFFFF;
  if (!r.input.empty() && !redirect_input(r.input, &saved_in)) return;
  // The input may already be redirected when the output fails, so it has to be put back before
  // leaving.
  if (!r.output.empty() && !redirect_output(r, &saved_out)) return restore(0, saved_in);
  command(text);
  restore(1, saved_out);
  restore(0, saved_in);
}

void interpreter::restore(uint16_t standard, uint16_t saved) {
  if (saved == 0xFFFF) return;
  call_force(saved, standard);
  call_close(saved);
}

// The next line of the running batch file, read afresh through DOS as
// COMMAND.COM does; false at its end or when the file has gone.
bool interpreter::next_batch_line(std::string* text) {
  uint16_t h;
  if (call_open(batch_name, 0, &h) != dos_error::none) {
    say("Batch file missing");
    return false;
  }
  // The file is opened anew for each line, so the offset is all that is kept of the place in it.
  // Changes the batch file makes to itself are seen from there on.
  call_seek_to(h, batch_offset);
  text->clear();
  // Tells an empty line, which has at least its newline, from the end of the file, where no byte
  // was taken.
  bool any = false;
  bool ended = false;
  char buf[512];
  uint16_t done;
  while (!ended && call_read(h, buf, sizeof buf, &done) == dos_error::none && done) {
    for (uint32_t k = 0; k < done; ++k) {
      // A Ctrl-Z ends the file and is not counted in the offset. Text before it is still returned
      // as a line; the next call starts on the Ctrl-Z, takes nothing and returns false.
      if (buf[k] == 26) {
        ended = true;
        break;
      }
      any = true;
      // Counts the bytes used, not those read: a 512-byte read usually runs past the line. After
      // "ECHO A\r\n" the offset has grown by 8, the start of the next line.
      ++batch_offset;
      if (buf[k] == '\n') {
        ended = true;
        break;
      }
      *text += buf[k];
    }
    if (ended) break;
  }
  call_close(h);
  if (!text->empty() && text->back() == '\r') text->pop_back();
  return any;
}

void interpreter::run_batch() {
  std::string text;
  while (in_batch && !exit_requested) {
    if (!next_batch_line(&text)) break;
    text = expand(text);
    size_t i = text.find_first_not_of(" \t");
    // Blank lines and labels are passed over without being echoed. The test follows the expansion,
    // so a line that expands to nothing is skipped as well.
    if (i == std::string::npos || text[i] == ':') continue;
    bool quiet = text[i] == '@';
    if (echo && !quiet) out("\r\n" + prompt() + text.substr(i) + "\r\n");
    // The "@" is still in the text, and command() skips it. If the line starts another batch file,
    // the loop goes on with that one.
    line(text);
  }
  in_batch = false;
}

// A line given with /C, or typed at the prompt: a batch file it starts
// runs to its end.
void interpreter::top_line(const std::string& text) {
  line(text);
  // The batch file's lines run only now, after the line that named it has put its standard handles
  // back.
  if (in_batch) run_batch();
}

void interpreter::interactive() {
  while (!exit_requested) {
    out("\r\n" + prompt());
    std::string typed;
    int c;
    bool any = false;
    while ((c = read_standard_input()) >= 0) {
      any = true;
      if (c == '\n') break;
      if (c != '\r') typed += char(c);
    }
    // Nothing read at all is the end of input and ends the session, while Enter alone gives an
    // empty line and a new prompt. A last line without a newline is still run.
    if (!any) break;
    top_line(typed);
  }
}

int run_interpreter(const uint8_t* command_tail, const std::vector<std::string>& environment) {
  interpreter sh;
  sh.env = environment;
  // The first byte is the length of the text. A carriage return inside that length ends the text
  // early.
  std::string tail(reinterpret_cast<const char*>(command_tail) + 1, command_tail[0]);
  size_t cr = tail.find('\r');
  if (cr != std::string::npos) tail.resize(cr);
  size_t i = tail.find_first_not_of(" \t");
  if (i != std::string::npos && tail[i] == '/' && i + 1 < tail.size() &&
      (tail[i + 1] == 'C' || tail[i + 1] == 'c')) {
    sh.echo = true;
    // What follows "/C" is run as one line, and then the interpreter ends. A tail that does not
    // begin with /C is ignored, and the prompt is shown instead.
    sh.top_line(tail.substr(i + 2));
    return 0;
  }
  sh.interactive();
  return 0;
}

}  // namespace emu::detail
