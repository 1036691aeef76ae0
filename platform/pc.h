// The seam between KORVELT's host services and the machine it runs on.
//
// One set of free functions, two implementations chosen at link time:
// platform/dos (the real PC, int 21h / int 10h) and platform/emu (the
// emulated PC on POSIX).  Each function is one DOS or BIOS service; the
// function numbers are DOS's own and errors are DOS's own codes.
//
// Conventions:
//  - A function returning `dos_error` returns dos_error::none when DOS
//    cleared carry, otherwise the error code that DOS left in AX.
//  - Strings handed to DOS are ASCIIZ, near pointers into the program's data.
//  - Rows and columns given to or taken from the video BIOS count from 0,
//    as the BIOS counts them.
//
// Freestanding C++17: compiled for DOS with g++ -m16 -ffreestanding.
#ifndef KORVELT_PLATFORM_PC_H
#define KORVELT_PLATFORM_PC_H

#include <stddef.h>
#include <stdint.h>

#include "platform/dos_errors.h"

// ---------------------------------------------------------------- program

// Where the machine starts the tool, once its own start-up code has run.
// Defined by tool/, called by the platform only.
extern "C" void program_main();

// Byte and word of the program segment prefix (offsets 00h to FFh).
uint8_t pc_psp_byte(uint16_t offset);
uint16_t pc_psp_word(uint16_t offset);

// A byte anywhere in conventional memory, for the environment block
// (its segment is PSP word 2Ch).
uint8_t pc_far_byte(uint16_t segment, uint16_t offset);

// Paragraphs that the program's code, data, text store and stack need.
uint16_t pc_image_paragraphs();

// Bytes of stack still free below the current stack pointer.
uint16_t pc_stack_free();

// Copies the bytes at `from` to `to`, leaving out every byte `dropped`,
// until `count` bytes are passed, `room` bytes are stored, or the byte
// `stop` is next (it is neither stored nor passed).  Returns the bytes
// passed, those left out included; *stored_count is the bytes stored.  The
// line-end filter's inner loop, done the fastest way the machine has:
// string instructions on DOS, on a host the vector code the processor
// reports it can run, picked once, as the C library picks its memchr.
uint16_t pc_copy_without(uint8_t* to, uint16_t room, const uint8_t* from, uint16_t count,
                         uint8_t dropped, uint8_t stop, uint16_t* stored_count);

// A place in the program's code (a return address) as the two 16-bit
// values that the untrapped report prints: segment and offset on DOS.
void pc_code_place(const void* return_address, uint16_t* segment, uint16_t* offset);

// The number of a failure the program raises, as it raises it: the
// machine may keep it for whoever runs the program (a real DOS keeps
// nothing).
void pc_failure_raised(uint16_t number);

// ------------------------------------------------------------ DOS, int 21h

struct dos_version {
  uint8_t major;
  uint8_t minor;
};

dos_version dos_get_version();                    // 30h
[[noreturn]] void dos_terminate_old();            // int 20h
[[noreturn]] void dos_exit(uint8_t return_code);  // 4Ch

// 4Ah on the program's own block (ES = PSP).  On not_enough_memory,
// *largest holds the largest block DOS could give, in paragraphs.
dos_error dos_resize_block(uint16_t paragraphs, uint16_t* largest);

uint32_t dos_get_vector(uint8_t number);              // 35h: segment << 16 | offset
void dos_set_vector(uint8_t number, uint32_t value);  // 25h

// The far address of the host's own handler for interrupt 00h, 04h or 24h.
uint32_t pc_host_handler(uint8_t number);

uint8_t dos_get_break();            // 3300h: DL
void dos_set_break(uint8_t state);  // 3301h

// The bits of 4400h's device information word (DX) that the host reads.
enum device_info_bit : uint16_t {
  info_console_in = 0x01,   // a device: the console's input
  info_console_out = 0x02,  // a device: the console's output
  info_raw = 0x20,          // a device: binary mode, no control bytes acted on
  info_character = 0x80,    // the handle is a device, not a disk file
  info_settable = 0x00FF,   // what 4401h takes: DH must be 0
};

dos_error dos_get_device_info(uint16_t handle, uint16_t* info);  // 4400h: DX
dos_error dos_set_device_info(uint16_t handle, uint16_t info);   // 4401h: DX, DH = 0

uint8_t dos_current_drive();  // 19h: 0 is A
// 47h: drive 0 is the default, 1 is A.  Fills 64 bytes: the path without
// drive and leading backslash, ASCIIZ, as DOS gives it.
dos_error dos_current_directory(uint8_t drive, char* path64);

// 3Dh's access modes (AL).
enum class dos_access : uint8_t { read = 0, write = 1, read_write = 2 };

// A file attribute word (CX of 3Ch and 4Eh).  For 4Eh, none matches the
// ordinary files only, read-only and archive ones included.
enum file_attributes : uint16_t {
  attributes_none = 0,
  attribute_hidden = 0x02,
  attribute_system = 0x04,
  attribute_directory = 0x10,
};

dos_error dos_create(const char* name, file_attributes attributes, uint16_t* handle);      // 3Ch
dos_error dos_open(const char* name, dos_access access, uint16_t* handle);                 // 3Dh
dos_error dos_close(uint16_t handle);                                                      // 3Eh
dos_error dos_read(uint16_t handle, void* buffer, uint16_t count, uint16_t* done);         // 3Fh
dos_error dos_write(uint16_t handle, const void* buffer, uint16_t count, uint16_t* done);  // 40h
dos_error dos_delete(const char* name);                                                    // 41h

// What 4Eh and 4Fh leave in the disk transfer area for a match.
struct dos_find_record {
  uint8_t reserved[21];  // DOS's own, for 4Fh
  uint8_t attribute;
  uint16_t time;  // as DOS keeps them in the directory
  uint16_t date;
  uint32_t size;
  char name[13];  // ASCIIZ
} __attribute__((packed));
static_assert(sizeof(dos_find_record) == 43, "DOS's find record");

void dos_set_dta(void* area);                                               // 1Ah
dos_error dos_find_first(const char* pattern, file_attributes attributes);  // 4Eh
dos_error dos_find_next();                                                  // 4Fh

dos_error dos_extended_error();  // 59h, BX = 0: the extended error code (AX)

// 29h: parses a file name at *text into an FCB (37 bytes) with the given
// flags; *text moves past what was parsed.  Returns AL.
uint8_t dos_parse_filename(const char** text, uint8_t flags, uint8_t* fcb);
enum : uint8_t { parse_skip_separators = 0x01 };  // 29h's flag: leading separators skipped

// 4B00h, load and execute.  The platform builds DOS's parameter block
// from this, with the data segment for every pointer.
struct dos_exec_block {
  uint16_t environment;         // 0: the child gets a copy of ours
  const uint8_t* command_tail;  // count byte, text, 0Dh
  const uint8_t* fcb1;
  const uint8_t* fcb2;
};
dos_error dos_exec(const char* program, const dos_exec_block* block);

void dos_direct_output(uint8_t byte);  // 06h, DL = byte (never FFh)
uint8_t dos_flush_and_read_key();      // 0C07h: typed keys dropped, one key, no echo
void dos_disk_reset();                 // 0Dh

// -------------------------------------------------- host's interrupt handlers
//
// Implemented by host/, entered by the platform when interrupt 24h, 00h or
// 04h arrives while the vector points at pc_host_handler(n).

// Critical error: error_code is the low byte of DI (a critical_error),
// flags is AH, device_attribute is the word at offset 4 of the device
// header.  Returns DOS's answer or leaves by the host's jump and does not
// return.
extern "C" uint8_t host_critical_error(uint8_t error_code, uint8_t flags,
                                       uint16_t device_attribute);

enum : uint8_t { critical_not_disk = 0x80 };     // flags: not a disk error
enum : uint16_t { attribute_disk_like = 0x80 };  // its errors count as disk errors
enum critical_answer : uint8_t {
  critical_ignore = 0,
  critical_retry = 1,
  critical_abort = 2,
  critical_fail = 3,
};
extern "C" void host_divide_error();
extern "C" void host_overflow();

// ----------------------------------------------------------- video, int 10h

struct video_mode {
  uint8_t mode;     // AL of 0Fh
  uint8_t columns;  // AH of 0Fh
  uint8_t page;     // BH of 0Fh
};

video_mode bios_get_video_mode();        // 0Fh
void bios_set_video_mode(uint8_t mode);  // 00h

// The BIOS data area's row count less one (0040:0084); 0 where the BIOS
// keeps none (MDA, CGA).
uint8_t bios_rows_minus_one();

enum display_adapter : uint8_t { adapter_cga = 0, adapter_ega = 1, adapter_vga = 2 };
display_adapter bios_display_adapter();  // 1A00h, then 12h BL=10h

void bios_get_cursor(uint8_t page, uint8_t* row, uint8_t* column, uint16_t* shape);  // 03h
void bios_set_cursor(uint8_t page, uint8_t row, uint8_t column);                     // 02h
void bios_set_cursor_shape(uint16_t shape);                                          // 01h: CX

// 06h: scroll the window up by lines (0 clears it), blank rows in attr.
void bios_scroll_up(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom,
                    uint8_t right);

// The BIOS's cursor record of a page (0040:0050 + 2 * page), without
// moving the hardware cursor.
void bios_set_cursor_record(uint8_t page, uint8_t row, uint8_t column);

// The display page's start offset in display memory (0040:004E).
uint16_t bios_page_offset();

// Text display memory: one cell is character (low byte) and attribute
// (high byte).  segment is B800h for modes 0 to 3, B000h for mode 7.
void pc_display_store(uint16_t segment, uint16_t offset, uint16_t cell);
uint16_t pc_display_load(uint16_t segment, uint16_t offset);

// CGA: wait until the display is in horizontal retrace (port 3DAh).
void pc_wait_retrace();

#endif
