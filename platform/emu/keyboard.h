// The keyboard: keys typed ahead, keys pressed later, and the host's
// terminal read one key at a time.
#ifndef KORVELT_PLATFORM_EMU_KEYBOARD_H
#define KORVELT_PLATFORM_EMU_KEYBOARD_H

#include <string>

namespace emu::detail {

// Next key from the type-ahead or the terminal, -1 when no key can come.
int read_key();
void drop_typed_keys();
// A key the program took through 0Ch.
void count_key_read();
void reset_keyboard();
// The keyboard is the host's terminal on this descriptor (-1: none).
void keyboard_enable(int fd);
// One key from the host terminal, read without echo; -1 at its end.
int read_terminal_key(int fd);
// The terminal's own mode back if a key read had changed it; safe in a
// signal handler.
void give_terminal_back();
// For the test bench: keys typed before a wait and keys pressed after
// one begins; the keys 07h has read.
void add_typed_keys(const std::string& keys);
void add_later_keys(const std::string& keys);
unsigned keys_read_count();

}  // namespace emu::detail

#endif
