// SIDERUN FILE TEXT: runs C:\KORVELT.COM with the command tail a shell
// would build from TEXT (a blank, then TEXT), each "^" in it made a blank,
// which a shell may drop at the end of a line; then writes FILE: the line
// "rc=N" with the return code, then the screen and the cursor as SCRDUMP
// writes them, taken before anything else can print.  With "+" before
// FILE, the program's standard output is FILE with the extension .OUT
// (\K\RUN.DMP: \K\RUN.OUT), as a shell's "> \K\RUN.OUT" would make it,
// so that each case of a batch has its own.
#include "tests/dosbox/helpers/helper.h"

namespace {

uint16_t duplicate(uint16_t handle) {  // 45h
  uint16_t ax = 0x4500;
  asm volatile("int $0x21" : "+a"(ax) : "b"(handle) : "cc", "memory");
  return ax;
}

void force(uint16_t handle, uint16_t onto) {  // 46h
  uint16_t ax = 0x4600;
  asm volatile("int $0x21" : "+a"(ax) : "b"(handle), "c"(onto) : "cc", "memory");
}

}  // namespace

extern "C" void program_main() {
  char name[64];
  helper::tail_word(name);
  uint16_t at = 0x81;
  while (at < 0x100 && pc_psp_byte(at) == ' ') ++at;
  while (at < 0x100 && pc_psp_byte(at) != ' ' && pc_psp_byte(at) != 0x0D) ++at;
  if (at < 0x100 && pc_psp_byte(at) == ' ') ++at;
  static uint8_t tail[129];
  uint8_t n = 0;
  tail[1 + n++] = ' ';
  for (; at < 0x100 && n < 126; ++at) {
    uint8_t c = pc_psp_byte(at);
    if (c == 0x0D || c == 0) break;
    tail[1 + n++] = c == '^' ? ' ' : c;
  }
  tail[0] = n;
  tail[1 + n] = 0x0D;

  uint16_t largest;
  dos_resize_block(pc_image_paragraphs(), &largest);
  const char* dump_name = name;
  uint16_t saved_output = 0xFFFF;
  if (name[0] == '+') {
    ++dump_name;
    char output_name[64];
    uint16_t n_out = 0, dot = 0xFFFF;
    for (; dump_name[n_out] && n_out < 58; ++n_out) {
      output_name[n_out] = dump_name[n_out];
      if (dump_name[n_out] == '.') dot = n_out;
      if (dump_name[n_out] == '\\') dot = 0xFFFF;
    }
    if (dot != 0xFFFF) n_out = dot;
    const char extension[] = ".OUT";
    for (uint16_t i = 0; i < sizeof extension; ++i) output_name[n_out + i] = extension[i];
    uint16_t output;
    if (dos_create(output_name, attributes_none, &output) != dos_error::none) dos_exit(1);
    saved_output = duplicate(1);
    force(output, 1);
    dos_close(output);
  }
  static uint8_t fcb1[37], fcb2[37];
  dos_exec_block block = {0, tail, fcb1, fcb2};
  dos_error err = dos_exec("C:\\KORVELT.COM", &block);
  if (saved_output != 0xFFFF) {
    force(saved_output, 1);
    dos_close(saved_output);
  }
  uint16_t rc = 0xFFFF;
  if (err == dos_error::none) {
    uint16_t ax = 0x4D00;
    asm volatile("int $0x21" : "+a"(ax) : : "memory");
    rc = static_cast<uint8_t>(ax);
  }
  uint16_t file;
  if (dump_name[0] == 0 || dos_create(dump_name, attributes_none, &file) != dos_error::none)
    dos_exit(1);
  helper::put(file, "rc=");
  helper::put_number(file, rc);
  helper::put(file, "\r\n");
  helper::dump_screen(file);
  dos_close(file);
  dos_exit(0);
}
