// The conversion run: back the target up, convert it into the work copy,
// and let the replace script put the copy in its place.
//
// The scripts are batch files that the command interpreter runs, and the
// target's name goes into them as typed.  A name holding "<", ">" or "|"
// would redirect or pipe a script's commands, so it is refused before any
// script is written; a "%" is doubled so that the batch expansion gives
// the name back.
#include "tool/convert.h"

#include "host/channels.h"
#include "host/program.h"
#include "host/shell.h"
#include "host/texts.h"
#include "host/trap.h"

namespace {

enum : uint16_t { target_channel = 1, converted_channel = 2, script_channel = 3 };

void refuse_unsafe_name(text name) {
  for (uint16_t i = 0; i < name.length; ++i) {
    uint8_t b = name.bytes[i];
    if (b == '<' || b == '>' || b == '|') raise_failure(failure_bad_file_name);
  }
}

// The form of a text inside a batch line.
text batch_form(text value) {
  uint16_t percents = 0;
  for (uint16_t i = 0; i < value.length; ++i)
    if (value.bytes[i] == '%') ++percents;
  if (percents == 0) return value;
  uint8_t* fill;
  text doubled = text_new(static_cast<uint16_t>(value.length + percents), &fill);
  for (uint16_t i = 0; i < value.length; ++i) {
    *fill++ = value.bytes[i];
    if (value.bytes[i] == '%') *fill++ = '%';
  }
  return doubled;
}

text work_file(text name) { return text_join(work_prefix, name); }

void write_backup_script(text target, text prefix) {
  channel_print_text(script_channel, T("@copy "));
  channel_print_text(script_channel, target);
  channel_print_text(script_channel, T(" "));
  channel_print_text(script_channel, prefix);
  channel_print_line(script_channel, T("KORVELT.txt > nul"));
  channel_print_line(script_channel, T("@cls"));
  channel_print_text(script_channel, T("@echo Backup file "));
  channel_print_text(script_channel, prefix);
  channel_print_line(script_channel, T("KORVELT.TXT has been created."));
  channel_print_text(script_channel, T("@echo STANDBY: processing "));
  channel_print_line(script_channel, target);
}

void write_replace_script(text target, text prefix) {
  channel_print_text(script_channel, T("@copy "));
  channel_print_text(script_channel, prefix);
  channel_print_text(script_channel, T("KORVELT.tmp "));
  channel_print_text(script_channel, target);
  channel_print_line(script_channel, T(" > nul"));
  channel_print_text(script_channel, T("@del "));
  channel_print_text(script_channel, prefix);
  channel_print_line(script_channel, T("KORVELT.t* > nul"));
  channel_print_line(script_channel, T("@cls"));
  channel_print_text(script_channel, T("@echo Backup file "));
  channel_print_text(script_channel, prefix);
  channel_print_line(script_channel, T("KORVELT.TXT has been created."));
  channel_print_text(script_channel, T("@echo Original file "));
  channel_print_text(script_channel, target);
  channel_print_line(script_channel, T(" has been modified."));
  channel_print_line(script_channel, T("@echo Backup file has been deleted. UNDELETE if needed."));
}

void write_script(void (*lines)(text, text)) {
  open_channel(work_file(T("KORVELT.BAT")), script_channel, mode_output);
  end_statement();
  lines(batch_form(target_name), batch_form(work_prefix));
  end_statement();
  close_channel(script_channel);
}

void run_script() {
  run_command(work_file(T("KORVELT.BAT")));
  end_statement();
  delete_files(work_file(T("KORVELT.BAT")));
  end_statement();
}

}  // namespace

void conversion_run() {
  set_error_trap(failure_screen);
  work_prefix = text_keep(text_join(get_environment(T("TEMP")), T("\\")));
  end_statement();
  refuse_unsafe_name(target_name);

  write_script(write_backup_script);
  run_script();

  open_channel(target_name, target_channel, mode_input);
  end_statement();
  open_channel(work_file(T("KORVELT.tmp")), converted_channel, mode_output);
  end_statement();
  line_end_filter();
  close_channel(target_channel);
  close_channel(converted_channel);

  write_script(write_replace_script);
  run_script();
  end_program();
}
