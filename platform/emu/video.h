// The video BIOS and display memory, and the console device's teletype
// output that DOS writes through.
#ifndef KORVELT_PLATFORM_EMU_VIDEO_H
#define KORVELT_PLATFORM_EMU_VIDEO_H

#include <stdint.h>

namespace emu::detail {

enum : uint16_t { color_segment = 0xB800, mono_segment = 0xB000 };
enum : uint32_t { display_bytes = 0x8000 };

struct video_state {
  uint8_t adapter;
  uint8_t mode;
  uint8_t rows;
  uint8_t columns;
  uint8_t page;         // the active display page
  uint8_t row, column;  // the hardware cursor
  uint16_t shape;
  uint8_t record_row[8], record_column[8];  // 0040:0050
  unsigned scrolls;                         // 06h calls
  unsigned retrace_waits;                   // pc_wait_retrace calls
  uint8_t memory[display_bytes];            // B800h (B000h in mode 7)
};

video_state& video();
bool text_mode(uint8_t mode);
uint16_t page_size();
// The character and attribute of a cell of the active page.
uint16_t screen_cell(unsigned row, unsigned column);
void reset_video();

// The console device's output: teletype at the BIOS cursor of the active
// page, scrolling the whole screen.
void console_out(uint8_t byte);
// Clears the screen and homes the cursor, as CLS does.
void clear_screen();

// For the test bench: a cell of the active page (its view told), every
// cell of it, the cursor as the BIOS places it.
void write_cell(unsigned row, unsigned column, uint16_t cell);
void fill_screen_with(uint16_t cell);
void move_cursor(uint8_t row, uint8_t column);

}  // namespace emu::detail

#endif
