// The built-in COMMAND.COM: one run of the interpreter, a batch file or
// a /C line or lines typed at its prompt, as a child program of the
// emulated DOS.
#ifndef KORVELT_PLATFORM_EMU_INTERPRETER_H
#define KORVELT_PLATFORM_EMU_INTERPRETER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/emu/find.h"
#include "platform/emu/resolve.h"

namespace emu::detail {

// Runs the interpreter with its command tail (count byte, bytes, 0Dh) and
// the environment it was given; returns its exit code.
int run_interpreter(const uint8_t* command_tail, const std::vector<std::string>& environment);

// One interpreter's state; its commands are in interpreter_commands.cpp.
struct interpreter {
  std::vector<std::string> env;
  bool echo = true;
  bool exit_requested = false;
  // The running batch file.
  bool in_batch = false;
  std::string batch_name;  // as DOS opens it
  uint64_t batch_offset = 0;
  std::vector<std::string> params;  // %0 to %9

  // Takes "> file", ">> file" and "< file" out of a line.
  struct redirection {
    std::string output, input;
    bool append = false;
  };

  // What the interpreter says, on standard output.
  static void out(const std::string& s);
  static void say(const std::string& line);
  static bool blank(char c);

  // The interpreter's own DOS calls: each passes the call gate under its
  // function, marked as the interpreter's, and is logged.  DOS errors.
  static dos_error call_open(const std::string& name, uint8_t access, uint16_t* handle);
  static dos_error call_create(const std::string& name, uint16_t* handle);
  static dos_error call_read(uint16_t handle, void* buffer, uint16_t count, uint16_t* done);
  static dos_error call_write(uint16_t handle, const void* buffer, uint16_t count, uint16_t* done);
  static dos_error call_close(uint16_t handle);
  static dos_error call_delete(const std::string& name);
  static dos_error call_seek_end(uint16_t handle);
  static dos_error call_seek_to(uint16_t handle, uint64_t position);
  static dos_error call_duplicate(uint16_t handle, uint16_t* copy);
  static dos_error call_force(uint16_t handle, uint16_t to);

  std::string variable(const std::string& name) const;

  std::string prompt() const;

  // %%, %0 to %9 and %NAME% as a batch file has them.
  std::string expand(const std::string& line) const;

  // -------------------------------------------------------- commands
  void echo_command(const std::string& args);

  static std::vector<std::string> words(const std::string& args);

  static bool is_switch(const std::string& w);

  // The names of a COPY or DEL line, switches left out; false, with the
  // complaint said, when there are none or more than most.
  static bool names_of(const std::string& args, size_t most, std::vector<std::string>* names);

  // The files that a COPY or DEL name stands for, a directory for all of
  // its files; false when it stands for none (a device, say).
  static bool files_named(const std::string& name, resolved* r, std::vector<found>* matches);
  struct line_targets {
    std::vector<std::string> names;
    resolved r;
    std::vector<found> matches;
  };
  static bool line_files(const std::string& args, size_t most, line_targets* t);

  static void copy_command(const std::string& args);

  // COPY onto NUL, CON and the other devices goes through the device.
  static bool copy_to_device(const std::string& src_host, const std::string& src_name,
                             const std::string& device);

  static bool every_name(const std::string& pattern);

  static void del_command(const std::string& args);

  // The file that a command word names: a batch file, or a program the
  // emulated PC cannot start.  "" when there is none.
  std::string find_program(const std::string& word, bool* batch, bool* interpreter_itself) const;

  void run_nested(const std::string& args) const;

  // ECHO, REM, CLS, COPY, DEL and EXIT: false when the name is none of
  // them.
  bool internal_command(const std::string& name, const std::string& args);
  static void change_drive(char letter);
  void start_batch(const std::string& program, const std::string& word, const std::string& rest);

  // A command line without its redirections: what it is and does.
  void command(const std::string& text);

  static std::string take_redirections(const std::string& line, redirection* r);

  // Runs one command line with its redirections; standard handles are put
  // back afterwards.
  void line(const std::string& raw);

  // Standard input or output on the redirection's file, the handle it
  // had saved; false, with the complaint said, when it cannot be.
  static bool redirect_input(const std::string& file, uint16_t* saved_in);
  static bool redirect_output(const redirection& r, uint16_t* saved_out);
  static void restore(uint16_t standard, uint16_t saved);

  // The next line of the running batch file, read afresh through DOS as
  // COMMAND.COM does; false at its end or when the file has gone.
  bool next_batch_line(std::string* text);

  void run_batch();

  // A line given with /C, or typed at the prompt: a batch file it starts
  // runs to its end.
  void top_line(const std::string& text);

  void interactive();
};

}  // namespace emu::detail

#endif
