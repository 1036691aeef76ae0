// The program's own frame on DOS: PSP, image size, stack, code places and
// the addresses of the interrupt stubs.
#include "platform/dos/dos_calls.h"
#include "platform/pc.h"

// From the linker script and start.S.
extern "C" char stack_bottom[];
extern "C" char image_end[];
extern "C" char handler_stack_bottom[];
extern "C" char handler_stack_top[];
extern "C" void critical_error_stub();
extern "C" void divide_error_stub();
extern "C" void overflow_stub();

namespace {

uint16_t code_segment() {
  uint16_t cs;
  asm("movw %%cs, %0" : "=r"(cs));
  return cs;
}

uint16_t stack_pointer() {
  uint16_t sp;
  asm volatile("movw %%sp, %0" : "=r"(sp));
  return sp;
}

}  // namespace

// The PSP is at offset 0 of our segment; read through asm, because a C++
// pointer to offset 0 would be a null pointer.
uint8_t pc_psp_byte(uint16_t offset) {
  uint8_t value;
  asm volatile("movb (%%bx), %0" : "=q"(value) : "b"(offset) : "memory");
  return value;
}

uint16_t pc_psp_word(uint16_t offset) {
  uint16_t value;
  asm volatile("movw (%%bx), %0" : "=r"(value) : "b"(offset) : "memory");
  return value;
}

uint16_t pc_image_paragraphs() {
  return static_cast<uint16_t>((near_offset(image_end) + 15U) >> 4);
}

uint16_t pc_stack_free() {
  uint16_t sp = stack_pointer();
  // Inside a stub the handler stack is the one in use.
  if (sp >= near_offset(handler_stack_bottom) && sp <= near_offset(handler_stack_top))
    return static_cast<uint16_t>(sp - near_offset(handler_stack_bottom));
  uint16_t bottom = near_offset(stack_bottom);
  return sp > bottom ? static_cast<uint16_t>(sp - bottom) : 0;
}

void pc_code_place(const void* return_address, uint16_t* segment, uint16_t* offset) {
  *segment = code_segment();
  *offset = near_offset(return_address);
}

// A real DOS keeps nothing of it.
void pc_failure_raised([[maybe_unused]] uint16_t number) {}

uint32_t pc_host_handler(uint8_t number) {
  void (*stub)() = number == 0x24   ? critical_error_stub
                   : number == 0x00 ? divide_error_stub
                                    : overflow_stub;
  return static_cast<uint32_t>(code_segment()) << 16 |
         near_offset(reinterpret_cast<const void*>(stub));
}
