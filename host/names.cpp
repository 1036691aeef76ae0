// File-name normalization.
//
// One pass over the name, building the full path in a local buffer: the
// drive, the current directory when the name is relative, then the name's
// components with the 8.3 rules applied as each character arrives.  Dots
// that open a component are only counted until the component ends, so "."
// and ".." never take room in the output.
#include "host/names.h"

#include "host/bytes.h"
#include "host/trap.h"
#include "platform/pc.h"

namespace {

bool is_forbidden(uint8_t c) {
  if (c < 32) return true;
  switch (c) {
    case '"':
    case '+':
    case ',':
    case ':':
    case ';':
    case '<':
    case '=':
    case '>':
    case '[':
    case ']':
    case '|':
      return true;
    default:
      return false;
  }
}

[[noreturn]] void bad_name() { raise_failure(failure::bad_file_name); }

struct path_buffer {
  uint8_t bytes[normalized_name_max];
  uint16_t length;

  void append(uint8_t c) {
    if (length >= normalized_name_max) bad_name();
    bytes[length++] = c;
  }
  bool ends_in_separator() const { return length > 0 && is_separator(bytes[length - 1]); }
};

// What is known of the component being read.
struct component {
  uint16_t start;        // its first byte in the output
  uint8_t leading_dots;  // dots while nothing else has come
  uint8_t name_length;
  uint8_t extension_length;
  bool has_chars;
  bool has_dot;
  bool pattern;

  void begin(uint16_t at) { *this = component{at, 0, 0, 0, false, false, false}; }
};

// A component of dots alone is "." or ".."; either leaves the output
// without it.  ".." also takes the component before it, which the root
// does not have.
void resolve_dots(path_buffer* out, const component& c) {
  if (c.leading_dots != 2) return;
  // The separator before this component is at start - 1; the root's is at 2.
  uint16_t separator = static_cast<uint16_t>(c.start - 1);
  if (separator <= 2) bad_name();
  uint16_t at = separator;
  while (at > 2 && !is_separator(out->bytes[at - 1])) --at;
  out->length = at;
}

void take_char(path_buffer* out, component* c, uint8_t ch) {
  if (ch == '.') {
    if (!c->has_chars) {
      if (c->leading_dots == 2) bad_name();  // three dots
      ++c->leading_dots;
      return;
    }
    if (c->has_dot) bad_name();  // a second dot, typed or after a put-in one
    out->append('.');
    c->has_dot = true;
    return;
  }
  if (c->leading_dots > 0) bad_name();  // a dot followed by other characters
  c->has_chars = true;
  if (ch == '*' || ch == '?') c->pattern = true;
  if (!c->has_dot) {
    if (c->name_length < 8) {
      out->append(ch);
      ++c->name_length;
      return;
    }
    out->append('.');
    c->has_dot = true;
  }
  if (c->extension_length < 3) {
    out->append(ch);
    ++c->extension_length;
  }
}

}  // namespace

namespace {

text normalize_name_within(text name, bool* pattern) {
  path_buffer out;
  out.length = 0;
  uint16_t at = 0;

  uint8_t drive;
  if (name.length >= 2 && name.bytes[1] == ':') {
    drive = upper_case(name.bytes[0]);
    at = 2;
  } else {
    drive = static_cast<uint8_t>('A' + dos_current_drive());
  }
  out.append(drive);
  out.append(':');

  if (at >= name.length || !is_separator(name.bytes[at])) {
    // Only a letter has a place in the alphabet that DOS numbers drives
    // by; an absolute name needs none.
    if (drive < 'A' || drive > 'Z') raise_failure(failure::device_unavailable);
    char directory[64];
    if (dos_current_directory(static_cast<uint8_t>(drive - 'A' + 1), directory) != dos_error::none)
      raise_failure(failure::device_unavailable);
    out.append('\\');
    for (uint16_t i = 0; i < 64 && directory[i] != 0; ++i)
      out.append(static_cast<uint8_t>(directory[i]));
    if (!out.ends_in_separator()) out.append('\\');
  }

  component current;
  current.begin(out.length);
  for (; at < name.length; ++at) {
    uint8_t ch = upper_case(name.bytes[at]);
    if (is_separator(ch)) {
      if (current.leading_dots > 0) {
        resolve_dots(&out, current);  // the separator goes with the dots
      } else {
        out.append(ch);
      }
      current.begin(out.length);
      continue;
    }
    if (is_forbidden(ch)) bad_name();
    take_char(&out, &current, ch);
  }
  // The initial separator of a relative name came from the directory, so a
  // final "." or ".." leaves the output ending in one.
  if (current.leading_dots > 0) resolve_dots(&out, current);
  *pattern = current.pattern;

  uint8_t* fill;
  text result = text_new(out.length, &fill);
  copy_bytes(fill, out.bytes, out.length);
  return result;
}

}  // namespace

text normalize_name(text name, bool* pattern) {
  return as_service(__builtin_return_address(0), normalize_name_within, name, pattern);
}

namespace {

// The copy form is built here; 64 if it could not fit a script line anyway.
struct form_buffer {
  uint8_t bytes[256];
  uint16_t length;

  void append(uint8_t c) {
    if (length >= sizeof bytes) bad_name();
    bytes[length++] = c;
  }
};

bool is_dot_dot(const form_buffer& out, uint16_t from) {
  return out.length - from == 2 && out.bytes[from] == '.' && out.bytes[from + 1] == '.';
}

// One component, as the normalization would cut it.
void append_component(form_buffer* out, const uint8_t* bytes, uint16_t length) {
  uint16_t at = 0;
  while (at < length && at < 8 && bytes[at] != '.') out->append(bytes[at++]);
  if (at == length) return;
  out->append('.');
  if (bytes[at] == '.') ++at;
  for (uint16_t end = static_cast<uint16_t>(at + 3); at < length && at < end; ++at)
    out->append(bytes[at]);
}

// Adds one typed component after what the name has given so far: "."
// adds nothing, ".." takes back the component before it where the name
// itself holds one.
void take_component(form_buffer* out, uint16_t root_end, const uint8_t* component,
                    uint16_t length) {
  if (length == 0 || (length == 1 && component[0] == '.')) return;
  uint16_t last = out->length;  // where the last component written begins
  while (last > root_end && out->bytes[last - 1] != '\\') --last;
  bool dot_dot = length == 2 && component[0] == '.' && component[1] == '.';
  if (dot_dot && last < out->length && !is_dot_dot(*out, last)) {
    out->length = last > root_end ? static_cast<uint16_t>(last - 1) : root_end;
    return;
  }
  if (out->length > root_end) out->append('\\');
  if (dot_dot) {
    // Above where the name starts: DOS takes it from the current directory.
    out->append('.');
    out->append('.');
    return;
  }
  append_component(out, component, length);
}

}  // namespace

namespace {

text copy_form_within(text name) {
  form_buffer out;
  out.length = 0;
  uint16_t at = 0;
  if (name.length >= 2 && name.bytes[1] == ':') {
    out.append(name.bytes[0]);
    out.append(':');
    at = 2;
  }
  if (at < name.length && is_separator(name.bytes[at])) out.append('\\');
  uint16_t root_end = out.length;  // what no ".." takes away
  while (at < name.length) {
    while (at < name.length && is_separator(name.bytes[at])) ++at;
    uint16_t start = at;
    while (at < name.length && !is_separator(name.bytes[at])) ++at;
    take_component(&out, root_end, name.bytes + start, static_cast<uint16_t>(at - start));
  }

  uint8_t* fill;
  text result = text_new(out.length, &fill);
  for (uint16_t i = 0; i < out.length; ++i) fill[i] = out.bytes[i];
  return result;
}

}  // namespace

text copy_form(text name) {
  return as_service(__builtin_return_address(0), copy_form_within, name);
}

void make_dos_name(text normalized, dos_name* out) {
  uint16_t length =
      normalized.length < normalized_name_max ? normalized.length : uint16_t(normalized_name_max);
  copy_bytes(reinterpret_cast<uint8_t*>(out->bytes), normalized.bytes, length);
  out->bytes[length] = 0;
}
