// FLOOR.COM: the yardstick for KORVELT.COM's conversion pass in DOSBox.
// It makes the DOS calls the pass makes (open F.TXT, create G.TXT, a
// zero-byte write, 512-byte reads and 512-byte writes, the rest at the
// close) and drops the line feeds up to the first byte 26, with no checks
// and no buffering beyond that.
//
//   FLOOR L    a lodsb / stosb loop over each block
//   FLOOR S    repne scasb for each line feed and rep movsb for each line
//
// Built by bench/dosbox.sh: as --32 and ld into a flat image at 100h.

        .code16
        .text
        .globl  _start
_start:
        cld
        movb    0x82, %al           // the command tail's first letter
        movb    %al, mode

        movw    $0x3D00, %ax        // open F.TXT for reading
        movw    $in_name, %dx
        int     $0x21
        jc      fail
        movw    %ax, in_handle
        movw    $0x3C00, %ax        // create G.TXT
        xorw    %cx, %cx
        movw    $out_name, %dx
        int     $0x21
        jc      fail
        movw    %ax, out_handle
        movw    %ax, %bx            // the cut, as the channel's first flush
        movw    $0x4000, %ax
        xorw    %cx, %cx
        int     $0x21

        movw    $out_block, %di     // DI: where the next kept byte goes
next_block:
        movw    $0x3F00, %ax
        movw    in_handle, %bx
        movw    $512, %cx
        movw    $in_block, %dx
        int     $0x21
        jc      fail
        testw   %ax, %ax
        jz      done
        // The block ends at a byte 26, if it holds one.
        movw    %ax, %cx
        movw    %ax, %bp
        pushw   %di
        movw    $in_block, %di
        movb    $26, %al
        repne   scasb
        jne     1f
        decw    %di
        movw    %di, %bp
        subw    $in_block, %bp
        movb    $1, at_eot
1:      popw    %di
        movw    $in_block, %si
        movw    %bp, %cx
        jcxz    block_done
        cmpb    $'S', mode
        je      by_lines

by_bytes:
        lodsb
        cmpb    $10, %al
        je      1f
        stosb
1:      loop    by_bytes
        jmp     block_done

by_lines:                           // CX bytes from SI
        movw    %si, %dx            // start of the line
        xchgw   %si, %di
        movb    $10, %al
        repne   scasb               // DI past the line feed, or at the end
        xchgw   %si, %di
        movw    %si, %bx
        jne     2f
        decw    %bx                 // the line feed itself stays behind
2:      pushw   %cx
        movw    %bx, %cx
        subw    %dx, %cx
        pushw   %si
        movw    %dx, %si
        rep     movsb
        popw    %si
        popw    %cx
        jcxz    block_done
        jmp     by_lines

block_done:
        // 512 kept bytes or more: write 512, move the rest down.
        movw    %di, %cx
        subw    $out_block, %cx
        cmpw    $512, %cx
        jb      3f
        movw    $0x4000, %ax
        movw    out_handle, %bx
        movw    $512, %cx
        movw    $out_block, %dx
        int     $0x21
        movw    %di, %cx
        subw    $out_block + 512, %cx
        movw    $out_block + 512, %si
        movw    $out_block, %di
        rep     movsb
3:      cmpb    $0, at_eot
        je      next_block

done:
        movw    %di, %cx            // the rest, at the close
        subw    $out_block, %cx
        jcxz    4f
        movw    $0x4000, %ax
        movw    out_handle, %bx
        movw    $out_block, %dx
        int     $0x21
4:      movw    $0x3E00, %ax
        movw    out_handle, %bx
        int     $0x21
        movw    $0x3E00, %ax
        movw    in_handle, %bx
        int     $0x21
        movw    $0x4C00, %ax
        int     $0x21
fail:
        movw    $0x4C01, %ax
        int     $0x21

in_name:        .asciz  "F.TXT"
out_name:       .asciz  "G.TXT"
mode:           .byte   0
at_eot:         .byte   0
in_handle:      .word   0
out_handle:     .word   0
        .balign 2
in_block:       .space  512
out_block:      .space  1024
