/* KORVELT.COM: one 64 KB segment, loaded by DOS at offset 100h after the
   PSP.  Code, constants, data, zeroed data (the text store and the host's
   pool among it) and then the stack, which grows down from the top. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

STACK_SIZE = 6144;

SECTIONS
{
  . = 0x100;
  .text : {
    KEEP(*(.text.start))
    *(.text .text.*)
  }
  .rodata : {
    *(.rodata.start)
    *(.rodata .rodata.*)
  }
  .data : {
    *(.data .data.*)
  }
  /* Nothing runs constructors: a global that needs one is a build error. */
  .dynamic_init : {
    KEEP(*(.preinit_array .preinit_array.*))
    KEEP(*(.init_array .init_array.*))
    KEEP(*(.ctors .ctors.*))
    KEEP(*(.init .fini .fini_array .fini_array.* .dtors .dtors.*))
  }
  . = ALIGN(2);
  __bss_start = .;
  .bss (NOLOAD) : {
    *(.bss .bss.*)
    *(COMMON)
  }
  . = ALIGN(2);
  __bss_end = .;
  . = ALIGN(16);
  stack_bottom = .;
  . += STACK_SIZE;
  __stack_top = .;
  image_end = .;
  __image_paragraphs = (image_end + 15) / 16;

  /DISCARD/ : {
    *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.group)
    *(.debug*) *(.gnu.*)
  }
}

ASSERT(SIZEOF(.dynamic_init) == 0, "KORVELT.COM: a global needs dynamic initialization")
ASSERT(__stack_top <= 0xFFF0, "KORVELT.COM: code, data, text store and stack exceed 64 KB")
