// The signals that end the korvelt program, and those that come while the
// host terminal is in raw mode for a key.
#include "platform/linux/signals.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "platform/emu/emu.h"

namespace front {

namespace {

const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

[[noreturn]] void exit_for_signal(int signal_number) {
  emu::leave_at_once();
  _exit(128 + signal_number);
}

void on_signal(int signal_number) { exit_for_signal(signal_number); }

// Nested holds restore the mask that the outermost one found.
int g_held = 0;
sigset_t g_before_hold;

void hold() {
  sigset_t held;
  sigemptyset(&held);
  for (int s : ending_signals) sigaddset(&held, s);
  sigset_t before;
  sigprocmask(SIG_BLOCK, &held, &before);
  if (g_held++ == 0) g_before_hold = before;
}

// A signal that came meanwhile is delivered here, and ends the program.
void release() {
  if (g_held > 0 && --g_held == 0) sigprocmask(SIG_SETMASK, &g_before_hold, nullptr);
}

const int raw_mode_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
struct sigaction g_before_raw[5];

void on_signal_in_raw_mode(int signal_number) {
  if (signal_number != SIGTSTP) exit_for_signal(signal_number);
  emu::give_terminal_back();
  // Then the signal does what it would have done.
  ::signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void raw_keys(bool on) {
  if (!on) {
    for (int i = 0; i < 5; ++i) sigaction(raw_mode_signals[i], &g_before_raw[i], nullptr);
    return;
  }
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal_in_raw_mode;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < 5; ++i) sigaction(raw_mode_signals[i], &sa, &g_before_raw[i]);
}

}  // namespace

void install_signal_exit() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int s : ending_signals) sigaddset(&sa.sa_mask, s);
  for (int s : ending_signals) {
    struct sigaction before;
    // A signal the caller had us ignore stays ignored, as for any program.
    if (sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(s, &sa, nullptr);
  }
  emu::signal_hooks hooks;
  hooks.hold = hold;
  hooks.release = release;
  hooks.raw_keys = raw_keys;
  emu::set_signal_hooks(hooks);
}

}  // namespace front
