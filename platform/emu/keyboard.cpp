// The keyboard: what a test typed ahead or presses later, then the host's
// terminal in raw mode, one key at a time.
#include "platform/emu/keyboard.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <deque>
#include <string>

#include "platform/emu/emu.h"
#include "platform/emu/host_program.h"
#include "platform/emu/target_gate.h"
#include "platform/emu/terminal.h"

namespace emu::detail {

namespace {

struct keyboard_state {
  std::deque<uint8_t> typed, later;
  unsigned keys_read = 0;
  int fd = -1;  // the host terminal, for the korvelt program
};
keyboard_state g_keys;

int g_key_fd = -1;
termios g_saved_termios;
volatile sig_atomic_t g_in_raw = 0;

// An arrow or function key is ESC and a sequence: the rest is dropped, so
// that it reaches neither the program nor, later, the shell.
void drop_sequence(int fd) {
  pollfd p = {fd, POLLIN, 0};
  uint8_t rest[32];
  while (poll(&p, 1, 30) > 0 && (p.revents & POLLIN)) {
    ssize_t n = read(fd, rest, sizeof rest);
    if (n <= 0) break;
  }
}

}  // namespace

void give_terminal_back() {
  if (g_in_raw) tcsetattr(g_key_fd, TCSANOW, &g_saved_termios);
}

int read_terminal_key(int fd) {
  termios raw;
  bool is_terminal = tcgetattr(fd, &g_saved_termios) == 0;
  if (is_terminal) {
    g_key_fd = fd;
    // A signal now must give the terminal back before it ends or stops us.
    raw_keys(true);
    raw = g_saved_termios;
    // One key at a time, no echo; Enter gives CR as on a PC keyboard, and
    // Ctrl-C is a key (03h) as DOS's unchecked input gives it.
    raw.c_lflag &= tcflag_t(~(ICANON | ECHO | ISIG));
    raw.c_iflag &= tcflag_t(~(ICRNL | INLCR | IGNCR));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    g_in_raw = 1;
    tcsetattr(fd, TCSANOW, &raw);
  }
  uint8_t key = 0;
  ssize_t n;
  do n = read(fd, &key, 1);
  while (n < 0 && errno == EINTR);
  if (n == 1 && key == 0x1B && is_terminal) drop_sequence(fd);
  if (is_terminal) {
    tcsetattr(fd, TCSANOW, &g_saved_termios);
    g_in_raw = 0;
    raw_keys(false);
  }
  if (n != 1) return -1;
  return key == 0x7F ? 0x08 : key;  // the terminal's Backspace is DOS's BS
}

int read_key() {
  if (!g_keys.typed.empty()) {
    uint8_t k = g_keys.typed.front();
    g_keys.typed.pop_front();
    return k;
  }
  if (!g_keys.later.empty()) {
    uint8_t k = g_keys.later.front();
    g_keys.later.pop_front();
    return k;
  }
  if (g_keys.fd < 0 || !open_gate_for_input()) return -1;
  terminal_refresh();  // the person sees what they answer
  return read_terminal_key(g_keys.fd);
}

void drop_typed_keys() {
  g_keys.typed.clear();
  if (g_keys.fd >= 0) tcflush(g_keys.fd, TCIFLUSH);
}

void count_key_read() { ++g_keys.keys_read; }

void reset_keyboard() { g_keys = keyboard_state(); }

void keyboard_enable(int fd) { g_keys.fd = fd; }

void add_typed_keys(const std::string& keys) {
  g_keys.typed.insert(g_keys.typed.end(), keys.begin(), keys.end());
}

void add_later_keys(const std::string& keys) {
  g_keys.later.insert(g_keys.later.end(), keys.begin(), keys.end());
}

unsigned keys_read_count() { return g_keys.keys_read; }

}  // namespace emu::detail

namespace emu {

int read_terminal_key(int fd) { return detail::read_terminal_key(fd); }
void use_host_keyboard(int fd) { detail::keyboard_enable(fd); }
void give_terminal_back() { detail::give_terminal_back(); }

}  // namespace emu
