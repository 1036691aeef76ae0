// What the parts of the emulated file system share among themselves.
#ifndef KORVELT_PLATFORM_EMU_FS_STATE_H
#define KORVELT_PLATFORM_EMU_FS_STATE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/emu/fs_internal.h"

namespace emu::fs {

struct drive_state {
  bool present = false;
  std::string root;                  // host directory, normalized, "/" for the host root
  std::vector<std::string> current;  // host names of the current directory below root
};
extern drive_state g_drives[26];
extern char g_current_drive;

struct dir_entry {
  std::string host;
  std::string short_name;
};
// The entries of a host directory with their short names; 0 or 3/5.
int list_directory(const std::string& host_dir, std::vector<dir_entry>* out);
// A typed component in DOS's 8.3 form; 0 or 2.
int dos_component(const std::string& typed, std::string* out, bool* wild);
std::string upper_name(const std::string& s);
std::string host_join(const std::string& dir, const std::string& name);
int current_directory_of(uint8_t drive, std::string* out);

struct process {
  int16_t jft[20];
  uint8_t* dta;
  uint8_t default_dta[128];
};
process& current_process();

void reset_drives();
void reset_searches();

// An injected fault for this call: true when it decides the call, with
// *err its DOS error.  A critical error goes to int 24h from here; this
// frame and the callers' hold nothing with a destructor.
bool gate(uint8_t ah, uint8_t al, uint16_t* err);
void log_dos(uint8_t ah, uint8_t al, uint16_t bx, uint16_t cx, uint16_t dx, const char* name,
             uint16_t error, uint16_t result);
// Remembers a failed call's error for 59h.
void note_error(uint16_t code);
// One DOS call: an injected fault decides it, else `work` does (it returns
// 0 or the DOS error), and a failure is remembered for 59h.
template <class Work>
uint16_t dos_call(uint8_t ah, uint8_t al, Work work) {
  uint16_t err;
  if (gate(ah, al, &err)) return err;
  err = uint16_t(work());
  if (err) note_error(err);
  return err;
}

}  // namespace emu::fs

#endif
