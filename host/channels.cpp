// Sequential file channels.
//
// A channel's state and its transfer buffer are one block of the host's
// store.  Opens and closes run guarded, so that a critical error met by one
// of their DOS calls closes the handle in hand before the failure is
// raised.  Everything that must not outlive a failure is undone before the
// DOS call that can fail: a closing channel leaves the table, and its state
// goes back to the store, before its last bytes are written.
#include "host/channels.h"

#include "host/bytes.h"
#include "host/extended_error.h"
#include "host/names.h"
#include "host/store.h"
#include "host/trap.h"
#include "platform/dos_errors.h"
#include "platform/pc.h"

namespace {

enum : uint16_t { transfer_size = 512, channel_limit = 255 };

enum channel_kind : uint8_t { kind_disk, kind_character, kind_named };

// The named devices, by their device word.
enum named_device : uint8_t { dev_none, dev_kybd, dev_scrn, dev_cons, dev_lpt, dev_com, dev_pipe };

struct channel_state {
  uint16_t handle;
  uint16_t device_info;
  uint16_t size;    // of the transfer buffer
  uint16_t filled;  // input: bytes of the last read; output: bytes waiting
  uint16_t next;    // input: the next byte to deliver
  uint8_t mode;
  uint8_t kind;
  uint8_t device;    // a named device's word
  bool owns_handle;  // false for a named device on a standard handle
  bool at_end;
  bool cut_pending;
  uint8_t name_length;
  uint8_t name[normalized_name_max];
  uint8_t* buffer;
};

channel_state* channels[channel_limit + 1] = {};

// A closing output channel's last bytes, written after its state is gone.
uint8_t closing_bytes[transfer_size] = {};

// ---------------------------------------------------------------- errors

failure access_failure() {
  return sharing_refusal() ? failure::permission_denied : failure::path_file_access_error;
}

failure open_failure(dos_error err, uint8_t mode) {
  if (err == dos_error::path_not_found) return failure::path_not_found;
  if (err == dos_error::access_denied) return access_failure();
  return mode == mode_input ? failure::file_not_found : failure::too_many_files;
}

failure create_failure(dos_error err) {
  if (err != dos_error::access_denied) return failure::too_many_files;
  if (!extended_error_known() || dos_extended_error() == dos_error::cannot_make)
    return failure::too_many_files;
  return failure::path_file_access_error;
}

failure reopen_failure(dos_error err) {
  if (err == dos_error::access_denied) return access_failure();
  if (err == dos_error::file_not_found) return failure::file_not_found;
  return failure::too_many_files;
}

// A read, write or close refused by DOS.
failure transfer_failure(uint8_t kind) {
  if (kind != kind_disk) return failure::device_io_error;
  return access_failure();
}

// ---------------------------------------------------------------- lookup

bool number_in_range(uint16_t number) { return number >= 1 && number <= channel_limit; }

channel_state* find(uint16_t number) {
  return number_in_range(number) ? channels[number] : nullptr;
}

channel_state* open_or_raise(uint16_t number) {
  channel_state* ch = find(number);
  if (!ch) raise_failure(failure::bad_file_name_or_number);
  return ch;
}

channel_state* output_channel(uint16_t number) {
  channel_state* ch = open_or_raise(number);
  if (ch->mode != mode_output) raise_failure(failure::bad_file_mode);
  return ch;
}

channel_state* input_channel(uint16_t number) {
  channel_state* ch = open_or_raise(number);
  if (ch->mode != mode_input) raise_failure(failure::bad_file_mode);
  return ch;
}

// ----------------------------------------------------------------- flush

struct write_outcome {
  failure failed;  // failure::none when all went out
  bool short_write;
};

bool discards_output(const channel_state* ch) {
  return ch->kind == kind_named && (ch->device == dev_lpt || ch->device == dev_com);
}

// Writes a channel's waiting bytes as the flush step does; the caller has
// already let go of the buffer, so the count is zero from here on.
write_outcome write_out(uint16_t handle, uint8_t kind, uint16_t device_info, bool* cut_pending,
                        const uint8_t* bytes, uint16_t count) {
  uint16_t done;
  if (*cut_pending) {
    *cut_pending = false;
    if (dos_write(handle, bytes, 0, &done) != dos_error::none)
      return {transfer_failure(kind), false};
  }
  if (count == 0) return {failure::none, false};
  if (dos_write(handle, bytes, count, &done) != dos_error::none)
    return {transfer_failure(kind), false};
  if (done < count) {
    // The console may take one byte fewer (a 1Ah it swallowed).
    bool console_slack = kind != kind_disk && (device_info & info_console_out) && done + 1 == count;
    if (!console_slack)
      return {kind == kind_disk ? failure::disk_full : failure::device_io_error, true};
  }
  return {failure::none, false};
}

void release_state(uint16_t number) {
  channel_state* ch = channels[number];
  channels[number] = nullptr;
  store_free(ch);
}

void flush(uint16_t number, channel_state* ch) {
  uint16_t count = ch->filled;
  ch->filled = 0;
  if (discards_output(ch)) return;
  write_outcome out =
      write_out(ch->handle, ch->kind, ch->device_info, &ch->cut_pending, ch->buffer, count);
  if (out.failed == failure::none) return;
  if (out.short_write) {
    // The channel is closed at once; the bytes not written are lost.
    uint16_t handle = ch->handle;
    bool owns = ch->owns_handle;
    release_state(number);
    if (owns) dos_close(handle);
  }
  raise_failure(out.failed);
}

// ------------------------------------------------------------------- put

void put_bytes(uint16_t number, channel_state* ch, const uint8_t* bytes, uint16_t count) {
  if (ch->kind == kind_character) {
    // Byte by byte: a 1Ah is dropped before it is stored or counted.
    for (uint16_t i = 0; i < count; ++i) {
      uint8_t b = bytes[i];
      if (b == end_of_text) continue;
      if (ch->filled == ch->size) flush(number, ch);
      ch->buffer[ch->filled++] = b;
    }
    return;
  }
  while (count > 0) {
    if (ch->filled == ch->size) flush(number, ch);
    uint16_t room = static_cast<uint16_t>(ch->size - ch->filled);
    uint16_t part = count < room ? count : room;
    copy_bytes(ch->buffer + ch->filled, bytes, part);
    ch->filled = static_cast<uint16_t>(ch->filled + part);
    bytes += part;
    count = static_cast<uint16_t>(count - part);
  }
}

void end_print(uint16_t number, channel_state* ch) {
  if (ch->kind != kind_disk && ch->filled > 0) flush(number, ch);
}

void print(uint16_t number, text value, bool line_end) {
  if (!number_in_range(number)) raise_failure(failure::bad_file_name_or_number);
  channel_state* ch = output_channel(number);
  put_bytes(number, ch, value.bytes, value.length);
  if (line_end) {
    static const uint8_t crlf[2] = {carriage_return, line_feed};
    bool cr_only = ch->kind == kind_named && (ch->device == dev_scrn || ch->device == dev_com);
    put_bytes(number, ch, crlf, cr_only ? 1 : 2);
  }
  end_print(number, ch);
}

// ------------------------------------------------------------------- get

// Makes sure the buffer holds an undelivered byte; false at the end.
bool fill_buffer(channel_state* ch) {
  if (ch->at_end) return false;
  if (ch->next < ch->filled) return true;
  uint16_t done = 0;
  if (ch->kind == kind_named && ch->device == dev_com) {
    done = 0;  // the serial port is not driven: nothing ever arrives
  } else if (dos_read(ch->handle, ch->buffer, ch->size, &done) != dos_error::none) {
    raise_failure(transfer_failure(ch->kind));
  }
  ch->filled = done;
  ch->next = 0;
  if (done == 0) {
    ch->at_end = true;
    return false;
  }
  return true;
}

// The get step without taking the byte: -1 at the end.
int16_t peek(channel_state* ch) {
  if (!fill_buffer(ch)) return -1;
  uint8_t b = ch->buffer[ch->next];
  if (b == end_of_text && ch->kind == kind_disk) {
    ch->at_end = true;  // the 1Ah stays the next byte
    return -1;
  }
  return b;
}

// ------------------------------------------------------------------ open

named_device device_word(text name) {
  if (name.length < 5 || name.bytes[4] != ':') return dev_none;
  uint8_t w[4];
  for (int i = 0; i < 4; ++i) {
    w[i] = upper_case(name.bytes[i]);
  }
  auto is = [&](const char* word) {
    for (int i = 0; i < 4; ++i)
      if (w[i] != static_cast<uint8_t>(word[i])) return false;
    return true;
  };
  if (is("KYBD")) return dev_kybd;
  if (is("SCRN")) return dev_scrn;
  if (is("CONS")) return dev_cons;
  if (is("LPT1") || is("LPT2") || is("LPT3")) return dev_lpt;
  if (is("COM1") || is("COM2")) return dev_com;
  if (is("PIPE")) return dev_pipe;
  return dev_none;
}

bool device_accepts(named_device device, uint8_t mode) {
  switch (device) {
    case dev_kybd:
      return mode == mode_input;
    case dev_com:
      return true;
    case dev_pipe:
      return false;
    default:
      return mode == mode_output;
  }
}

channel_state* new_state(uint16_t buffer_bytes) {
  void* block = store_alloc(static_cast<uint16_t>(sizeof(channel_state) + buffer_bytes));
  if (!block) return nullptr;
  channel_state* ch = static_cast<channel_state*>(block);
  ch->handle = 0;
  ch->device_info = 0;
  ch->size = buffer_bytes;
  ch->filled = 0;
  ch->next = 0;
  ch->mode = 0;
  ch->kind = kind_disk;
  ch->device = dev_none;
  ch->owns_handle = true;
  ch->at_end = false;
  ch->cut_pending = false;
  ch->name_length = 0;
  ch->buffer = reinterpret_cast<uint8_t*>(ch + 1);
  return ch;
}

void open_named(named_device device, uint16_t number, uint8_t mode) {
  if (device == dev_pipe) raise_failure(failure::device_unavailable);
  if (!device_accepts(device, mode)) raise_failure(failure::bad_file_mode);
  channel_state* ch = new_state(1);
  if (!ch) raise_failure(failure::out_of_memory);
  ch->mode = mode;
  ch->kind = kind_named;
  ch->device = device;
  ch->owns_handle = false;
  // The keyboard is read, and the screen and console written, through
  // the standard handles; the printer and serial ports are not driven.
  ch->handle = device == dev_kybd ? 0 : 1;
  channels[number] = ch;
}

struct open_request {
  const char* path;
  const uint8_t* name;
  uint8_t name_length;
  uint16_t number;
  uint8_t mode;
};

[[noreturn]] void close_and_raise(uint16_t handle, failure failed) {
  dos_close(handle);
  clear_release_handle();
  raise_failure(failed);
}

void open_through_dos(void* context) {
  const open_request& rq = *static_cast<const open_request*>(context);
  uint16_t handle;
  dos_access access = rq.mode == mode_input ? dos_access::read : dos_access::write;
  dos_error err = dos_open(rq.path, access, &handle);
  if (err == dos_error::file_not_found && rq.mode == mode_output) {
    uint16_t created;
    err = dos_create(rq.path, attributes_none, &created);
    if (err != dos_error::none) raise_failure(create_failure(err));
    set_release_handle(created);
    dos_close(created);
    clear_release_handle();
    err = dos_open(rq.path, dos_access::write, &handle);
    if (err != dos_error::none) raise_failure(reopen_failure(err));
  } else if (err != dos_error::none) {
    raise_failure(open_failure(err, rq.mode));
  }
  set_release_handle(handle);

  // There must be room for the state before the device is asked anything.
  // The room is only judged here and taken after the questions, so that a
  // critical error met by them leaves no state behind.
  void* room = store_alloc(static_cast<uint16_t>(sizeof(channel_state) + transfer_size));
  if (!room) close_and_raise(handle, failure::out_of_memory);
  store_free(room);

  uint16_t info = 0;
  if (dos_get_device_info(handle, &info) != dos_error::none) info = 0;
  bool character = (info & info_character) != 0;
  if (character &&
      dos_set_device_info(handle, static_cast<uint16_t>((info | info_raw) & info_settable)) !=
          dos_error::none)
    close_and_raise(handle, failure::device_io_error);

  channel_state* ch = new_state(transfer_size);
  if (!ch) close_and_raise(handle, failure::out_of_memory);
  ch->handle = handle;
  ch->device_info = info;
  ch->mode = rq.mode;
  ch->kind = character ? kind_character : kind_disk;
  ch->owns_handle = true;
  if (character) ch->size = 1;
  ch->cut_pending = rq.mode == mode_output && !character;
  ch->name_length = rq.name_length;
  copy_bytes(ch->name, rq.name, rq.name_length);
  channels[rq.number] = ch;
  clear_release_handle();
}

// -------------------------------------------------------------------- close

struct close_request {
  uint16_t handle;
  uint8_t kind;
  uint16_t device_info;
  bool cut_pending;
  bool write;
  uint16_t count;
};

void close_through_dos(void* context) {
  close_request& rq = *static_cast<close_request*>(context);
  set_release_handle(rq.handle);
  write_outcome out = {failure::none, false};
  if (rq.write)
    out = write_out(rq.handle, rq.kind, rq.device_info, &rq.cut_pending, closing_bytes, rq.count);
  dos_error err = dos_close(rq.handle);
  clear_release_handle();
  if (out.failed != failure::none) raise_failure(out.failed);
  if (err != dos_error::none) raise_failure(transfer_failure(rq.kind));
}

}  // namespace

// --------------------------------------------------------------- services

failure input_open_failure(dos_error err) { return open_failure(err, mode_input); }

void open_name_check(text normalized) {
  for (uint16_t n = 1; n <= channel_limit; ++n) {
    const channel_state* ch = channels[n];
    if (!ch || ch->kind == kind_named) continue;
    if (text_equal(text{ch->name, ch->name_length}, normalized))
      raise_failure(failure::file_already_open);
  }
}

namespace {

void open_channel_within(text name, uint16_t number, uint8_t mode) {
  if (name.length == 0) raise_failure(failure::bad_file_name_or_number);
  named_device device = device_word(name);
  text normalized = {nullptr, 0};
  if (device == dev_none) {
    bool pattern = false;
    normalized = normalize_name(name, &pattern);
    if (pattern) raise_failure(failure::bad_file_name);
  }
  if (!number_in_range(number)) raise_failure(failure::bad_file_name_or_number);
  if (channels[number]) raise_failure(failure::file_already_open);
  if (device != dev_none) {
    open_named(device, number, mode);
    return;
  }
  if (mode == mode_output) open_name_check(normalized);

  dos_name path;
  make_dos_name(normalized, &path);
  open_request rq = {path.bytes, normalized.bytes, static_cast<uint8_t>(normalized.length), number,
                     mode};
  run_guarded(open_through_dos, &rq);
}

}  // namespace

void open_channel(text name, uint16_t number, uint8_t mode) {
  as_service(__builtin_return_address(0), open_channel_within, name, number, mode);
}

void channel_print_text(uint16_t number, text value) {
  as_service(__builtin_return_address(0), print, number, value, false);
}

void channel_print_line(uint16_t number, text value) {
  as_service(__builtin_return_address(0), print, number, value, true);
}

namespace {

int16_t at_end_within(uint16_t number) {
  channel_state* ch = input_channel(number);
  return peek(ch) < 0 ? -1 : 0;
}

}  // namespace

int16_t at_end(uint16_t number) {
  return as_service(__builtin_return_address(0), at_end_within, number);
}

namespace {

text read_chars_within(int32_t count, uint16_t number) {
  channel_state* ch = open_or_raise(number);
  if (count < 0) raise_failure(failure::illegal_function);
  if (ch->mode != mode_input) raise_failure(failure::bad_file_mode);
  if (count > 0xFFFF) raise_failure(failure::out_of_memory);
  uint8_t* fill;
  text result = text_new(static_cast<uint16_t>(count), &fill);
  for (int32_t i = 0; i < count; ++i) {
    int16_t b = peek(ch);
    if (b < 0) raise_failure(failure::input_past_end);
    ++ch->next;
    fill[i] = static_cast<uint8_t>(b);
  }
  return result;
}

}  // namespace

text read_chars(int32_t count, uint16_t number) {
  return as_service(__builtin_return_address(0), read_chars_within, count, number);
}

namespace {

void close_channel_within(uint16_t number) {
  channel_state* ch = find(number);
  if (!ch) return;
  close_request rq = {ch->handle, ch->kind, ch->device_info, ch->cut_pending, false, 0};
  bool owns = ch->owns_handle;
  if (ch->mode == mode_output && ch->kind == kind_disk) {
    rq.write = true;
    rq.count = ch->filled;
    copy_bytes(closing_bytes, ch->buffer, ch->filled);
  }
  // The number is free and the state is back in the store before any DOS
  // call, so that a failure of the last write or of the close keeps nothing.
  release_state(number);
  if (owns) run_guarded(close_through_dos, &rq);
}

}  // namespace

void close_channel(uint16_t number) {
  as_service(__builtin_return_address(0), close_channel_within, number);
}

void close_all_channels() {
  for (uint16_t n = 1; n <= channel_limit; ++n)
    if (channels[n]) close_channel(n);
}

namespace {

// A disk file's get step meets the end in front of a 1Ah.
void take(channel_state* in, uint16_t count) {
  in->next = static_cast<uint16_t>(in->next + count);
  if (in->kind == kind_disk && in->next < in->filled && in->buffer[in->next] == end_of_text)
    in->at_end = true;
}

// Puts the bytes of a span, less the dropped ones, into an output channel
// up to a stop byte; returns the bytes passed, *stored the bytes put.  A disk
// file takes them straight into its buffer, flushed first when it is full,
// as the put step of the next byte would; so call it only with a byte to
// store.  Other channels take them through the put step.
uint16_t put_without(uint16_t number, channel_state* out, const uint8_t* bytes, uint16_t count,
                     uint8_t dropped, uint8_t stop, uint16_t* stored) {
  if (out->kind != kind_disk) {
    uint8_t staged[transfer_size];  // a span is never longer than a buffer
    uint16_t passed = pc_copy_without(staged, transfer_size, bytes, count, dropped, stop, stored);
    put_bytes(number, out, staged, *stored);
    end_print(number, out);
    return passed;
  }
  if (out->filled == out->size) flush(number, out);
  uint16_t passed =
      pc_copy_without(out->buffer + out->filled, static_cast<uint16_t>(out->size - out->filled),
                      bytes, count, dropped, stop, stored);
  out->filled = static_cast<uint16_t>(out->filled + *stored);
  return passed;
}

uint32_t channel_copy_without_within(uint16_t from, uint16_t to, uint8_t dropped, uint8_t stop) {
  channel_state* in = input_channel(from);
  channel_state* out = nullptr;  // asked for with the first byte to put
  uint32_t put = 0;
  while (fill_buffer(in)) {
    const uint8_t* bytes = in->buffer + in->next;
    uint16_t count = in->kind == kind_disk ? static_cast<uint16_t>(in->filled - in->next) : 1;
    uint16_t passed = 0;
    for (;;) {
      // A full buffer is flushed by the byte that does not fit, not by a
      // dropped one.
      while (passed < count && bytes[passed] == dropped) ++passed;
      if (passed == count) break;
      if (bytes[passed] == stop) {
        take(in, passed);
        return put;
      }
      if (!out) out = output_channel(to);
      uint16_t stored;
      passed = static_cast<uint16_t>(passed + put_without(to, out, bytes + passed,
                                                          static_cast<uint16_t>(count - passed),
                                                          dropped, stop, &stored));
      put += stored;
    }
    take(in, count);
  }
  return put;
}

}  // namespace

uint32_t channel_copy_without(uint16_t from, uint16_t to, uint8_t dropped, uint8_t stop) {
  return as_service(__builtin_return_address(0), channel_copy_without_within, from, to, dropped,
                    stop);
}
