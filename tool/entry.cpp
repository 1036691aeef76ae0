// The tool's entry: the help test and the usage screen.
#include "host/console.h"
#include "host/program.h"
#include "host/texts.h"
#include "tool/convert.h"

// Turns the command tail into the target name, then either prints the help text or starts the
// conversion. Both names are shared state: the conversion run and the failure screen read them
// after the entry has set them.
text target_name = {nullptr, 0};
text work_prefix = {nullptr, 0};

void korvelt_entry() {
  // Stays empty until conversion_run has joined TEMP and the separator, so a failure before that
  // shows no directory.
  work_prefix = text{nullptr, 0};
  target_name = text_keep(read_command_tail());
  end_statement();
  // Both tests are numbers joined by a bitwise OR: an empty name gives -1,
  // a "/?" anywhere its 1-based position.
  int16_t empty = target_name.length == 0 ? -1 : 0;
  int16_t help = static_cast<int16_t>(text_find(target_name, T("/?")));
  // "A.TXT /?" gives 0 | 7 and shows the help; "A.TXT" gives 0 | 0 and is converted.
  if ((empty | help) != 0) {
    show_usage_screen();
    end_program();
  }
  conversion_run();
}

// Only prints; ending the program is left to the caller. The print_text pieces build one line,
// which the next print_line ends.
void show_usage_screen() {
  print_line(T(" KORVELT:      A simple program to convert files containing"));
  print_text(T("               carriage-return/linefeed "));
  print_text(T("\""));
  print_text(T("CR/LF"));
  print_text(T("\""));
  print_line(T(" combination"));
  print_line(T("               to the MAC standard CR only."));
  print_line(T(" "));
  print_line(T(" FROM DOS:     KORVELT CKING101.TXT     would take the DOS"));
  print_line(T("               file named CKING101.TXT and make it MAC."));
  print_line(T(" FROM WINDOWS: From File Manager, drag the file (CKING101.TXT)"));
  print_line(T("               and drop it on KORVELT.EXE."));
  print_line(T(" "));
  print_line(T("NOTES:         KORVELT.TXT will be created in the directory"));
  print_line(T("               pointed to by your TEMP environment variable,"));
  print_line(T("               and it will contain your original file BUT it"));
  print_line(T("               will be deleted (so you can UNDELETE it if"));
  print_line(T("               you REALLY need your original file back!)"));
  print_line(T("Written by the KORVELT developers; provided as is, without any warranty."));
}
