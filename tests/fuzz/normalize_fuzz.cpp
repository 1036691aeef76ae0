// libFuzzer target for the file-name normalization.  The normalization is
// linked alone, with the few services it needs supplied here: the text
// store, the raise (a jump back to the fuzzer's call) and DOS's 19h and 47h
// for a machine whose current drive is C: with \WORK\SUB current.
//
// Any input must give a name of at most 129 characters that starts with a
// drive and a colon, holds after them no lower-case letter, no control byte and
// no forbidden character, and comes back unchanged when normalized again;
// or it must raise 64 or 68.  Nothing else may happen.
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "host/names.h"
#include "host/trap.h"
#include "platform/pc.h"

namespace {

uint8_t store[8192];
uint16_t used = 0;
jmp_buf back;
failure raised = failure::none;
unsigned directory_calls = 0;

}  // namespace

text text_new(uint16_t length, uint8_t** fill) {
  if (length > sizeof store - used) abort();
  *fill = store + used;
  used = static_cast<uint16_t>(used + length);
  return text{*fill, length};
}

// The normalization marks the tool's calls into it; the fuzzer is the tool.
service_mark current_service = {nullptr, 0};

void raise_failure(failure number) {
  raised = number;
  longjmp(back, 1);
}

uint8_t dos_current_drive() { return 2; }

dos_error dos_current_directory(uint8_t drive, char* path64) {
  ++directory_calls;
  if (drive == 3) {
    strcpy(path64, "WORK\\SUB");
    return dos_error::none;
  }
  if (drive == 4) {
    path64[0] = 0;  // D: at its root
    return dos_error::none;
  }
  return dos_error::invalid_drive;
}

namespace {

// Normalizes name; false when it raised (the number is in raised).
bool normalize(const uint8_t* bytes, size_t size, text* out) {
  raised = failure::none;
  if (setjmp(back) != 0) return false;
  bool pattern = false;
  *out = normalize_name(text{bytes, static_cast<uint16_t>(size)}, &pattern);
  return true;
}

bool forbidden(uint8_t c) { return c < 32 || (c != 0 && strchr("\"+,:;<=>[]|", c) != nullptr); }

void check_name(text name) {
  if (name.length < 3 || name.length > normalized_name_max) abort();
  // Any byte before the colon names the drive of an absolute name; only
  // a letter is made upper-case.
  if ((name.bytes[0] >= 'a' && name.bytes[0] <= 'z') || name.bytes[1] != ':') abort();
  if (name.bytes[2] != '\\' && name.bytes[2] != '/') abort();
  for (uint16_t i = 2; i < name.length; ++i) {
    uint8_t c = name.bytes[i];
    if ((c >= 'a' && c <= 'z') || forbidden(c)) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 400) return 0;
  used = 0;
  text first;
  if (!normalize(data, size, &first)) {
    if (raised != failure::bad_file_name && raised != failure::device_unavailable) abort();
    return 0;
  }
  check_name(first);
  // The result names itself: no DOS call, the same bytes.
  uint8_t copy[normalized_name_max];
  memcpy(copy, first.bytes, first.length);
  unsigned calls_before = directory_calls;
  text second;
  if (!normalize(copy, first.length, &second)) abort();
  if (directory_calls != calls_before) abort();
  if (second.length != first.length || memcmp(second.bytes, copy, first.length) != 0) abort();
  return 0;
}
