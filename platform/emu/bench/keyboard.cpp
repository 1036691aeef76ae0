// The bench's keys, and the standard output it collects.
#include "platform/emu/keyboard.h"

#include <string>

#include "platform/emu/bench.h"
#include "platform/emu/handles.h"

namespace emu {

void type_ahead(const std::string& keys) { detail::add_typed_keys(keys); }
void press_later(const std::string& keys) { detail::add_later_keys(keys); }
unsigned keys_read() { return detail::keys_read_count(); }

std::string stdout_bytes() { return detail::captured_output(); }

}  // namespace emu
