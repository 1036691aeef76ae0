// The trap's handler: the failure screen.
#include "host/console.h"
#include "host/program.h"
#include "host/texts.h"
#include "tool/convert.h"

// Shows the same message whatever the failure was, with the target as typed and the work prefix
// filled in, then ends the program without deleting any work file itself.
void failure_screen() {
  print_line(T("                        OOPS !"));
  print_line(T("  An incredibly fatal error has occurred. The most likely"));
  print_text(T("  cause is that your file "));
  print_text(target_name);
  print_line(T(" is open,"));
  print_line(T("  doesn't exist, or is write-protected. Temporary files"));
  print_text(T("  created in "));
  print_text(work_prefix);
  print_line(T(" have been left for you."));
  end_program();
}
