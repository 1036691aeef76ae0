// Handles and devices of the emulated DOS: the open files, the devices,
// the standard handles, and the handle functions that the int 21h entry
// points and the interpreter call.
#ifndef KORVELT_PLATFORM_EMU_HANDLES_H
#define KORVELT_PLATFORM_EMU_HANDLES_H

#include <stdint.h>

#include <string>

#include "platform/dos_errors.h"

namespace emu::detail {

// Handle functions of the running program; DOS error codes.
dos_error open_file(const std::string& name, uint8_t access, uint16_t* handle);
dos_error create_file(const std::string& name, uint16_t* handle);
dos_error close_file(uint16_t handle);
dos_error read_file(uint16_t handle, void* buffer, uint32_t count, uint32_t* done);
dos_error write_file(uint16_t handle, const void* buffer, uint32_t count, uint32_t* done);
// The common case of a read or write on a disk file, done whole inside the
// host file's buffer: a copy and nothing else.  False, with nothing done,
// when the call needs read_file or write_file.
bool read_in_buffer(uint16_t handle, void* buffer, uint16_t count);
bool write_in_buffer(uint16_t handle, const void* buffer, uint16_t count);
dos_error delete_file(const std::string& name);
// The host path of the disk file a handle is open on ("" for a device
// or a standard handle).
std::string host_of_handle(uint16_t handle);
// Moves the file position of a disk handle to its end (">>"), or to a
// byte (a batch file is read from where its last line ended).
dos_error seek_end(uint16_t handle);
dos_error seek_to(uint16_t handle, uint64_t position);
// 45h and 46h: another handle on the same open file / handle `to` made one.
dos_error duplicate_handle(uint16_t handle, uint16_t* copy);
dos_error force_handle(uint16_t handle, uint16_t to);
// 44h 00h and 01h.
dos_error device_info_of(uint16_t handle, uint16_t* info);
dos_error set_device_info(uint16_t handle, uint16_t info);

// The running program's disk transfer area (1Ah).
uint8_t* current_dta();
void set_current_dta(uint8_t* area);

// A child program: its handles are copies of the parent's, its DTA its own.
void begin_child();
void end_child();

// Standard output as DOS writes it (handle 1): used by 06h and the shell.
void write_standard_output(const uint8_t* bytes, uint16_t count);
// Standard input as DOS reads it (handle 0), one byte; -1 at the end.
int read_standard_input();
bool stdin_is_console();
// What a file-kind standard output has collected, for the test bench.
const std::string& captured_output();

// Opens standard handles for a new program run.
void open_standard_handles();
// Closes the handles of a program that has ended (4Ch, int 20h or a return
// from its entry), writing out what they still buffer, as DOS does.
void close_program_handles();
// A 41h that DOS refused, with its error: the refusal and its cause are
// kept for the korvelt program's note.
void note_deletion_refused(const std::string& name, dos_error error);
// A fresh machine's handles: nothing open, console standard handles.
void reset_handles();

}  // namespace emu::detail

#endif
