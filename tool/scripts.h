// The conversion's two scripts, line by line: the texts of their own and
// the places where the run's names go in.  The run writes them from here
// (tool/convert.cpp), and korvelt's drive layout asks here how long their
// lines will be, so a change to a script's text changes both.
#ifndef KORVELT_TOOL_SCRIPTS_H
#define KORVELT_TOOL_SCRIPTS_H

#include <stddef.h>
#include <stdint.h>

// What DOS's command interpreter reads of a batch line.
enum : uint16_t { script_line_max = 127 };

// The work files, in TEMP, and what joins TEMP and their names.
inline constexpr char backup_file[] = "KORVELT.txt";
inline constexpr char converted_file[] = "KORVELT.tmp";
inline constexpr char script_file[] = "KORVELT.BAT";
inline constexpr char work_separator[] = "\\";

// Where a run's name goes into a line, as the line holds it (each "%"
// doubled); the COPY names in the form COPY reads.
enum class script_slot : uint8_t {
  none,            // a text of the script's own, or no piece
  target_copy,     // the target, for COPY
  backup_copy,     // the backup in TEMP, for COPY
  converted_copy,  // the converted file in TEMP, for COPY
  target_echo,     // the target as typed, for ECHO
  prefix_echo,     // TEMP and the separator, for ECHO
};

struct script_piece {
  const char* own;  // the script's own text, or nullptr
  uint8_t length;   // the own text's length
  script_slot slot;

  constexpr script_piece() : own(nullptr), length(0), slot(script_slot::none) {}
  template <size_t size>
  constexpr script_piece(const char (&own_text)[size])
      : own(own_text), length(static_cast<uint8_t>(size - 1)), slot(script_slot::none) {}
  constexpr script_piece(script_slot name) : own(nullptr), length(0), slot(name) {}
};

enum : uint8_t { script_line_pieces = 5, script_lines_most = 6 };
struct script_line_form {
  script_piece pieces[script_line_pieces];
};

inline constexpr script_line_form backup_script_lines[] = {
    {{"@copy ", script_slot::target_copy, " ", script_slot::backup_copy, " > nul"}},
    {{"@cls"}},
    {{"@echo Backup file ", script_slot::prefix_echo, "KORVELT.TXT has been created."}},
    {{"@echo STANDBY: processing ", script_slot::target_echo}},
};

// It deletes the converted file only, by its own name: the backup goes
// when the tool has seen the target converted.
inline constexpr script_line_form replace_script_lines[] = {
    {{"@copy ", script_slot::converted_copy, " ", script_slot::target_copy, " > nul"}},
    {{"@del ", script_slot::converted_copy, " > nul"}},
    {{"@cls"}},
    {{"@echo Backup file ", script_slot::prefix_echo, "KORVELT.TXT has been created."}},
    {{"@echo Original file ", script_slot::target_echo, " has been modified."}},
    {{"@echo Backup file has been deleted. UNDELETE if needed."}},
};

static_assert(sizeof backup_script_lines / sizeof backup_script_lines[0] <= script_lines_most &&
                  sizeof replace_script_lines / sizeof replace_script_lines[0] <= script_lines_most,
              "a script has room for its lines");

// How long a name is in a line, for a target of target_length bytes and a
// TEMP of temp_length bytes.
constexpr uint32_t script_slot_length(script_slot slot, uint32_t target_length,
                                      uint32_t temp_length) {
  const uint32_t prefix = temp_length + sizeof work_separator - 1;
  switch (slot) {
    case script_slot::target_copy:
    case script_slot::target_echo:
      return target_length;
    case script_slot::backup_copy:
      return prefix + sizeof backup_file - 1;
    case script_slot::converted_copy:
      return prefix + sizeof converted_file - 1;
    case script_slot::prefix_echo:
      return prefix;
    case script_slot::none:
      break;
  }
  return 0;
}

template <size_t count>
constexpr uint32_t longest_line_of(const script_line_form (&lines)[count], uint32_t target_length,
                                   uint32_t temp_length) {
  uint32_t longest = 0;
  for (const script_line_form& line : lines) {
    uint32_t length = 0;
    for (const script_piece& piece : line.pieces)
      length +=
          piece.own ? piece.length : script_slot_length(piece.slot, target_length, temp_length);
    if (length > longest) longest = length;
  }
  return longest;
}

// The longest line of either script for a target and a TEMP of these
// lengths, each as the lines hold it (the target's COPY and ECHO forms
// alike long, as a name in DOS's own form has them).  The run refuses a
// target whose lines would be longer than script_line_max.
constexpr uint32_t longest_script_line(uint32_t target_length, uint32_t temp_length) {
  const uint32_t backup = longest_line_of(backup_script_lines, target_length, temp_length);
  const uint32_t replace = longest_line_of(replace_script_lines, target_length, temp_length);
  return backup > replace ? backup : replace;
}

#endif
