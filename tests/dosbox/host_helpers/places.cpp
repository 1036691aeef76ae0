// PLACES N: the host services without the tool, called from this
// program's own code as the tool calls them, with no trap set, so that the
// failure gets the untrapped report.  N is 1 or 2: a name the
// normalization refuses, opened from one function or from another; 3: a
// failure raised by this code itself.  First it prints "site=XXXX", the
// offset of the function that makes the call; the report's place is the
// return point of that call, inside that function.
#include "host/channels.h"
#include "host/console.h"
#include "host/program.h"
#include "host/texts.h"
#include "host/trap.h"
#include "platform/dos/dos_calls.h"
#include "platform/pc.h"

namespace {

[[gnu::noinline]] void site_one() { open_channel(T("ONE<1"), 1, mode_input); }

[[gnu::noinline]] void site_two() { open_channel(T("TWO<2"), 2, mode_input); }

[[gnu::noinline]] void site_three() { raise_failure(failure::file_not_found); }

void show_site(void (*site)()) {
  uint16_t offset = near_offset(reinterpret_cast<const void*>(site));
  static uint8_t line[9] = {'s', 'i', 't', 'e', '=', 0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    uint8_t digit = static_cast<uint8_t>((offset >> (12 - 4 * i)) & 0x0F);
    line[5 + i] = static_cast<uint8_t>(digit < 10 ? '0' + digit : 'A' + digit - 10);
  }
  print_line(text{line, sizeof line});
}

void top() {
  uint8_t which = pc_psp_byte(0x82);
  void (*site)() = which == '1' ? site_one : which == '2' ? site_two : site_three;
  show_site(site);
  site();
  end_program();
}

}  // namespace

extern "C" void program_main() { start_program(top); }
