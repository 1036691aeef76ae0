// The conversion run: back the target up, convert it into the work copy,
// and let the replace script put the copy in its place.
//
// The scripts are batch files that the command interpreter runs, so the
// run checks before it writes anything that they can mean only what they
// say: the target is a plain name of an existing file that DOS lets us
// update and no work file, and every script line fits what the
// interpreter reads of a batch line.  The COPY and DEL lines name the
// files as DOS's COPY reads them; a "%" is doubled so that the batch
// expansion gives the name back.  What the scripts did is checked after
// each of them, since the interpreter tells us nothing: the backup must
// hold the target's size before the target is touched, and the target
// the converted size before the backup goes.
#include "tool/convert.h"

#include "host/bytes.h"
#include "host/channels.h"
#include "host/files.h"
#include "host/names.h"
#include "host/program.h"
#include "host/shell.h"
#include "host/texts.h"
#include "host/trap.h"
#include "tool/scripts.h"

namespace {

enum : uint16_t { target_channel = 1, converted_channel = 2, script_channel = 3 };

// A script line is its pieces, printed one after another.
struct script_line {
  text pieces[script_line_pieces];
  uint8_t count;
};
struct script {
  script_line lines[script_lines_most];
  uint8_t count;
};

// The names the run works with, kept for the whole run.
struct run_names {
  text target;     // normalized
  text backup;     // normalized
  text converted;  // normalized
  text script;     // normalized
  // As the scripts write them.
  text target_copy, backup_copy, converted_copy;
  text target_echo, prefix_echo;
};

// A blank or a control byte would end a name inside a script line (a line
// feed would start a new command), and "<", ">" or "|" would redirect or
// pipe it.
void refuse_unsafe_bytes(text name) {
  for (uint16_t i = 0; i < name.length; ++i) {
    uint8_t b = name.bytes[i];
    if (b <= ' ' || b == '<' || b == '>' || b == '|') raise_failure(failure::bad_file_name);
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

text kept_normalized(text name) {
  bool pattern = false;
  text normalized = normalize_name(name, &pattern);
  if (pattern) raise_failure(failure::bad_file_name);
  return text_keep(normalized);
}

text kept_copy_form(text name) { return text_keep(batch_form(copy_form(name))); }

// Normalized names of one file can still differ in their separators.
bool same_file(text a, text b) {
  uint16_t i = 0;
  uint16_t j = 0;
  while (i < a.length && j < b.length) {
    if (is_separator(a.bytes[i]) && is_separator(b.bytes[j])) {
      while (i < a.length && is_separator(a.bytes[i])) ++i;
      while (j < b.length && is_separator(b.bytes[j])) ++j;
      continue;
    }
    if (a.bytes[i] != b.bytes[j]) return false;
    ++i;
    ++j;
  }
  return i == a.length && j == b.length;
}

text piece_text(const script_piece& piece, const run_names& n) {
  switch (piece.slot) {
    case script_slot::target_copy:
      return n.target_copy;
    case script_slot::backup_copy:
      return n.backup_copy;
    case script_slot::converted_copy:
      return n.converted_copy;
    case script_slot::target_echo:
      return n.target_echo;
    case script_slot::prefix_echo:
      return n.prefix_echo;
    case script_slot::none:
      break;
  }
  return text{reinterpret_cast<const uint8_t*>(piece.own), piece.length};
}

// A script as tool/scripts.h describes it, with this run's names.
template <size_t count>
void fill_script(const script_line_form (&lines)[count], const run_names& n, script* s) {
  s->count = 0;
  for (const script_line_form& form : lines) {
    script_line& line = s->lines[s->count++];
    line.count = 0;
    for (const script_piece& piece : form.pieces) {
      text t = piece_text(piece, n);
      if (t.bytes) line.pieces[line.count++] = t;
    }
  }
}

void refuse_long_lines(const script& s) {
  for (uint8_t l = 0; l < s.count; ++l) {
    uint32_t length = 0;
    for (uint8_t p = 0; p < s.lines[l].count; ++p) length += s.lines[l].pieces[p].length;
    if (length > script_line_max) raise_failure(failure::bad_file_name);
  }
}

void write_script(const script& s, text name) {
  open_channel(name, script_channel, mode_output);
  end_statement();
  for (uint8_t l = 0; l < s.count; ++l) {
    const script_line& line = s.lines[l];
    for (uint8_t p = 0; p + 1 < line.count; ++p) channel_print_text(script_channel, line.pieces[p]);
    channel_print_line(script_channel, line.pieces[line.count - 1]);
  }
  close_channel(script_channel);
}

// The interpreter reads a "/" as the start of a switch: the script is
// named to it with "\" alone, each "/" of TEMP turned, nothing else.
text command_form(text path) {
  uint8_t* fill;
  text command = text_new(path.length, &fill);
  for (uint16_t i = 0; i < path.length; ++i)
    fill[i] = path.bytes[i] == '/' ? uint8_t('\\') : path.bytes[i];
  return command;
}

void run_script(text name) {
  run_command(command_form(work_file(T(script_file))));
  end_statement();
  delete_files(name);
  end_statement();
}

// Blanks after the name end it without being part of it, as DOS drops
// them after an extension; the echo lines show the name as typed.
text without_trailing_blanks(text name) {
  uint16_t length = name.length;
  while (length > 0 && name.bytes[length - 1] == ' ') --length;
  return text{name.bytes, length};
}

// The check before anything is written; returns the target's facts.
file_facts check_target(run_names* n, script* backup, script* replace) {
  const text opened = without_trailing_blanks(target_name);
  refuse_unsafe_bytes(opened);
  n->target = kept_normalized(opened);
  check_update_open(n->target);
  file_facts facts;
  // A hidden or system file opens, but COPY would not see it.
  if (!find_file(n->target, &facts)) raise_failure(failure::path_file_access_error);

  n->backup = kept_normalized(work_file(T(backup_file)));
  n->converted = kept_normalized(work_file(T(converted_file)));
  n->script = kept_normalized(work_file(T(script_file)));
  const text work_files[3] = {n->backup, n->converted, n->script};
  for (const text& work : work_files)
    if (same_file(n->target, work)) raise_failure(failure::file_already_open);

  refuse_unsafe_bytes(work_prefix);
  n->target_copy = kept_copy_form(opened);
  n->backup_copy = kept_copy_form(work_file(T(backup_file)));
  n->converted_copy = kept_copy_form(work_file(T(converted_file)));
  n->target_echo = text_keep(batch_form(target_name));
  n->prefix_echo = text_keep(batch_form(work_prefix));
  end_statement();
  fill_script(backup_script_lines, *n, backup);
  fill_script(replace_script_lines, *n, replace);
  refuse_long_lines(*backup);
  refuse_long_lines(*replace);
  return facts;
}

bool same_facts(const file_facts& a, const file_facts& b) {
  return a.size == b.size && a.time == b.time && a.date == b.date;
}

}  // namespace

void conversion_run() {
  set_error_trap(failure_screen);
  work_prefix = text_keep(text_join(get_environment(T("TEMP")), T(work_separator)));
  end_statement();

  run_names names;
  script backup;
  script replace;
  file_facts original = check_target(&names, &backup, &replace);

  // The backup check must see this run's backup only.
  remove_file(names.backup);
  write_script(backup, names.script);
  run_script(names.script);
  file_facts copy;
  if (!find_file(names.backup, &copy)) raise_failure(failure::file_not_found);
  if (copy.size != original.size) raise_failure(failure::disk_full);

  // By the names the check normalized: the files checked are the files
  // opened, and DOS is not asked for the current directory again.
  open_channel(names.target, target_channel, mode_input);
  open_channel(names.converted, converted_channel, mode_output);
  uint32_t converted_size = line_end_filter();
  close_channel(target_channel);
  close_channel(converted_channel);
  // Bytes written to the target meanwhile would be lost by the copy back.
  file_facts now;
  if (!find_file(names.target, &now) || !same_facts(now, original))
    raise_failure(failure::path_file_access_error);

  write_script(replace, names.script);
  run_script(names.script);
  if (!find_file(names.target, &now) || now.size != converted_size)
    raise_failure(failure::path_file_access_error);
  // The script's DEL may not have removed the work copy.  The target is
  // converted by now, so a copy that stays even so is left and the run
  // still counts as converted.
  remove_file_quietly(names.converted);
  remove_file(names.backup);
  end_program();
}
