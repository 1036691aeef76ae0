// The int 21h entry points of the emulated DOS: each passes the call
// gate, which does its work through the device or service that owns it
// and logs it.
#include "platform/emu/int21.h"

#include <string>

#include "platform/dos_errors.h"
#include "platform/emu/calls.h"
#include "platform/emu/drives.h"
#include "platform/emu/exec.h"
#include "platform/emu/find.h"
#include "platform/emu/handles.h"
#include "platform/emu/held.h"
#include "platform/emu/host_io.h"
#include "platform/emu/host_program.h"
#include "platform/emu/keyboard.h"
#include "platform/emu/parse_name.h"
#include "platform/emu/process.h"
#include "platform/emu/resolve.h"
#include "platform/emu/target_gate.h"
#include "platform/pc.h"

using namespace emu::detail;

namespace {

call_record dos(uint8_t ah, uint8_t al = 0) {
  call_record c;
  c.ah = ah;
  c.al = al;
  return c;
}

// A call that cannot fail: an armed error leaves it going ahead.
call_record sure(uint8_t ah, uint8_t al = 0) {
  call_record c = dos(ah, al);
  c.can_fail = false;
  return c;
}

call_record call_of(uint8_t ah, uint8_t al, bool by_interpreter) {
  call_record c = dos(ah, al);
  c.by_interpreter = by_interpreter;
  return c;
}

const auto no_work = [](call_record&) { return dos_error::none; };

// Whether a name leads into a work directory that was refused.
bool names_refused_directory(const char* name) {
  if (!work_directory_refused() && !any_closed_directory()) return false;
  resolved r;
  return resolve(name, false, &r) == dos_error::none && !r.device &&
         (in_closed_directory(r.dir) || in_refused_directory(r.dir));
}

// A file call of the program into a work directory that others can
// change is refused: 59h tells a sharing violation.  The critical error
// may leave by the program's jump: nothing here has a destructor.
bool refused(const char* name, call_record* c) {
  if (c->by_interpreter || !names_refused_directory(name)) return false;
  refused_for(emu::refusal::unsafe_work_directory, dos_error::none);
  // The program's handler may leave by its jump: the failure is noted first.
  note_failed(*c, dos_error::access_denied);
  sharing_violation(false);
  c->extended = dos_error::sharing_violation;
  return true;
}

}  // namespace

// ------------------------------------------------------------ the process

dos_version dos_get_version() {
  dos_version v = current_version();
  call_record c = sure(0x30);
  through_gate(c, [&](call_record& r) {
    v = current_version();
    r.result = uint16_t(v.major | v.minor << 8);
    return dos_error::none;
  });
  return v;
}

// Both ends log the call before the run ends, which does not return.
void dos_terminate_old() {
  call_record c = sure(0x00);
  c.interrupt = 0x20;
  through_gate(c, no_work);
  end_run(-1, true);
}

void dos_exit(uint8_t return_code) {
  call_record c = sure(0x4C, return_code);
  through_gate(c, no_work);
  end_run(return_code, false);
}

dos_error dos_resize_block(uint16_t paragraphs, uint16_t* largest) {
  *largest = 0;
  call_record c = dos(0x4A);
  c.bx = paragraphs;
  return dos_error(through_gate(
      c,
      [&](call_record& r) {
        dos_error err = resize_block(paragraphs, largest);
        r.result = err == dos_error::not_enough_memory ? *largest
                   : err != dos_error::none            ? 0
                                                       : paragraphs;
        return err;
      },
      [&](call_record& r, dos_error err) {
        if (err == dos_error::not_enough_memory) r.result = *largest = memory_paragraphs();
      }));
}

uint32_t dos_get_vector(uint8_t number) {
  uint32_t v = 0;
  call_record c = sure(0x35, number);
  through_gate(c, [&](call_record& r) {
    v = vector(number);
    r.bx = uint16_t(v);
    r.result = uint16_t(v >> 16);
    return dos_error::none;
  });
  return v;
}

void dos_set_vector(uint8_t number, uint32_t value) {
  call_record c = sure(0x25, number);
  c.bx = uint16_t(value >> 16);
  c.dx = uint16_t(value);
  through_gate(c, [&](call_record&) {
    set_vector(number, value);
    return dos_error::none;
  });
}

uint8_t dos_get_break() {
  uint8_t state = 0;
  call_record c = sure(0x33, 0x00);
  through_gate(c, [&](call_record& r) {
    state = break_flag();
    r.dx = r.result = state;
    return dos_error::none;
  });
  return state;
}

void dos_set_break(uint8_t state) {
  call_record c = sure(0x33, 0x01);
  c.dx = state;
  through_gate(c, [&](call_record&) {
    set_break_flag(state);
    return dos_error::none;
  });
}

// The byte goes out after the call is logged.
void dos_direct_output(uint8_t byte) {
  call_record c = sure(0x06);
  c.dx = byte;
  through_gate(c, no_work);
  write_standard_output(&byte, 1);
}

uint8_t dos_flush_and_read_key() {
  uint8_t k = 0x0D;
  call_record c = sure(0x0C, 0x07);
  through_gate(c, [&](call_record& r) {
    drop_typed_keys();
    int key = !open_gate_for_input() ? -1 : stdin_is_console() ? read_key() : read_standard_input();
    if (key >= 0) count_key_read();
    // With no key to come, the wait ends as if Enter were pressed.
    k = key < 0 ? 0x0D : uint8_t(key);
    r.result = k;
    return dos_error::none;
  });
  return k;
}

void dos_disk_reset() {
  call_record c = sure(0x0D);
  through_gate(c, no_work);
}

// ------------------------------------------------------------ files and devices

dos_error emu::detail::create_call(const char* name, uint16_t attributes, uint16_t* handle,
                                   bool by_interpreter) {
  *handle = 0;
  call_record c = call_of(0x3C, 0, by_interpreter);
  c.cx = attributes;
  c.name = name;
  return through_gate(c, [&](call_record& r) {
    if (refused(name, &r)) return dos_error::access_denied;
    dos_error err = create_file(name, handle);
    if (err == dos_error::none) r.result = *handle;
    return err;
  });
}

dos_error emu::detail::open_call(const char* name, uint8_t access, uint16_t* handle,
                                 bool by_interpreter) {
  *handle = 0;
  call_record c = call_of(0x3D, access, by_interpreter);
  c.name = name;
  return through_gate(c, [&](call_record& r) {
    if (refused(name, &r)) return dos_error::access_denied;
    dos_error err = open_file(name, access, handle);
    if (err == dos_error::none) r.result = *handle;
    return err;
  });
}

dos_error emu::detail::close_call(uint16_t handle, bool by_interpreter) {
  call_record c = call_of(0x3E, 0, by_interpreter);
  c.bx = handle;
  return through_gate(c, [&](call_record&) {
    // A close that fails has let go of its handle: the file is named here.
    std::string host = host_of_handle(handle);
    dos_error err = close_file(handle);
    if (err != dos_error::none) note_call_host("", "", host);
    return err;
  });
}

dos_error emu::detail::read_call(uint16_t handle, void* buffer, uint16_t count, uint16_t* done,
                                 bool by_interpreter) {
  if (quietly_through_gate([&] { return read_in_buffer(handle, buffer, count); })) {
    *done = count;
    return dos_error::none;
  }
  *done = 0;
  call_record c = call_of(0x3F, 0, by_interpreter);
  c.bx = handle;
  c.cx = count;
  return through_gate(c, [&](call_record& r) {
    dos_error err = dos_error::none;
    if (read_in_buffer(handle, buffer, count)) {
      *done = count;
    } else {
      uint32_t d = 0;
      err = read_file(handle, buffer, count, &d);
      *done = uint16_t(d);
    }
    r.result = *done;
    return err;
  });
}

dos_error emu::detail::write_call(uint16_t handle, const void* buffer, uint16_t count,
                                  uint16_t* done, bool by_interpreter) {
  if (quietly_through_gate([&] { return write_in_buffer(handle, buffer, count); })) {
    *done = count;
    return dos_error::none;
  }
  *done = 0;
  call_record c = call_of(0x40, 0, by_interpreter);
  c.bx = handle;
  c.cx = count;
  return through_gate(c, [&](call_record& r) {
    // With nothing armed no short write can cut it: inside the host
    // buffer, it is a copy.
    if (!gate_watched && write_in_buffer(handle, buffer, count)) {
      r.result = *done = count;
      return dos_error::none;
    }
    uint32_t d = 0;
    dos_error err = write_under_short_write(
        count, by_interpreter, &d,
        [&](uint16_t n, uint32_t* w) { return write_file(handle, buffer, n, w); });
    r.result = *done = uint16_t(d);
    // Only a disk file's short write is a want of room; the console's is
    // a closed pipe or the like, which no run fails for.
    if (err == dos_error::none && d < count && !host_of_handle(handle).empty())
      note_failed(r, dos_error::none);
    return err;
  });
}

dos_error emu::detail::delete_call(const char* name, bool by_interpreter) {
  call_record c = call_of(0x41, 0, by_interpreter);
  c.name = name;
  dos_error err = through_gate(c, [&](call_record& r) {
    if (refused(name, &r)) return dos_error::access_denied;
    return delete_file(name);
  });
  if (err != dos_error::none) note_deletion_refused(name, err);
  return err;
}

dos_error dos_create(const char* name, file_attributes attributes, uint16_t* handle) {
  return dos_error(create_call(name, attributes, handle, false));
}

dos_error dos_open(const char* name, dos_access access, uint16_t* handle) {
  return dos_error(open_call(name, uint8_t(access), handle, false));
}

dos_error dos_close(uint16_t handle) { return dos_error(close_call(handle, false)); }

dos_error dos_read(uint16_t handle, void* buffer, uint16_t count, uint16_t* done) {
  return dos_error(read_call(handle, buffer, count, done, false));
}

dos_error dos_write(uint16_t handle, const void* buffer, uint16_t count, uint16_t* done) {
  return dos_error(write_call(handle, buffer, count, done, false));
}

dos_error dos_delete(const char* name) { return dos_error(delete_call(name, false)); }

dos_error dos_get_device_info(uint16_t handle, uint16_t* info) {
  *info = 0;
  call_record c = dos(0x44, 0x00);
  c.bx = handle;
  return dos_error(through_gate(c, [&](call_record& r) {
    dos_error err = device_info_of(handle, info);
    r.dx = r.result = *info;
    return err;
  }));
}

dos_error dos_set_device_info(uint16_t handle, uint16_t info) {
  call_record c = dos(0x44, 0x01);
  c.bx = handle;
  c.dx = info;
  return dos_error(through_gate(c, [&](call_record&) { return set_device_info(handle, info); }));
}

// A failed 59h gives its error in AX, where the extended error would be.
dos_error dos_extended_error() {
  dos_error v = dos_error::none;
  call_record c = dos(0x59);
  dos_error err = through_gate(c, [&](call_record& r) {
    v = last_error();
    r.result = code_of(v);
    return dos_error::none;
  });
  return err != dos_error::none ? err : v;
}

// ------------------------------------------------------------ names and drives

uint8_t dos_current_drive() {
  call_record c = sure(0x19);
  through_gate(c, [](call_record& r) {
    r.result = uint8_t(current_drive() - 'A');
    return dos_error::none;
  });
  return uint8_t(current_drive() - 'A');
}

dos_error dos_current_directory(uint8_t drive, char* path64) {
  call_record c = dos(0x47);
  c.dx = drive;
  return dos_error(
      through_gate(c, [&](call_record&) { return current_directory_64(drive, path64); }));
}

// The text is not NUL-ended (a command tail ends in 0Dh): the log names
// what was parsed.
uint8_t dos_parse_filename(const char** text, uint8_t flags, uint8_t* fcb) {
  uint8_t result = 0xFF;
  call_record c = dos(0x29, flags);
  through_gate(c, [&](call_record& r) {
    const char* start = *text;
    result = parse_filename(text, flags, fcb);
    r.name = std::string_view(start, size_t(*text - start));
    r.result = result;
    return dos_error::none;
  });
  return result;
}

void dos_set_dta(void* area) {
  call_record c = dos(0x1A);
  through_gate(c, [&](call_record&) {
    set_current_dta(static_cast<uint8_t*>(area));
    return dos_error::none;
  });
}

dos_error dos_find_first(const char* pattern, file_attributes attributes) {
  call_record c = dos(0x4E);
  c.cx = attributes;
  c.name = pattern;
  return dos_error(through_gate(c, [&](call_record&) { return find_first(pattern, attributes); }));
}

dos_error dos_find_next() {
  call_record c = dos(0x4F);
  return dos_error(through_gate(c, [](call_record&) { return find_next(); }));
}

// ------------------------------------------------------------ exec

// The interpreter's calls come inside this one: the gate logs it after
// them, under its own number.
dos_error dos_exec(const char* program, const dos_exec_block* block) {
  record_exec(program, block);
  call_record c = dos(0x4B, 0x00);
  c.name = program;
  return dos_error(through_gate(c, [&](call_record&) { return exec(program, block); }));
}
