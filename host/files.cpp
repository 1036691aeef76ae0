// Single files by name: facts, the update-open test and deletion.
//
// Each service is as few DOS calls as it can be: the conversion makes
// them on every run, around the scripts.
#include "host/files.h"

#include "host/channels.h"
#include "host/names.h"
#include "host/trap.h"
#include "platform/dos_errors.h"
#include "platform/pc.h"

namespace {

// Not a local: DOS keeps the transfer address after the service returns, so the record must
// outlive the call.
dos_find_record find_record = {};

// Runs under run_guarded, which passes the ASCIIZ path as the context.
void open_and_close(void* context) {
  const char* path = static_cast<const char*>(context);
  uint16_t handle;
  dos_error err = dos_open(path, dos_access::read_write, &handle);
  if (err != dos_error::none) raise_failure(input_open_failure(err));
  // The handle stays noted from here until the close is done, so the two calls must keep enclosing
  // everything that happens while it is open.
  set_release_handle(handle);
  uint16_t info = 0;
  // If DOS refuses the query, the handle counts as a plain file and no failure is raised for it.
  if (dos_get_device_info(handle, &info) != dos_error::none) info = 0;
  dos_close(handle);
  clear_release_handle();
  // Raised only after the close, since a raise does not come back here and the handle would stay
  // open.
  if (info & info_character) raise_failure(failure::path_file_access_error);
}

}  // namespace

namespace {

bool find_file_within(text normalized, file_facts* facts) {
  dos_name name;
  make_dos_name(normalized, &name);
  dos_set_dta(&find_record);
  // On false the caller's facts are left as they were.
  if (dos_find_first(name.bytes, attributes_none) != dos_error::none) return false;
  facts->time = find_record.time;
  facts->date = find_record.date;
  facts->size = find_record.size;
  return true;
}

}  // namespace

bool find_file(text normalized, file_facts* facts) {
  return as_service(__builtin_return_address(0), find_file_within, normalized, facts);
}

namespace {

void check_update_open_within(text normalized) {
  dos_name name;
  make_dos_name(normalized, &name);
  run_guarded(open_and_close, name.bytes);
}

}  // namespace

void check_update_open(text normalized) {
  as_service(__builtin_return_address(0), check_update_open_within, normalized);
}

namespace {

bool remove_file_quietly_within(text normalized) {
  dos_name name;
  make_dos_name(normalized, &name);
  dos_error err = dos_delete(name.bytes);
  // A file that was already missing counts as removed.
  return err == dos_error::none || err == dos_error::file_not_found;
}

}  // namespace

bool remove_file_quietly(text normalized) {
  return as_service(__builtin_return_address(0), remove_file_quietly_within, normalized);
}

namespace {

void remove_file_within(text normalized) {
  dos_name name;
  make_dos_name(normalized, &name);
  dos_error err = dos_delete(name.bytes);
  if (err == dos_error::none || err == dos_error::file_not_found) return;
  if (err == dos_error::access_denied) raise_failure(failure::path_file_access_error);
  if (err == dos_error::path_not_found) raise_failure(failure::path_not_found);
  // Any other refusal ends up as failure 53, whatever DOS's own code was. DOS's "file not found"
  // never gets this far, as it returned quietly above.
  raise_failure(failure::file_not_found);
}

}  // namespace

void remove_file(text normalized) {
  as_service(__builtin_return_address(0), remove_file_within, normalized);
}
