// FLOOR.COM: the yardstick for KORVELT.COM's conversion pass in DOSBox.
// It makes the DOS calls the pass makes (open F.TXT, create G.TXT, a
// zero-byte write, 512-byte reads and 512-byte writes, the rest at the
// close) and drops the line feeds up to the first byte 26, with no checks
// and nothing done between the calls that the result does not need.
//
//   FLOOR L    a lodsb / stosb loop over each block
//   FLOOR S    repne scasb for each line feed and rep movsd for each line,
//              the tightest loop the string instructions give: DOSBox
//              counts a repeated string step as one instruction, and a
//              movsd moves four bytes a step
//
// Both first bound the block by its byte 26 with one repne scasb.  The
// kept bytes go into a window that slides over a larger area, each 512
// written from where the last write ended, so nothing is moved between
// the writes except when the window reaches the area's end.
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

        movw    $out_area, %bp      // BP: where the next kept byte goes
        movw    $out_area, written  // where the next write starts
next_block:
        movw    $0x3F00, %ax
        movw    in_handle, %bx
        movw    $512, %cx
        movw    $in_block, %dx
        int     $0x21
        jc      fail
        testw   %ax, %ax
        jz      done
        // The block ends at a byte 26, if it holds one: BX is its end.
        movw    %ax, %cx
        movw    $in_block, %di
        movb    $26, %al
        repne   scasb
        jne     1f
        decw    %di
        movb    $1, at_eot
1:      movw    %di, %bx
        movw    $in_block, %si
        cmpb    $'S', mode
        je      by_lines

by_bytes:                           // SI up to BX, kept bytes at BP
        movw    %bx, %cx
        subw    %si, %cx
        jcxz    block_done
        movw    %bp, %di
2:      lodsb
        cmpb    $10, %al
        je      3f
        stosb
3:      loop    2b
        movw    %di, %bp
        jmp     block_done

by_lines:
        // A line feed put at the end stops the last scan: the bytes
        // before it are the block's unfinished line.
        movb    $10, (%bx)
        movb    $10, %al
4:      movw    %si, %di
        orw     $-1, %cx
        repne   scasb               // DI: past the line feed
        movw    %di, %dx            // the next line
        movw    %di, %cx
        subw    %si, %cx            // the line, its line feed included
        movw    %bp, %di
        addw    %cx, %bp
        decw    %bp                 // the kept bytes end before the line feed
        addw    $3, %cx             // whole double words: the bytes moved
        shrw    $2, %cx             // past the line are put over by the next
        rep     movsl
        movw    %dx, %si
        cmpw    %bx, %si
        jbe     4b

block_done:
        // 512 kept bytes or more: write 512.
        movw    %bp, %cx
        subw    written, %cx
        cmpw    $512, %cx
        jb      5f
        movw    $0x4000, %ax
        movw    out_handle, %bx
        movw    $512, %cx
        movw    written, %dx
        int     $0x21
        addw    $512, written
        // Near the area's end, the bytes not written go back to its start.
        cmpw    $out_area_end - 1024, %bp
        jb      5f
        movw    written, %si
        movw    $out_area, %di
        movw    %di, written
        movw    %bp, %cx
        subw    %si, %cx
        rep     movsb
        movw    %di, %bp
5:      cmpb    $0, at_eot
        je      next_block

done:
        movw    %bp, %cx            // the rest, at the close
        subw    written, %cx
        jcxz    6f
        movw    $0x4000, %ax
        movw    out_handle, %bx
        movw    written, %dx
        int     $0x21
6:      movw    $0x3E00, %ax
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
written:        .word   0
        .balign 4
in_block:       .space  512 + 4     // room for the line feed put at the end
out_area:       .space  16384
out_area_end:
