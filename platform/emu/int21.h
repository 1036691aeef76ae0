// The int 21h file calls that both the program and the built-in
// interpreter make: each passes the call gate under its function, marked
// with its caller, and is logged.  DOS errors.
#ifndef KORVELT_PLATFORM_EMU_INT21_H
#define KORVELT_PLATFORM_EMU_INT21_H

#include <stdint.h>

#include "platform/dos_errors.h"

namespace emu::detail {

dos_error create_call(const char* name, uint16_t attributes, uint16_t* handle, bool by_interpreter);
dos_error open_call(const char* name, uint8_t access, uint16_t* handle, bool by_interpreter);
dos_error close_call(uint16_t handle, bool by_interpreter);
dos_error read_call(uint16_t handle, void* buffer, uint16_t count, uint16_t* done,
                    bool by_interpreter);
// Under an armed short write, fewer bytes than asked, and no error.
dos_error write_call(uint16_t handle, const void* buffer, uint16_t count, uint16_t* done,
                     bool by_interpreter);
dos_error delete_call(const char* name, bool by_interpreter);

}  // namespace emu::detail

#endif
