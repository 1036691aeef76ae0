// Environment lookup, command-interpreter runs and file deletion.
//
// The environment block is read where DOS keeps it, byte by byte through
// its segment; nothing of it is copied but the value asked for.
#include "host/shell.h"

#include "host/bytes.h"
#include "host/channels.h"
#include "host/names.h"
#include "host/program.h"
#include "host/trap.h"
#include "platform/dos_errors.h"
#include "platform/pc.h"

namespace {

enum : uint16_t {
  command_max = 124,
  environment_limit = 0x8000,  // DOS never gives a larger block
};

uint16_t environment_segment() { return pc_psp_word(0x2C); }

uint8_t env_byte(uint16_t offset) { return pc_far_byte(environment_segment(), offset); }

// The offset just past the entry's NUL.
uint16_t next_entry(uint16_t at) {
  while (at < environment_limit && env_byte(at) != 0) ++at;
  return static_cast<uint16_t>(at + 1);
}

// The offset of the value of the first entry that starts with name and
// "=", or 0 when none does (an entry's value never starts at offset 0).
uint16_t find_value(const uint8_t* name, uint16_t length) {
  for (uint16_t at = 0; at < environment_limit && env_byte(at) != 0; at = next_entry(at)) {
    uint16_t i = 0;
    while (i < length && env_byte(static_cast<uint16_t>(at + i)) == name[i]) ++i;
    if (i == length && env_byte(static_cast<uint16_t>(at + i)) == '=')
      return static_cast<uint16_t>(at + i + 1);
  }
  return 0;
}

uint16_t value_length(uint16_t from) {
  uint16_t at = from;
  while (at < environment_limit && env_byte(at) != 0) ++at;
  return static_cast<uint16_t>(at - from);
}

// The value as a text with a NUL after it, for handing to DOS.
text value_text(uint16_t from, bool terminated) {
  uint16_t length = value_length(from);
  uint8_t* fill;
  text value = text_new(static_cast<uint16_t>(length + (terminated ? 1 : 0)), &fill);
  for (uint16_t i = 0; i < length; ++i) fill[i] = env_byte(static_cast<uint16_t>(from + i));
  if (terminated) fill[length] = 0;
  return value;
}

// What 4B00h is handed; one run at a time, so these can be the program's.
uint8_t command_tail[1 + 127 + 1] = {};
char command_text[command_max + 1] = {};
uint8_t fcb1[37] = {};
uint8_t fcb2[37] = {};

void build_tail(text command) {
  uint16_t n = 0;
  if (command.length > 0) {
    command_tail[1] = '/';
    command_tail[2] = 'C';
    command_tail[3] = ' ';
    copy_bytes(command_tail + 4, command.bytes, command.length);
    n = static_cast<uint16_t>(3 + command.length);
  }
  command_tail[0] = static_cast<uint8_t>(n);
  command_tail[1 + n] = 0x0D;
}

// The two FCBs hold the command's first two words, as DOS parses them.
void fill_fcbs(text command) {
  copy_bytes(reinterpret_cast<uint8_t*>(command_text), command.bytes, command.length);
  command_text[command.length] = 0x0D;
  const char* at = command_text;
  dos_parse_filename(&at, parse_skip_separators, fcb1);
  dos_parse_filename(&at, parse_skip_separators, fcb2);
}

enum : uint16_t { found_name_max = sizeof(dos_find_record::name) };
dos_find_record find_record = {};

}  // namespace

namespace {

text get_environment_within(text name) {
  if (name.length == 0) raise_failure(failure::illegal_function);
  for (uint16_t i = 0; i < name.length; ++i)
    if (name.bytes[i] == ' ' || name.bytes[i] == '=') raise_failure(failure::illegal_function);
  uint16_t value = find_value(name.bytes, name.length);
  if (value == 0) {
    uint8_t* none;
    return text_new(0, &none);
  }
  return value_text(value, false);
}

}  // namespace

text get_environment(text name) {
  return as_service(__builtin_return_address(0), get_environment_within, name);
}

namespace {

void run_command_within(text command) {
  if (command.length > command_max) raise_failure(failure::illegal_function);
  build_tail(command);
  static const uint8_t comspec[] = {'C', 'O', 'M', 'S', 'P', 'E', 'C'};
  uint16_t found = find_value(comspec, sizeof comspec);
  const char* program = "\\COMMAND.COM";
  if (found != 0) program = reinterpret_cast<const char*>(value_text(found, true).bytes);
  fill_fcbs(command);

  hand_over_to_command();
  dos_exec_block block = {0, command_tail, fcb1, fcb2};
  dos_error err = dos_exec(program, &block);
  take_over_from_command();

  if (err == dos_error::not_enough_memory) raise_failure(failure::out_of_memory);
  if (err != dos_error::none) raise_failure(failure::illegal_function);
}

}  // namespace

void run_command(text command) {
  as_service(__builtin_return_address(0), run_command_within, command);
}

namespace {

void delete_files_within(text name) {
  bool pattern = false;
  text normalized = normalize_name(name, &pattern);

  // The full name of each match: the directory part, then the found name.
  uint8_t full[normalized_name_max + found_name_max + 1];
  uint16_t directory = normalized.length;
  while (directory > 0 && !is_separator(normalized.bytes[directory - 1])) --directory;
  copy_bytes(full, normalized.bytes, normalized.length);
  full[normalized.length] = 0;

  dos_set_dta(&find_record);
  if (dos_find_first(reinterpret_cast<const char*>(full), attributes_none) != dos_error::none)
    raise_failure(failure::file_not_found);
  for (;;) {
    uint16_t length = directory;
    for (uint16_t i = 0; i < found_name_max && find_record.name[i] != 0; ++i)
      full[length++] = static_cast<uint8_t>(find_record.name[i]);
    full[length] = 0;
    open_name_check(text{full, length});
    dos_error err = dos_delete(reinterpret_cast<const char*>(full));
    if (err == dos_error::access_denied) raise_failure(failure::path_file_access_error);
    if (err != dos_error::none) raise_failure(failure::file_not_found);
    if (dos_find_next() != dos_error::none) return;
  }
}

}  // namespace

void delete_files(text name) { as_service(__builtin_return_address(0), delete_files_within, name); }
