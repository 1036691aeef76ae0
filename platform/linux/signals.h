// The signals that end the korvelt program.
#ifndef KORVELT_PLATFORM_LINUX_SIGNALS_H
#define KORVELT_PLATFORM_LINUX_SIGNALS_H

namespace front {

// SIGINT, SIGTERM, SIGHUP and SIGQUIT end the program at once, or after
// the write in progress (the emulated PC holds them off through its
// signal hooks, which this sets): the terminal is given back, a half-made
// new file removed, and the exit status is 128 + the signal.  While a key
// is read in raw mode, SIGTSTP too gives the terminal back first.
void install_signal_exit();

}  // namespace front

#endif
