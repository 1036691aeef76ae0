// The emulated PC's DOS core: the program segment prefix and environment,
// the memory block, the vector table, BREAK, the version, the keyboard and
// direct console, the program's end, and the faults and call log that
// tests arm and read.
//
// The program ends (4Ch, int 20h) by a jump back to run(), and the host's
// critical-error handler leaves a DOS call by its own jump: the DOS calls
// here hold nothing with a destructor while either can happen.
#include "platform/emu/machine.h"

#include <errno.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/emu/core.h"
#include "platform/emu/emu.h"
#include "platform/emu/fs_state.h"
#include "platform/pc.h"

namespace emu {

namespace {

// Where DOS put things, in paragraphs: the environment below the PSP, as
// DOS allocates it, and conventional memory ending at A000h.
enum : uint16_t {
  psp_segment = 0x1240,
  environment_segment = 0x0A30,
  memory_top = 0xA000,
  image_paragraphs = 0x1000,  // a .COM image with its 64 KiB data area
};

struct armed_fault {
  fault f;
  unsigned left;  // matching calls until it strikes
};

struct machine_state {
  dos_version version{5, 0};
  uint8_t psp[256] = {};
  std::vector<uint8_t> environment;
  uint16_t memory = memory_top - psp_segment;  // what DOS gave
  uint16_t block = memory_top - psp_segment;   // the program's block now
  uint32_t vectors[256] = {};
  uint8_t break_state = 0;
  std::deque<uint8_t> typed, later;
  unsigned keys_read = 0;
  std::vector<armed_fault> faults;
  int32_t short_write_budget = -1;
  bool logging = false;
  std::vector<call> log;
  int keyboard_fd = -1;      // the host terminal, for the korvelt program
  uint16_t stack_limit = 0;  // tests: the most that pc_stack_free reports; 0 none
};

machine_state g;

// The run in progress: where 4Ch and int 20h jump to.
jmp_buf g_end_jump;
bool g_running = false;
int g_return_code = 0;
bool g_old_terminate = false;

uint32_t default_vector(uint8_t n) {
  // The BIOS's handlers at F000h, DOS's in its kernel segment, and the
  // resident COMMAND.COM's for 22h to 24h.
  if (n >= 0x22 && n <= 0x24) return uint32_t(0x0A12) << 16 | uint16_t(0x0100 + n * 0x11);
  if (n >= 0x20 && n <= 0x2F) return uint32_t(0x0116) << 16 | uint16_t(0x1000 + n * 0x0D);
  return uint32_t(0xF000) << 16 | uint16_t(0xE000 + n * 5);
}

void put_psp_word(uint16_t offset, uint16_t value) {
  g.psp[offset] = uint8_t(value);
  g.psp[offset + 1] = uint8_t(value >> 8);
}

void set_memory_top() {
  uint32_t top = uint32_t(psp_segment) + g.memory;
  put_psp_word(0x02, top > 0xFFFF ? 0xFFFF : uint16_t(top));
}

void fresh_psp() {
  for (uint8_t& b : g.psp) b = 0;
  g.psp[0x00] = 0xCD;  // int 20h
  g.psp[0x01] = 0x20;
  set_memory_top();
  put_psp_word(0x2C, environment_segment);
  g.psp[0x81] = 0x0D;
}

void fresh_environment() { g.environment.assign(2, 0); }

void log_dos(uint8_t ah, uint8_t al, uint16_t bx, uint16_t cx, uint16_t dx, uint16_t error,
             uint16_t result) {
  if (!g.logging) return;
  g.log.push_back(call{0x21, ah, al, bx, cx, dx, std::string(), error, result});
}

// The fault, if any, that decides a call of ours: 0 to go ahead, or the
// error it fails with.  A critical fault goes to int 24h from here.
uint16_t gate(uint8_t ah, uint8_t al) {
  fault f;
  if (!detail::take_fault(ah, al, &f)) return 0;
  if (f.critical) {
    uint8_t answer = detail::deliver_critical(f.critical_code, f.disk, f.device_attribute);
    if (answer == 2) dos_exit(0);
    if (answer == 3) {
      fs::note_error(83);
      return 83;
    }
    return 0;
  }
  if (f.dos_error) fs::note_error(f.extended_error ? f.extended_error : f.dos_error);
  return f.dos_error;
}

[[noreturn]] void end_run(int code, bool old) {
  g_return_code = code;
  g_old_terminate = old;
  if (g_running) longjmp(g_end_jump, 1);
  // Outside a run there is nothing to return to but the host.
  core::view_poll();
  exit(code < 0 ? 0 : code);
}

// The stack's lowest address, from the host's thread attributes.
uintptr_t stack_low() {
  static uintptr_t low = 0;
  if (low) return low;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* base = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &base, &size) == 0) low = uintptr_t(base);
    pthread_attr_destroy(&attr);
  }
  return low;
}

// The machine's own state as a fresh machine has it (the files are
// files.cpp's: not touched here, so that this can run at start-up).
void fresh_machine() {
  g = machine_state();
  for (int n = 0; n < 256; ++n) g.vectors[n] = default_vector(uint8_t(n));
  fresh_psp();
  fresh_environment();
  core::reset_video();
}

struct initializer {
  initializer() { fresh_machine(); }
} g_initializer;

}  // namespace

// ------------------------------------------------------------ the machine

void reset() {
  fresh_machine();
  core::view_reset();
  detail::reset_files();
}

void set_dos_version(uint8_t major, uint8_t minor) { g.version = dos_version{major, minor}; }

void set_environment(const std::vector<std::string>& entries) {
  g.environment.clear();
  for (const std::string& e : entries) {
    if (e.empty()) continue;  // an empty entry would end the block
    g.environment.insert(g.environment.end(), e.begin(), e.end());
    g.environment.push_back(0);
  }
  g.environment.push_back(0);
  if (entries.empty()) g.environment.push_back(0);
}

void set_command_tail(const std::string& bytes) {
  for (int i = 0x80; i < 0x100; ++i) g.psp[i] = 0;
  size_t n = bytes.size() < 126 ? bytes.size() : 126;
  g.psp[0x80] = uint8_t(n);
  for (size_t i = 0; i < n; ++i) g.psp[0x81 + i] = uint8_t(bytes[i]);
  g.psp[0x81 + n] = 0x0D;
}

void set_psp_tail_area(const std::vector<uint8_t>& bytes_80_to_ff) {
  for (size_t i = 0; i < 0x80; ++i)
    g.psp[0x80 + i] = i < bytes_80_to_ff.size() ? bytes_80_to_ff[i] : 0;
}

void set_arguments(const std::vector<std::string>& arguments) {
  std::string tail;
  for (size_t i = 0; i < arguments.size() && tail.size() < 126; ++i) {
    if (i) tail.push_back(' ');
    tail += arguments[i];
  }
  set_command_tail(tail);
}

// ---------------------------------------------------------------- keys

void type_ahead(const std::string& keys) {
  g.typed.insert(g.typed.end(), keys.begin(), keys.end());
}
void press_later(const std::string& keys) {
  g.later.insert(g.later.end(), keys.begin(), keys.end());
}
unsigned keys_read() { return g.keys_read; }

void limit_stack_free(uint16_t bytes) { g.stack_limit = bytes; }

// --------------------------------------------------------------- memory

void set_memory_paragraphs(uint16_t paragraphs) {
  g.memory = g.block = paragraphs;
  set_memory_top();
}

uint16_t block_paragraphs() { return g.block; }

// ---------------------------------------------------- vectors and break

uint32_t vector(uint8_t number) { return g.vectors[number]; }
uint32_t original_vector(uint8_t number) { return default_vector(number); }
uint8_t break_state() { return g.break_state; }
void set_break_state(uint8_t state) { g.break_state = state ? 1 : 0; }

void raise_interrupt(uint8_t number) {
  if (g.vectors[number] == pc_host_handler(number)) {
    if (number == 0x00) host_divide_error();
    if (number == 0x04) host_overflow();
    return;
  }
  if (number == 0x00) {
    // DOS's own answer to a divide error: a message and the program's end.
    static const char message[] = "\r\nDivide overflow\r\n";
    detail::write_standard_output(reinterpret_cast<const uint8_t*>(message), sizeof message - 1);
    end_run(0, false);
  }
  // The BIOS returns at once from the others.
}

// ---------------------------------------------------------------- faults

void inject(const fault& f) {
  // A short write is the state of the disk from now on, not one call's fault.
  if (f.short_write_after >= 0) g.short_write_budget = f.short_write_after;
  if (f.dos_error || f.critical) g.faults.push_back(armed_fault{f, f.nth ? f.nth : 1});
}

void clear_faults() {
  g.faults.clear();
  g.short_write_budget = -1;
}

// ------------------------------------------------------------------- log

void set_logging(bool on) { g.logging = on; }
const std::vector<call>& calls() { return g.log; }
void clear_calls() { g.log.clear(); }

// ------------------------------------------------------------------- run

outcome run_entry(void (*entry)()) {
  // Every run starts with all memory DOS gave, as DOS loads a program.
  g.block = g.memory;
  g_return_code = 0;
  g_old_terminate = false;
  detail::reset_handles();
  g_running = true;
  if (setjmp(g_end_jump) == 0) {
    entry();
    // Returning from the entry is DOS's old end, as a RET to PSP:0000 is.
    g_return_code = -1;
    g_old_terminate = true;
  }
  g_running = false;
  detail::close_program_handles();
  core::view_poll();
  return outcome{g_return_code, g_old_terminate};
}

outcome run() { return run_entry(program_main); }

}  // namespace emu

// ------------------------------------------------------------ inside the PC

namespace emu::detail {

bool logging() { return g.logging; }

void log_call(const call& c) {
  if (g.logging) g.log.push_back(c);
}

bool take_fault(uint8_t ah, uint8_t al, fault* hit) {
  // A DOS call is a moment at which the screen may be shown.
  if (core::view_dirty) core::view_poll();
  if (g.faults.empty()) return false;
  bool struck = false;
  for (size_t i = 0; i < g.faults.size();) {
    armed_fault& a = g.faults[i];
    if (a.f.function != ah || (a.f.subfunction >= 0 && a.f.subfunction != al) || --a.left > 0) {
      ++i;
      continue;
    }
    if (!struck) {
      *hit = a.f;
      struck = true;
      // While int 24h runs, 59h tells the critical error: the armed
      // extended error, or DOS's own for the code (13h and up).
      if (a.f.critical)
        fs::note_error(a.f.extended_error ? a.f.extended_error
                                          : uint16_t(0x13 + a.f.critical_code));
    }
    g.faults.erase(g.faults.begin() + long(i));
  }
  return struck;
}

int32_t short_write_budget() { return g.short_write_budget; }

void spend_short_write(uint16_t bytes) {
  if (g.short_write_budget < 0) return;
  g.short_write_budget = bytes >= g.short_write_budget ? 0 : g.short_write_budget - bytes;
}

uint8_t deliver_critical(uint8_t code, bool disk, uint16_t device_attribute) {
  if (g.vectors[0x24] != pc_host_handler(0x24)) return 3;  // DOS's own answer here: fail
  // AH: bit 7 for a non-disk error; fail, retry and ignore allowed.
  uint8_t flags = uint8_t(0x38 | (disk ? 0x00 : 0x80));
  return host_critical_error(code, flags, device_attribute);
}

dos_version current_version() { return g.version; }

uint16_t free_paragraphs() { return g.memory > g.block ? uint16_t(g.memory - g.block) : 0; }

int read_key() {
  if (!g.typed.empty()) {
    uint8_t k = g.typed.front();
    g.typed.pop_front();
    return k;
  }
  if (!g.later.empty()) {
    uint8_t k = g.later.front();
    g.later.pop_front();
    return k;
  }
  if (g.keyboard_fd < 0) return -1;
  terminal_refresh();  // the person sees what they answer
  return core::read_terminal_key(g.keyboard_fd);
}

void drop_typed_keys() {
  g.typed.clear();
  if (g.keyboard_fd >= 0) tcflush(g.keyboard_fd, TCIFLUSH);
}

}  // namespace emu::detail

namespace emu::core {

void keyboard_enable(int fd) { g.keyboard_fd = fd; }

}  // namespace emu::core

// ------------------------------------------------------------ int 21h

using namespace emu;

uint8_t pc_psp_byte(uint16_t offset) { return offset < 0x100 ? g.psp[offset] : 0; }

uint16_t pc_psp_word(uint16_t offset) {
  return uint16_t(pc_psp_byte(offset) | pc_psp_byte(uint16_t(offset + 1)) << 8);
}

uint8_t pc_far_byte(uint16_t segment, uint16_t offset) {
  if (segment == environment_segment)
    return offset < g.environment.size() ? g.environment[offset] : 0;
  if (segment == psp_segment) return pc_psp_byte(offset);
  return 0;
}

uint16_t pc_image_paragraphs() { return image_paragraphs; }

uint16_t pc_stack_free() {
  uintptr_t low = stack_low();
  uintptr_t sp = uintptr_t(__builtin_frame_address(0));
  uint16_t free_bytes = 0xFFFF;  // no bound known: the host grows it
  if (low && sp > low && sp - low < 0xFFFF) free_bytes = uint16_t(sp - low);
  return g.stack_limit && g.stack_limit < free_bytes ? g.stack_limit : free_bytes;
}

void pc_code_place(const void* return_address, uint16_t* segment, uint16_t* offset) {
  // A .COM program's code segment is its PSP; the offset is the place's
  // distance from the entry, which is the same in every run of one build.
  *segment = psp_segment;
  uintptr_t entry = reinterpret_cast<uintptr_t>(&program_main);
  *offset = uint16_t(0x100 + (reinterpret_cast<uintptr_t>(return_address) - entry));
}

dos_version dos_get_version() {
  gate(0x30, 0);
  log_dos(0x30, 0, 0, 0, 0, 0, uint16_t(g.version.major | g.version.minor << 8));
  return g.version;
}

void dos_terminate_old() {
  if (g.logging) g.log.push_back(call{0x20, 0, 0, 0, 0, 0, std::string(), 0, 0});
  end_run(-1, true);
}

void dos_exit(uint8_t return_code) {
  gate(0x4C, return_code);
  log_dos(0x4C, return_code, 0, 0, 0, 0, 0);
  end_run(return_code, false);
}

uint16_t dos_resize_block(uint16_t paragraphs, uint16_t* largest) {
  *largest = 0;
  uint16_t err = gate(0x4A, 0);
  if (err == 8) *largest = g.memory;
  if (!err) {
    if (paragraphs <= g.memory) {
      g.block = paragraphs;
    } else {
      err = 8;
      *largest = g.memory;
      fs::note_error(8);
    }
  }
  log_dos(0x4A, 0, paragraphs, 0, 0, err, err == 8 ? *largest : err ? 0 : paragraphs);
  return err;
}

uint32_t dos_get_vector(uint8_t number) {
  gate(0x35, number);
  uint32_t v = g.vectors[number];
  log_dos(0x35, number, uint16_t(v), 0, 0, 0, uint16_t(v >> 16));
  return v;
}

void dos_set_vector(uint8_t number, uint32_t value) {
  gate(0x25, number);
  g.vectors[number] = value;
  log_dos(0x25, number, uint16_t(value >> 16), 0, uint16_t(value), 0, 0);
}

uint32_t pc_host_handler(uint8_t number) {
  // Our handlers sit in the program's code, one stub each.
  return uint32_t(psp_segment) << 16 | uint16_t(0x0180 + number * 4);
}

uint8_t dos_get_break() {
  gate(0x33, 0x00);
  log_dos(0x33, 0x00, 0, 0, g.break_state, 0, g.break_state);
  return g.break_state;
}

void dos_set_break(uint8_t state) {
  gate(0x33, 0x01);
  g.break_state = state ? 1 : 0;
  log_dos(0x33, 0x01, 0, 0, state, 0, 0);
}

void dos_direct_output(uint8_t byte) {
  gate(0x06, 0);
  log_dos(0x06, 0, 0, 0, byte, 0, 0);
  detail::write_standard_output(&byte, 1);
}

uint8_t dos_flush_and_read_key() {
  gate(0x0C, 0x07);
  detail::drop_typed_keys();
  int key = detail::stdin_is_console() ? detail::read_key() : detail::read_standard_input();
  if (key >= 0) ++g.keys_read;
  // With no key to come, the wait ends as if Enter were pressed.
  uint8_t k = key < 0 ? 0x0D : uint8_t(key);
  log_dos(0x0C, 0x07, 0, 0, 0, 0, k);
  return k;
}

void dos_disk_reset() {
  gate(0x0D, 0);
  log_dos(0x0D, 0, 0, 0, 0, 0, 0);
}

// ------------------------------------------------------- the korvelt program

namespace emu {

namespace {

enum : size_t { environment_limit = 0x8000 };

}  // namespace

namespace detail {

bool private_directory(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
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

}  // namespace detail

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
// gets the host directory that TEMP names.
std::vector<std::string> dos_environment(const std::string& cwd, std::string* work) {
  std::vector<std::string> entries;
  size_t used = 1;  // the empty entry that ends the block
  bool has_comspec = false, has_temp = false;
  for (char** e = environ; e && *e; ++e) {
    if (named(*e, "COMSPEC")) has_comspec = true;
    if (named(*e, "TEMP") && (*e)[5] != '\0') has_temp = true;
  }
  std::string temp_entry;
  const char* host_temp = getenv("TEMP");
  std::string host = has_temp ? absolute(host_temp, cwd) : detail::private_work_directory();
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

int main_from_host(int argc, char** argv) {
  // Output that a closed pipe cannot take is lost, as DOS loses it.
  signal(SIGPIPE, SIG_IGN);
  reset();
  std::string cwd = working_directory();
  set_drive('C', "/");
  set_current_drive('C');
  set_current_directory('C', cwd);
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(argv[i]);
  set_arguments(arguments);
  std::string work;
  set_environment(dos_environment(cwd, &work));
  use_host_standard_handles();
  if (isatty(1)) core::view_enable(1);
  if (isatty(0)) core::keyboard_enable(0);
  // Work files have fixed names: runs that share the directory go one
  // after the other.
  if (!work.empty()) detail::lock_directory(work);
  arguments.clear();
  work.clear();
  outcome out = run();
  detail::terminal_finish();
  return out.return_code < 0 ? 0 : out.return_code;
}

}  // namespace emu
