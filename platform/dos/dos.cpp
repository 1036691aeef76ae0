// The DOS services of the seam, each one int 21h call.
//
// Registers that DOS changes are outputs or clobbers; DOS leaves the upper
// halves of the 32-bit registers alone.  An error is the code DOS left in
// AX with carry set.
#include "platform/dos/dos_calls.h"
#include "platform/pc.h"

extern "C" {
uint16_t dos_caller_sp = 0;
}

namespace {

// DOS 2 keeps no register across 4Bh, SS:SP included.
uint32_t exec_esp = 0;

// Each far pointer is an offset followed by its segment, the order in which DOS reads them.
struct exec_parameters {
  uint16_t environment;
  uint16_t tail_offset, tail_segment;
  uint16_t fcb1_offset, fcb1_segment;
  uint16_t fcb2_offset, fcb2_segment;
};
static_assert(sizeof(exec_parameters) == 14, "DOS's layout of the 4B00h block");

exec_parameters exec_block = {};

uint16_t data_segment() {
  uint16_t ds;
  asm("movw %%ds, %0" : "=r"(ds));
  return ds;
}

// The handle and name calls: BX, CX and DX in, carry and AX out; each
// ignores the registers it has no use for.
dos_error call(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx, uint16_t* result) {
  bool failed;
  // The compiler sees DX as a plain number, so the memory clobber is what tells it that DOS reads
  // names and fills buffers there. Carry is taken straight after the interrupt.
  asm volatile(DOS_CALL : "+a"(ax), "=@ccc"(failed) : "b"(bx), "c"(cx), "d"(dx) : "memory");
  if (failed) return dos_error(ax);
  if (result) *result = ax;
  return dos_error::none;
}

// The error a call left in AX, when it set carry.
dos_error outcome(bool failed, uint16_t ax) { return failed ? dos_error(ax) : dos_error::none; }

}  // namespace

// The major version comes in AL and the minor in AH: DOS 3.30 gives AX = 1E03h. DOS 1 leaves AL
// zero.
dos_version dos_get_version() {
  uint16_t ax = 0x3000;
  asm volatile(DOS_CALL : "+a"(ax) : : "bx", "cx", "memory");
  return dos_version{static_cast<uint8_t>(ax), static_cast<uint8_t>(ax >> 8)};
}

// For DOS 1, which lacks the 4Ch call that dos_exit makes.
void dos_terminate_old() {
  asm volatile("int $0x20");  // CS is the PSP's segment in a .COM
  __builtin_unreachable();
}

void dos_exit(uint8_t return_code) {
  asm volatile(DOS_CALL : : "a"(static_cast<uint16_t>(0x4C00 | return_code)) : "memory");
  __builtin_unreachable();
}

// On failure BX comes back as the largest size in paragraphs the block could have; on success
// *largest is left alone.
dos_error dos_resize_block(uint16_t paragraphs, uint16_t* largest) {
  // ES is our PSP already: CS = DS = ES in a .COM.
  uint16_t ax = 0x4A00;
  uint16_t bx = paragraphs;
  bool failed;
  asm volatile(DOS_CALL : "+a"(ax), "+b"(bx), "=@ccc"(failed) : : "memory");
  if (!failed) return dos_error::none;
  if (largest) *largest = bx;
  return dos_error(ax);
}

// DOS answers in ES:BX. The segment is moved to DX before the pop, because compiled code needs its
// own ES back. 1234:5678 returns as 12345678h, the form dos_set_vector takes.
uint32_t dos_get_vector(uint8_t number) {
  uint16_t ax = static_cast<uint16_t>(0x3500 | number);
  uint16_t offset;
  uint16_t segment;
  asm volatile("pushl %%es\n\t" DOS_CALL "movw %%es, %%dx\n\tpopl %%es"
               : "+a"(ax), "=b"(offset), "=d"(segment)
               :
               : "memory");
  return static_cast<uint32_t>(segment) << 16 | offset;
}

void dos_set_vector(uint8_t number, uint32_t value) {
  uint16_t ax = static_cast<uint16_t>(0x2500 | number);
  asm volatile("pushl %%ds\n\tmovw %%cx, %%ds\n\t" DOS_CALL "popl %%ds"
               : "+a"(ax)
               : "c"(static_cast<uint16_t>(value >> 16)), "d"(static_cast<uint16_t>(value))
               : "memory");
}

uint8_t dos_get_break() {
  uint16_t ax = 0x3300;
  uint16_t dx = 0;
  asm volatile(DOS_CALL : "+a"(ax), "+d"(dx) : : "memory");
  return static_cast<uint8_t>(dx);
}

void dos_set_break(uint8_t state) {
  uint16_t ax = 0x3301;
  uint16_t dx = state;
  asm volatile(DOS_CALL : "+a"(ax), "+d"(dx) : : "memory");
}

dos_error dos_get_device_info(uint16_t handle, uint16_t* info) {
  uint16_t ax = 0x4400;
  uint16_t dx = 0;
  bool failed;
  asm volatile(DOS_CALL : "+a"(ax), "+d"(dx), "=@ccc"(failed) : "b"(handle) : "memory");
  if (failed) return dos_error(ax);
  *info = dx;
  return dos_error::none;
}

dos_error dos_set_device_info(uint16_t handle, uint16_t info) {
  uint16_t ax = 0x4401;
  // DOS refuses the call unless DH is zero, so a word from dos_get_device_info loses its high byte
  // here: 80D3h goes in as 00D3h.
  uint16_t dx = static_cast<uint16_t>(info & 0x00FF);
  bool failed;
  asm volatile(DOS_CALL : "+a"(ax), "+d"(dx), "=@ccc"(failed) : "b"(handle) : "memory");
  return outcome(failed, ax);
}

uint8_t dos_current_drive() {
  uint16_t ax = 0x1900;
  asm volatile(DOS_CALL : "+a"(ax) : : "memory");
  return static_cast<uint8_t>(ax);
}

// Here drive 0 is the current one and 1 is A:, while dos_current_drive counts A: as 0. The path
// comes without drive or leading backslash and may take 64 bytes.
dos_error dos_current_directory(uint8_t drive, char* path64) {
  uint16_t ax = 0x4700;
  bool failed;
  asm volatile(DOS_CALL
               : "+a"(ax), "=@ccc"(failed)
               : "d"(static_cast<uint16_t>(drive)), "S"(near_offset(path64))
               : "memory");
  return outcome(failed, ax);
}

dos_error dos_create(const char* name, file_attributes attributes, uint16_t* handle) {
  return call(0x3C00, 0, attributes, near_offset(name), handle);
}

dos_error dos_open(const char* name, dos_access access, uint16_t* handle) {
  return call(static_cast<uint16_t>(0x3D00 | static_cast<uint8_t>(access)), 0, 0, near_offset(name),
              handle);
}

dos_error dos_close(uint16_t handle) { return call(0x3E00, handle, 0, 0, nullptr); }

dos_error dos_read(uint16_t handle, void* buffer, uint16_t count, uint16_t* done) {
  return call(0x3F00, handle, count, near_offset(buffer), done);
}

// A full disk is no error to DOS: the call succeeds with *done below count. A count of 0 cuts or
// extends the file to the current position.
dos_error dos_write(uint16_t handle, const void* buffer, uint16_t count, uint16_t* done) {
  return call(0x4000, handle, count, near_offset(buffer), done);
}

dos_error dos_delete(const char* name) { return call(0x4100, 0, 0, near_offset(name), nullptr); }

// The searches put their results and their state in this area, so it must stay in place and
// unchanged between dos_find_first and dos_find_next.
void dos_set_dta(void* area) {
  uint16_t ax = 0x1A00;
  asm volatile(DOS_CALL : "+a"(ax) : "d"(near_offset(area)) : "memory");
}

dos_error dos_find_first(const char* pattern, file_attributes attributes) {
  return call(0x4E00, 0, attributes, near_offset(pattern), nullptr);
}

dos_error dos_find_next() { return call(0x4F00, 0, 0, 0, nullptr); }

dos_error dos_extended_error() {
  // 59h keeps neither BP nor the segment registers.
  uint16_t ax = 0x5900;
  asm volatile(
      "pushl %%ebp\n\tpushl %%ds\n\tpushl %%es\n\t"
      "xorw %%bx, %%bx\n\t" DOS_CALL "popl %%es\n\tpopl %%ds\n\tpopl %%ebp"
      : "+a"(ax)
      :
      : "bx", "cx", "dx", "si", "di", "memory");
  return dos_error(ax);
}

// DOS leaves SI after the name it parsed, and *text moves on by the difference: from 0200h,
// "FOO.TXT /S" ends with SI = 0207h, 7 characters on. AL returns 1 for wildcards and FFh for a bad
// drive.
uint8_t dos_parse_filename(const char** text, uint8_t flags, uint8_t* fcb) {
  uint16_t ax = static_cast<uint16_t>(0x2900 | flags);
  uint16_t si = near_offset(*text);
  asm volatile(DOS_CALL : "+a"(ax), "+S"(si) : "D"(near_offset(fcb)) : "memory");
  *text += si - near_offset(*text);
  return static_cast<uint8_t>(ax);
}

dos_error dos_exec(const char* program, const dos_exec_block* block) {
  uint16_t ds = data_segment();
  exec_block.environment = block->environment;
  exec_block.tail_offset = near_offset(block->command_tail);
  exec_block.tail_segment = ds;
  exec_block.fcb1_offset = near_offset(block->fcb1);
  exec_block.fcb1_segment = ds;
  exec_block.fcb2_offset = near_offset(block->fcb2);
  exec_block.fcb2_segment = ds;

  uint16_t ax = 0x4B00;
  uint16_t bx = near_offset(&exec_block);
  bool failed;
  // ESP is saved after the pushes, so the pops find their values once it is back. On return CS
  // alone can be relied on; SS is rebuilt from it, as both are the same segment in a .COM, and the
  // saved ESP is read through it. Interrupts stay off until SS and ESP agree. Nothing after the
  // interrupt may change carry or AX, which hold the outcome: moves, pops, cli, sti and cld leave
  // both alone.
  asm volatile(
      "pushl %%ebp\n\tpushl %%ds\n\tpushl %%es\n\t"
      "movl %%esp, %%cs:%c[saved]\n\t" DOS_CALL
      "cli\n\t"
      "movw %%cs, %%bx\n\t"
      "movw %%bx, %%ss\n\t"
      "movl %%cs:%c[saved], %%esp\n\t"
      "sti\n\t"
      "popl %%es\n\tpopl %%ds\n\tpopl %%ebp\n\t"
      "cld"
      : "+a"(ax), "+b"(bx), "=@ccc"(failed)
      : "d"(near_offset(program)), [saved] "i"(&exec_esp)
      : "cx", "si", "di", "memory");
  return outcome(failed, ax);
}

// Function 06h takes DL = FFh as a request for input, so the byte must be 0 to FEh.
void dos_direct_output(uint8_t byte) {
  uint16_t ax = 0x0600;
  asm volatile(DOS_CALL : "+a"(ax) : "d"(static_cast<uint16_t>(byte)) : "memory");
}

// Empties the type-ahead first, then waits for a key without echo or a Ctrl-C check. An extended
// key returns 0, its scan code following at the next read.
uint8_t dos_flush_and_read_key() {
  uint16_t ax = 0x0C07;
  asm volatile(DOS_CALL : "+a"(ax) : : "memory");
  return static_cast<uint8_t>(ax);
}

// Writes DOS's disk buffers out; the directory entries of files still open are not brought up to
// date.
void dos_disk_reset() {
  uint16_t ax = 0x0D00;
  asm volatile(DOS_CALL : "+a"(ax) : : "memory");
}
