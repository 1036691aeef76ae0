// KORVELT.COM's start-up code, its interrupt stubs and the memory
// primitives GCC may call.
//
// A .COM starts with CS = DS = ES = SS = the PSP's segment and IP = 100h.
// The C++ code is GCC -m16 output: 32-bit operands and addresses behind
// prefixes, cdecl with 32-bit pushes and 32-bit return addresses, and it
// counts on SS = DS = ES, the direction flag clear and the upper half of
// ESP zero.  Every stub establishes exactly that before calling C++.

        .code16

        .section .text.start,"ax",@progbits
        .globl  _start
_start:
        cld
        // The processor first, in code an 8086 runs: everything after
        // this check is 386 code.  FLAGS bits 12 to 15 always read as set
        // on an 8086, and always as clear on a 286 in real mode.
        pushfw
        pushfw
        popw    %ax
        andw    $0x0FFF, %ax
        pushw   %ax
        popfw
        pushfw
        popw    %ax
        andw    $0xF000, %ax
        cmpw    $0xF000, %ax
        je      1f
        orw     $0xF000, %ax
        pushw   %ax
        popfw
        pushfw
        popw    %ax
        popfw
#ifdef KORVELT_FORCE_OLD_PROCESSOR
        // A test build: the check sees the bits as a 286 shows them.
        andw    $0x0FFF, %ax
#endif
        testw   $0xF000, %ax
        jnz     processor_ok
        jmp     old_processor
1:      popfw
        jmp     old_processor

processor_ok:
        // PSP word 2 is the segment just past our block; the image with its
        // stack must lie below it before anything is written.
        movw    2, %ax
        movw    %cs, %bx
        subw    %bx, %ax
        cmpw    $__image_paragraphs, %ax
        jb      short_of_memory

        cli
        movl    $__stack_top, %esp
        sti

        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep     stosb

        xorl    %ebp, %ebp
        calll   program_main
        movw    $0x4C00, %ax        // program_main ends through 4Ch itself
        int     $0x21

// Too little memory for the host to start in: its first checks are made
// here instead, in its order (the version, then the memory).  Like every
// start-up failure they end with return code 1 where DOS has return codes.
short_of_memory:
        movw    $0x3000, %ax
        int     $0x21
        cmpb    $2, %al
        jb      end_before_dos_2    // before DOS 2: nothing is written
        movw    $short_message, %si
        ja      1f
        cmpb    $10, %ah
        jae     1f
        movw    $version_message, %si
1:      call    put_message
        movw    $0x4C01, %ax
        int     $0x21
end_before_dos_2:
        int     $0x20

// An 8086 or a 286: said through direct console output, which DOS 1
// has too, and only 8086 instructions until the end.
old_processor:
        movw    $processor_message, %si
        call    put_message
        movw    $0x3000, %ax
        int     $0x21
        cmpb    $2, %al
        jb      end_before_dos_2
        movw    $0x4C01, %ax
        int     $0x21

// Writes the NUL-terminated text at DS:SI through 06h.
put_message:
        lodsb
        testb   %al, %al
        jz      1f
        movb    %al, %dl
        movb    $0x06, %ah
        int     $0x21
        jmp     put_message
1:      ret

        .section .rodata.start,"a",@progbits
short_message:
        .asciz  "\r\nOut of memory\r\n"
version_message:
        .asciz  "\r\nRequires DOS 2.10 or later\r\n"
processor_message:
        .asciz  "\r\nRequires a 386 or later\r\n"

// ------------------------------------------------------------- stubs
//
// The stubs may be entered on DOS's stack (24h, inside a DOS call), or on
// any stack at all (00h, 04h).  They move to the handler stack, an area of
// our own that is neither DOS's nor the live program stack.  A critical
// error can nest: the host resets the disks from inside its handler, and
// that DOS call may meet the error again.  So the new stack starts below
// the live part when the interrupted code (00h, 04h) or the DOS call
// that failed (24h, told by dos_caller_sp) ran on the handler stack
// already, and at its top otherwise.  The host may leave a handler by its
// jump, which restores the program's own SP; nothing here needs undoing
// then, because the choice is made afresh on every entry.

        .set    dos_margin, 256     // what DOS may keep on its caller's stack

// The saved frame, from SP upwards once switch_stack is done: GS FS ES DS,
// then PUSHAL's block, then the interrupted ESP and SS.
        .set    frame_bx, 8 + 16
        .set    frame_eax, 8 + 28

        .section .text.stubs,"ax",@progbits

// In: AX = the interrupted SP or the SP of the DOS caller.  Out: ZF set
// when it lies on the handler stack.
on_handler_stack:
        cmpw    $handler_stack_bottom + dos_margin + 512, %ax
        jb      1f
        cmpw    $handler_stack_top, %ax
        ja      1f
        cmpw    %ax, %ax
        ret
1:      cmpw    $0, %sp             // SP is never 0 here: ZF clear
        ret

// Entered by a near call, a stub's first instruction, with nothing saved
// yet (the interrupt has turned interrupts off already).  Leaves the
// machine on the handler stack with every register of the interrupted
// code saved there, DS = ES = SS = CS, and jumps back to the stub's return
// address (taken off the old stack).
switch_stack:
        cli
        movw    %ax, %cs:entry_ax
        popw    %cs:entry_return
        movw    %ss, %cs:entry_ss
        movl    %esp, %cs:entry_esp
        movw    %bx, %cs:entry_bx

        movw    %ss, %ax
        movw    %cs, %bx
        cmpw    %ax, %bx
        jne     1f
        movw    %sp, %ax
        call    on_handler_stack
        je      3f
1:      movw    %cs:dos_caller_sp, %ax
        call    on_handler_stack
        jne     2f
        subw    $dos_margin, %ax
        jmp     3f
2:      movw    $handler_stack_top, %ax
3:      andw    $0xFFFC, %ax
        movw    %bx, %ss
        movzwl  %ax, %esp

        pushw   %cs:entry_ss
        pushl   %cs:entry_esp
        movw    %cs:entry_ax, %ax
        movw    %cs:entry_bx, %bx
        pushal
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        movw    %cs, %bx
        movw    %bx, %ds
        movw    %bx, %es
        movw    %sp, %bx
        movw    frame_bx(%bx), %bx  // BX as the interrupted code had it
        cld
        jmp     *%cs:entry_return

// Undoes switch_stack and returns from the interrupt.
leave_stub:
        cli
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popal
        popl    %cs:entry_esp
        popw    %cs:entry_ss
        movw    %cs:entry_ss, %ss
        movl    %cs:entry_esp, %esp
        iret

        .globl  critical_error_stub
critical_error_stub:
        call    switch_stack
        // The device header is at BP:SI; its attribute word at offset 4.
        movw    %bp, %es
        movw    %es:4(%si), %dx
        movw    %cs, %cx
        movw    %cx, %es
        sti
        movzwl  %dx, %edx
        pushl   %edx                // device attribute
        movzbl  %ah, %ecx
        pushl   %ecx                // flags: AH
        movw    %di, %cx
        movzbl  %cl, %ecx
        pushl   %ecx                // error code: DI low
        calll   host_critical_error
        addw    $12, %sp
        movw    %sp, %bx
        movb    %al, frame_eax(%bx) // DOS takes the answer from AL
        jmp     leave_stub

        .globl  divide_error_stub
divide_error_stub:
        call    switch_stack
        sti
        calll   host_divide_error
        jmp     leave_stub

        .globl  overflow_stub
overflow_stub:
        call    switch_stack
        sti
        calll   host_overflow
        jmp     leave_stub

        .section .bss.stubs,"aw",@nobits
        .balign 4
entry_esp:      .space 4
entry_ss:       .space 2
entry_ax:       .space 2
entry_bx:       .space 2
entry_return:   .space 2
        .balign 16
        .globl  handler_stack_bottom, handler_stack_top
handler_stack_bottom:
        .space  3072
handler_stack_top:

// ------------------------------------------------ memory primitives
//
// cdecl as GCC -m16 calls them: arguments at 4, 8, 12(%esp).

// memmove serves as memcpy too: a copy right for overlapping bytes is
// right for any.
        .section .text.memmove,"ax",@progbits
        .globl  memmove, memcpy
memmove:
memcpy:
        pushl   %esi
        pushl   %edi
        movl    12(%esp), %edi
        movl    16(%esp), %esi
        movl    20(%esp), %ecx
        movl    %edi, %eax
        cmpw    %si, %di
        jbe     1f
        // Overlap with the target above the source: copy from the end.
        leal    -1(%esi,%ecx), %esi
        leal    -1(%edi,%ecx), %edi
        std
        rep     movsb
        cld
        jmp     2f
1:      cld
        rep     movsb
2:      popl    %edi
        popl    %esi
        retl

        .section .text.memset,"ax",@progbits
        .globl  memset
memset:
        pushl   %edi
        movl    8(%esp), %edi
        movl    12(%esp), %eax
        movl    16(%esp), %ecx
        pushl   %edi
        cld
        rep     stosb
        popl    %eax
        popl    %edi
        retl

        .section .text.memcmp,"ax",@progbits
        .globl  memcmp
memcmp:
        pushl   %esi
        pushl   %edi
        movl    12(%esp), %esi
        movl    16(%esp), %edi
        movl    20(%esp), %ecx
        xorl    %eax, %eax
        jecxz   1f
        cld
        repe    cmpsb
        je      1f
        movzbl  -1(%esi), %eax
        movzbl  -1(%edi), %ecx
        subl    %ecx, %eax
1:      popl    %edi
        popl    %esi
        retl
        .section .text.memchr,"ax",@progbits
        .globl  memchr
memchr:
        pushl   %edi
        movl    8(%esp), %edi
        movl    12(%esp), %eax
        movl    16(%esp), %ecx
        jecxz   1f
        cld
        repne   scasb
        jne     1f
        leal    -1(%edi), %eax
        popl    %edi
        retl
1:      xorl    %eax, %eax
        popl    %edi
        retl
        .section .note.GNU-stack,"",@progbits
