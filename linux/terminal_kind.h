// What kind of terminal korvelt shows the screen on.
#ifndef KORVELT_LINUX_TERMINAL_KIND_H
#define KORVELT_LINUX_TERMINAL_KIND_H

#include <string>

namespace front {

// Whether the terminal that TERM names can take the screen's redraw: its
// entry in the terminal database (TERMINFO, ~/.terminfo, TERMINFO_DIRS,
// the system's) moves the cursor up and erases to the ends of a line and
// of the screen.  False for TERM unset, empty or dumb, or not found.
bool terminal_can_redraw();
// The same test on a compiled database entry's bytes.
bool entry_can_redraw(const std::string& entry);

}  // namespace front

#endif
