// The int 21h entry points of the emulated DOS: each asks the call gate,
// does its work through the device or service that owns it, and logs.
#include <string>

#include "platform/emu/calls.h"
#include "platform/emu/dos_codes.h"
#include "platform/emu/exec.h"
#include "platform/emu/find.h"
#include "platform/emu/handles.h"
#include "platform/emu/keyboard.h"
#include "platform/emu/names.h"
#include "platform/emu/process.h"
#include "platform/emu/terminal.h"
#include "platform/linux/locks.h"
#include "platform/pc.h"

using namespace emu::detail;

namespace {

// A DOS call: a moment at which the screen may be shown, then the gate.
uint16_t enter(uint8_t ah, uint8_t al) {
  if (view_dirty) view_poll();
  return gate(0x21, ah, al, false);
}

// What `work` gives for a call it refused, having told 59h the error.
enum : int { refused_call = -1 };

// One DOS call: an injected fault decides it, else `work` does (it returns
// 0, the DOS error, or refused_call), and a failure is remembered for 59h.
template <class Work>
uint16_t dos_call(uint8_t ah, uint8_t al, Work work) {
  if (uint16_t err = enter(ah, al)) return err;
  int result = work();
  if (result == refused_call) return dos_access_denied;
  uint16_t err = uint16_t(result);
  if (err) note_error(err);
  return err;
}

// Whether a name leads into a work directory that was refused.
bool names_refused_directory(const char* name) {
  if (!work_directory_refused()) return false;
  resolved r;
  return !resolve(name, false, &r) && !r.device && in_refused_directory(r.dir);
}

// A file call into a work directory that others can change is refused.
// The critical error may leave by the program's jump: nothing here has a
// destructor.
bool refused(const char* name) {
  if (!names_refused_directory(name)) return false;
  sharing_violation(false);
  return true;
}

}  // namespace

// ------------------------------------------------------------ the process

dos_version dos_get_version() {
  enter(0x30, 0);
  dos_version v = current_version();
  log_dos(0x30, 0, 0, 0, 0, nullptr, 0, uint16_t(v.major | v.minor << 8));
  return v;
}

void dos_terminate_old() {
  gate(0x20, 0, 0, false);
  if (logging()) log_call(emu::call{0x20, 0, 0, 0, 0, 0, std::string(), 0, 0});
  end_run(-1, true);
}

void dos_exit(uint8_t return_code) {
  enter(0x4C, return_code);
  log_dos(0x4C, return_code, 0, 0, 0, nullptr, 0, 0);
  end_run(return_code, false);
}

dos_error dos_resize_block(uint16_t paragraphs, uint16_t* largest) {
  *largest = 0;
  uint16_t err = enter(0x4A, 0);
  if (err == dos_not_enough_memory) *largest = memory_paragraphs();
  if (!err) {
    err = resize_block(paragraphs, largest);
    if (err) note_error(err);
  }
  log_dos(0x4A, 0, paragraphs, 0, 0, nullptr, err,
          err == dos_not_enough_memory ? *largest
          : err                        ? 0
                                       : paragraphs);
  return dos_error(err);
}

uint32_t dos_get_vector(uint8_t number) {
  enter(0x35, number);
  uint32_t v = vector(number);
  log_dos(0x35, number, uint16_t(v), 0, 0, nullptr, 0, uint16_t(v >> 16));
  return v;
}

void dos_set_vector(uint8_t number, uint32_t value) {
  enter(0x25, number);
  set_vector(number, value);
  log_dos(0x25, number, uint16_t(value >> 16), 0, uint16_t(value), nullptr, 0, 0);
}

uint8_t dos_get_break() {
  enter(0x33, 0x00);
  uint8_t state = break_flag();
  log_dos(0x33, 0x00, 0, 0, state, nullptr, 0, state);
  return state;
}

void dos_set_break(uint8_t state) {
  enter(0x33, 0x01);
  set_break_flag(state);
  log_dos(0x33, 0x01, 0, 0, state, nullptr, 0, 0);
}

void dos_direct_output(uint8_t byte) {
  enter(0x06, 0);
  log_dos(0x06, 0, 0, 0, byte, nullptr, 0, 0);
  write_standard_output(&byte, 1);
}

uint8_t dos_flush_and_read_key() {
  enter(0x0C, 0x07);
  drop_typed_keys();
  int key = stdin_is_console() ? read_key() : read_standard_input();
  if (key >= 0) count_key_read();
  // With no key to come, the wait ends as if Enter were pressed.
  uint8_t k = key < 0 ? 0x0D : uint8_t(key);
  log_dos(0x0C, 0x07, 0, 0, 0, nullptr, 0, k);
  return k;
}

void dos_disk_reset() {
  enter(0x0D, 0);
  log_dos(0x0D, 0, 0, 0, 0, nullptr, 0, 0);
}

// ------------------------------------------------------------ files and devices

dos_error dos_create(const char* name, file_attributes attributes, uint16_t* handle) {
  *handle = 0;
  uint16_t err = dos_call(0x3C, 0, [&] {
    if (refused(name)) return int(refused_call);
    return create_file(name, handle);
  });
  if (logging()) log_dos(0x3C, 0, 0, attributes, 0, name, err, err ? 0 : *handle);
  return dos_error(err);
}

dos_error dos_open(const char* name, dos_access mode, uint16_t* handle) {
  uint8_t access = uint8_t(mode);
  *handle = 0;
  uint16_t err = dos_call(0x3D, access, [&] {
    if (refused(name)) return int(refused_call);
    return open_file(name, access, handle);
  });
  if (logging()) log_dos(0x3D, access, 0, 0, 0, name, err, err ? 0 : *handle);
  return dos_error(err);
}

dos_error dos_close(uint16_t handle) {
  uint16_t err = dos_call(0x3E, 0, [&] { return close_file(handle); });
  if (logging()) log_dos(0x3E, 0, handle, 0, 0, nullptr, err, 0);
  return dos_error(err);
}

namespace {

// 3Fh or 40h with nothing armed, nothing logged and no screen to refresh:
// a copy when the bytes lie in the host buffer, else the host call alone.
template <typename Bytes, typename InBuffer, typename File>
uint16_t quiet_transfer(uint16_t handle, Bytes buffer, uint16_t count, uint16_t* done,
                        InBuffer in_buffer, File file) {
  if (in_buffer(handle, buffer, count)) {
    *done = count;
    return 0;
  }
  uint32_t d = 0;
  uint16_t err = uint16_t(file(handle, buffer, count, &d));
  *done = uint16_t(d);
  if (err) note_error(err);
  return err;
}

}  // namespace

dos_error dos_read(uint16_t handle, void* buffer, uint16_t count, uint16_t* done) {
  *done = 0;
  // Nothing armed, nothing logged, the bytes in the host buffer: a copy.
  if (!view_dirty && quiet_gate())
    return dos_error(quiet_transfer(handle, buffer, count, done, read_in_buffer, read_file));
  uint16_t err = dos_call(0x3F, 0, [&] {
    uint32_t d = 0;
    int e = read_file(handle, buffer, count, &d);
    *done = uint16_t(d);
    return e;
  });
  if (logging()) log_dos(0x3F, 0, handle, count, 0, nullptr, err, *done);
  return dos_error(err);
}

dos_error dos_write(uint16_t handle, const void* buffer, uint16_t count, uint16_t* done) {
  *done = 0;
  if (!view_dirty && quiet_gate())
    return dos_error(quiet_transfer(handle, buffer, count, done, write_in_buffer, write_file));
  uint16_t err = dos_call(0x40, 0, [&] {
    uint16_t n = short_write_limit(count, false);
    uint32_t d = 0;
    int e = (count > 0 && n == 0) ? 0 : write_file(handle, buffer, n, &d);
    spend_short_write(uint16_t(d), false);
    *done = uint16_t(d);
    return e;
  });
  if (logging()) log_dos(0x40, 0, handle, count, 0, nullptr, err, *done);
  return dos_error(err);
}

dos_error dos_delete(const char* name) {
  uint16_t err = dos_call(0x41, 0, [&] {
    if (refused(name)) return int(refused_call);
    return delete_file(name);
  });
  if (logging()) log_dos(0x41, 0, 0, 0, 0, name, err, 0);
  return dos_error(err);
}

dos_error dos_get_device_info(uint16_t handle, uint16_t* info) {
  *info = 0;
  uint16_t err = dos_call(0x44, 0x00, [&] { return device_info_of(handle, info); });
  if (logging()) log_dos(0x44, 0x00, handle, 0, *info, nullptr, err, *info);
  return dos_error(err);
}

dos_error dos_set_device_info(uint16_t handle, uint16_t info) {
  uint16_t err = dos_call(0x44, 0x01, [&] { return set_device_info(handle, info); });
  if (logging()) log_dos(0x44, 0x01, handle, 0, info, nullptr, err, 0);
  return dos_error(err);
}

dos_error dos_extended_error() {
  if (uint16_t err = enter(0x59, 0)) return dos_error(err);
  uint16_t v = last_error();
  if (logging()) log_dos(0x59, 0, 0, 0, 0, nullptr, 0, v);
  return dos_error(v);
}

// ------------------------------------------------------------ names and drives

uint8_t dos_current_drive() {
  if (enter(0x19, 0)) return uint8_t(current_drive() - 'A');
  uint8_t d = uint8_t(current_drive() - 'A');
  if (logging()) log_dos(0x19, 0, 0, 0, 0, nullptr, 0, d);
  return d;
}

dos_error dos_current_directory(uint8_t drive, char* path64) {
  uint16_t err = dos_call(0x47, 0, [&] { return current_directory_64(drive, path64); });
  if (logging()) log_dos(0x47, 0, 0, 0, drive, nullptr, err, 0);
  return dos_error(err);
}

// The text is not NUL-ended (a command tail ends in 0Dh): the log names
// what was parsed.
static void log_parse(uint8_t flags, const char* start, const char* end, uint8_t result) {
  std::string parsed(start, size_t(end - start));
  log_dos(0x29, flags, 0, 0, 0, parsed.c_str(), 0, result);
}

uint8_t dos_parse_filename(const char** text, uint8_t flags, uint8_t* fcb) {
  if (enter(0x29, flags)) return 0xFF;
  const char* start = *text;
  uint8_t result = parse_filename(text, flags, fcb);
  if (logging()) log_parse(flags, start, *text, result);
  return result;
}

void dos_set_dta(void* area) {
  if (enter(0x1A, 0)) return;
  set_current_dta(static_cast<uint8_t*>(area));
  if (logging()) log_dos(0x1A, 0, 0, 0, 0, nullptr, 0, 0);
}

dos_error dos_find_first(const char* pattern, file_attributes attributes) {
  uint16_t err = dos_call(0x4E, 0, [&] { return find_first(pattern, attributes); });
  if (logging()) log_dos(0x4E, 0, 0, attributes, 0, pattern, err, 0);
  return dos_error(err);
}

dos_error dos_find_next() {
  uint16_t err = dos_call(0x4F, 0, [] { return find_next(); });
  if (logging()) log_dos(0x4F, 0, 0, 0, 0, nullptr, err, 0);
  return dos_error(err);
}

// ------------------------------------------------------------ exec

dos_error dos_exec(const char* program, const dos_exec_block* block) {
  record_exec(program, block);
  gate_place place{0, false};
  uint16_t err = dos_call(0x4B, 0x00, [&] {
    place = current_call();
    return exec(program, block);
  });
  // The interpreter's calls come inside this one; its entry is its own.
  if (place.number) resume_call(place);
  if (logging()) log_dos(0x4B, 0x00, 0, 0, 0, program, err, 0);
  return dos_error(err);
}
