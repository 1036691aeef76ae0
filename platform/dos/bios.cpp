// The video BIOS (int 10h), the BIOS data area and text display memory.
//
// Some BIOSes lose BP inside int 10h, so every call keeps it itself.
// Memory outside our segment is reached through FS, loaded for each access.
#include "platform/pc.h"

namespace {

// The push moves ESP while the interrupt runs, so the operands of these calls are registers; one
// addressed from the stack pointer would be off by four bytes.
#define BIOS_VIDEO "pushl %%ebp\n\tint $0x10\n\tpopl %%ebp"

enum : uint16_t { bios_data = 0x0040 };

uint8_t far_load_byte(uint16_t segment, uint16_t offset) {
  uint8_t value;
  asm volatile("movw %1, %%fs\n\tmovb %%fs:(%%bx), %0" : "=q"(value) : "r"(segment), "b"(offset));
  return value;
}

uint16_t far_load_word(uint16_t segment, uint16_t offset) {
  uint16_t value;
  asm volatile("movw %1, %%fs\n\tmovw %%fs:(%%bx), %0" : "=r"(value) : "r"(segment), "b"(offset));
  return value;
}

void far_store_word(uint16_t segment, uint16_t offset, uint16_t value) {
  asm volatile("movw %0, %%fs\n\tmovw %2, %%fs:(%%bx)"
               :
               : "r"(segment), "b"(offset), "r"(value)
               : "memory");
}

}  // namespace

uint8_t pc_far_byte(uint16_t segment, uint16_t offset) { return far_load_byte(segment, offset); }

// Function 0Fh answers with the mode in AL, the columns in AH and the active page in BH: AX =
// 5003h is mode 3 with 50h, or 80, columns.
video_mode bios_get_video_mode() {
  uint16_t ax = 0x0F00;
  uint16_t bx;
  asm volatile(BIOS_VIDEO : "+a"(ax), "=b"(bx));
  return video_mode{static_cast<uint8_t>(ax), static_cast<uint8_t>(ax >> 8),
                    static_cast<uint8_t>(bx >> 8)};
}

void bios_set_video_mode(uint8_t mode) {
  uint16_t ax = mode;
  asm volatile(BIOS_VIDEO : "+a"(ax) : : "bx", "cx", "dx", "si", "di", "memory");
}

display_adapter bios_display_adapter() {
  uint16_t ax = 0x1A00;
  uint16_t bx = 0;
  asm volatile(BIOS_VIDEO : "+a"(ax), "+b"(bx) : : "cx", "dx", "si", "di");
  // A BIOS that has this service echoes 1Ah in AL and gives the active display's code in BL. Codes
  // that match no test here, such as 0Bh, go on to the EGA probe.
  if (static_cast<uint8_t>(ax) == 0x1A) {
    uint8_t active = static_cast<uint8_t>(bx);
    if (active == 0x07 || active == 0x08) return adapter_vga;
    if (active == 0x04 || active == 0x05) return adapter_ega;
    if (active <= 0x02) return adapter_cga;
  }
  // No display combination service: an EGA answers 12h BL=10h by
  // changing BL.
  ax = 0x1200;
  bx = 0x0010;
  asm volatile(BIOS_VIDEO : "+a"(ax), "+b"(bx) : : "cx", "dx", "si", "di");
  // An EGA puts its memory size, 0 to 3, in BL; without the call the 10h stays.
  return static_cast<uint8_t>(bx) != 0x10 ? adapter_ega : adapter_cga;
}

// EGA and later BIOSes keep this byte, so a CGA gets 0 without a read; 25 rows read as 24.
uint8_t bios_rows_minus_one() {
  if (bios_display_adapter() == adapter_cga) return 0;
  return far_load_byte(bios_data, 0x84);
}

void bios_get_cursor(uint8_t page, uint8_t* row, uint8_t* column, uint16_t* shape) {
  uint16_t ax = 0x0300;
  uint16_t cx;
  uint16_t dx;
  asm volatile(BIOS_VIDEO : "+a"(ax), "=c"(cx), "=d"(dx) : "b"(static_cast<uint16_t>(page << 8)));
  *row = static_cast<uint8_t>(dx >> 8);
  *column = static_cast<uint8_t>(dx);
  *shape = cx;
}

void bios_set_cursor(uint8_t page, uint8_t row, uint8_t column) {
  uint16_t ax = 0x0200;
  asm volatile(BIOS_VIDEO
               : "+a"(ax)
               : "b"(static_cast<uint16_t>(page << 8)),
                 "d"(static_cast<uint16_t>(row << 8 | column)));
}

void bios_set_cursor_shape(uint16_t shape) {
  uint16_t ax = 0x0100;
  asm volatile(BIOS_VIDEO : "+a"(ax) : "c"(shape));
}

// Zero lines blanks the whole window. Both corners belong to it: 0, 0 to 24, 79 makes CX 0000h and
// DX 184Fh.
void bios_scroll_up(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom,
                    uint8_t right) {
  uint16_t ax = static_cast<uint16_t>(0x0600 | lines);
  asm volatile(BIOS_VIDEO
               : "+a"(ax)
               : "b"(static_cast<uint16_t>(attribute << 8)),
                 "c"(static_cast<uint16_t>(top << 8 | left)),
                 "d"(static_cast<uint16_t>(bottom << 8 | right))
               : "memory");
}

// The BIOS keeps one word a page, column in the low byte: page 2, row 3, column 10 stores 030Ah at
// 0040:0054. The cursor on the screen does not move.
void bios_set_cursor_record(uint8_t page, uint8_t row, uint8_t column) {
  far_store_word(bios_data, static_cast<uint16_t>(0x50 + 2 * page),
                 static_cast<uint16_t>(row << 8 | column));
}

uint16_t bios_page_offset() { return far_load_word(bios_data, 0x4E); }

void pc_display_store(uint16_t segment, uint16_t offset, uint16_t cell) {
  far_store_word(segment, offset, cell);
}

uint16_t pc_display_load(uint16_t segment, uint16_t offset) {
  return far_load_word(segment, offset);
}

// Bit 0 of the colour adapter's status port is set while the display is not drawing. Waiting for
// it to go from clear to set gives the caller a gap from its start, not the tail of one.
void pc_wait_retrace() {
  // Let a retrace under way pass, then wait for the next one to begin.
  asm volatile(
      "1: inb %%dx, %%al\n\t"
      "testb $1, %%al\n\t"
      "jnz 1b\n\t"
      "2: inb %%dx, %%al\n\t"
      "testb $1, %%al\n\t"
      "jz 2b"
      :
      : "d"(static_cast<uint16_t>(0x3DA))
      : "al");
}
