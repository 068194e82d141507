// The window family's kernels: the report's streaming block over a smaller
// window, round and round, in 128-, 256- and 512-bit forms.
#include "kernels/kernel_abi.inc"
#include "lab/case.h"

// The two windows (window.cpp names its cases by them): one 64-byte line's
// worth of bytes, which a stream at an offset spreads over two lines; and
// half a page, which a walk from a page's start at any offset up to 63 goes
// round without crossing into the next page.
#define LINE_WINDOW 64
#define WALK_WINDOW 2048

// `passes` passes of WINDOW_SIZE / width transfers in blocks of eight
// independent `width`-byte transfers, as the report's streams
// (STREAM_KERNEL in kernels/stream_kernel.inc) but round `window` bytes
// from the argument: \reg\()k is paired with block + (width*k mod window).
// A window larger than a block is walked: after each block the walking
// register moves on by the block, and back to the argument after the
// window's last block. A window no larger than a block is never walked:
// every block goes to the same bytes. The window must be whole transfers,
// divide a block or be whole blocks, and divide WINDOW_SIZE, so that every
// pass starts at the argument. A YMM or ZMM kernel clears the upper
// register state before returning.
.macro WINDOW_STREAM_KERNEL name, insn, reg, width, store, window, passes
.if WINDOW_SIZE % \window || \window % \width || ((8 * \width) % \window && \window % (8 * \width))
    .error "a window is whole transfers, divides a block or is whole blocks, and divides WINDOW_SIZE"
.endif
KERNEL_ENTRY \name
    FETCH_ARG \passes
.if !\store
    SAVE_XMM67
.endif
    mov WALK, ARG
1:
.set .Lblock, 0
.rept WINDOW_SIZE / (8 * \width)
.set .Lblock, .Lblock + 1
.irp k, 0, 1, 2, 3, 4, 5, 6, 7
.if \store
    \insn [WALK + (\width * \k) % \window], \reg\()\k
.else
    \insn \reg\()\k, [WALK + (\width * \k) % \window]
.endif
.endr
.if \window > 8 * \width
.if .Lblock % (\window / (8 * \width))
    add WALK, 8 * \width
.else
    mov WALK, ARG
.endif
.endif
.endr
    sub ecx, 1
    jnz 1b
.ifnc \reg, xmm
    vzeroupper
.endif
.if !\store
    RESTORE_XMM67
.endif
    mov eax, \passes * (WINDOW_SIZE / \width)
    ret
KERNEL_END \name
.endm

// The kernel round each window: \name\()_64 and \name\()_2048.
.macro WINDOW_PAIR name, insn, reg, width, store
WINDOW_STREAM_KERNEL \name\()_64, \insn, \reg, \width, \store, LINE_WINDOW, LAB_PASSES
WINDOW_STREAM_KERNEL \name\()_2048, \insn, \reg, \width, \store, WALK_WINDOW, LAB_PASSES
.endm

    .intel_syntax noprefix
KERNELS_BEGIN

WINDOW_PAIR window_movdqa_ld_tp, movdqa, xmm, 16, 0
WINDOW_PAIR window_movdqu_ld_tp, movdqu, xmm, 16, 0
WINDOW_PAIR window_lddqu_ld_tp,  lddqu,  xmm, 16, 0
WINDOW_PAIR window_movdqa_st_tp, movdqa, xmm, 16, 1
WINDOW_PAIR window_movdqu_st_tp, movdqu, xmm, 16, 1

WINDOW_PAIR window_ymm_vmovdqa_ld_tp, vmovdqa, ymm, 32, 0
WINDOW_PAIR window_ymm_vmovdqu_ld_tp, vmovdqu, ymm, 32, 0
WINDOW_PAIR window_ymm_vlddqu_ld_tp,  vlddqu,  ymm, 32, 0
WINDOW_PAIR window_ymm_vmovdqa_st_tp, vmovdqa, ymm, 32, 1
WINDOW_PAIR window_ymm_vmovdqu_st_tp, vmovdqu, ymm, 32, 1

WINDOW_PAIR window_zmm_vmovdqa64_ld_tp, vmovdqa64, zmm, 64, 0
WINDOW_PAIR window_zmm_vmovdqu64_ld_tp, vmovdqu64, zmm, 64, 0
WINDOW_PAIR window_zmm_vmovdqa64_st_tp, vmovdqa64, zmm, 64, 1
WINDOW_PAIR window_zmm_vmovdqu64_st_tp, vmovdqu64, zmm, 64, 1

#if defined(__ELF__)
    .section .note.GNU-stack, "", @progbits
#endif
