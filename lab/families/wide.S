// The wide family's kernels: 256- and 512-bit streams and pointer chases.
#include "kernels/stream_kernel.inc"
#include "lab/case.h"
#include "lab/ring.h"
#include "lab/shapes.inc"

// A wide streaming kernel: the streaming form with `width`-byte transfers
// (32 for YMM, 64 for ZMM) through \reg\()0..\reg\()7, over the same
// WINDOW_SIZE bytes in blocks of 8 * width, so a pass makes
// WINDOW_SIZE / width transfers. The upper register state is cleared before
// returning.
.macro WIDE_STREAM_KERNEL name, insn, reg, width, store, passes
KERNEL_ENTRY \name
    FETCH_ARG \passes
.if !\store
    SAVE_XMM67
.endif
1:
    mov WALK, ARG
.rept WINDOW_SIZE / (8 * \width)
.irp k, 0, 1, 2, 3, 4, 5, 6, 7
.if \store
    \insn [WALK + \width * \k], \reg\()\k
.else
    \insn \reg\()\k, [WALK + \width * \k]
.endif
.endr
    add WALK, 8 * \width
.endr
    sub ecx, 1
    jnz 1b
    vzeroupper
.if !\store
    RESTORE_XMM67
.endif
    mov eax, \passes * (WINDOW_SIZE / \width)
    ret
KERNEL_END \name
.endm

    .intel_syntax noprefix
KERNELS_BEGIN

WIDE_STREAM_KERNEL wide_ymm_vmovdqa_ld_tp,   vmovdqa,   ymm, 32, 0, LAB_PASSES
WIDE_STREAM_KERNEL wide_ymm_vmovdqu_ld_tp,   vmovdqu,   ymm, 32, 0, LAB_PASSES
WIDE_STREAM_KERNEL wide_ymm_vmovdqa_st_tp,   vmovdqa,   ymm, 32, 1, LAB_PASSES
WIDE_STREAM_KERNEL wide_ymm_vmovdqu_st_tp,   vmovdqu,   ymm, 32, 1, LAB_PASSES
WIDE_STREAM_KERNEL wide_zmm_vmovdqa64_ld_tp, vmovdqa64, zmm, 64, 0, LAB_PASSES
WIDE_STREAM_KERNEL wide_zmm_vmovdqu64_ld_tp, vmovdqu64, zmm, 64, 0, LAB_PASSES
WIDE_STREAM_KERNEL wide_zmm_vmovdqa64_st_tp, vmovdqa64, zmm, 64, 1, LAB_PASSES
WIDE_STREAM_KERNEL wide_zmm_vmovdqu64_st_tp, vmovdqu64, zmm, 64, 1, LAB_PASSES

RING_CHAIN_KERNEL wide_ymm_vmovd_vmovdqa_ld_lt,   vmovdqa,   ymm, vmovd, RING_STEPS(32), LAB_PASSES
RING_CHAIN_KERNEL wide_ymm_vmovd_vmovdqu_ld_lt,   vmovdqu,   ymm, vmovd, RING_STEPS(32), LAB_PASSES
RING_CHAIN_KERNEL wide_zmm_vmovd_vmovdqa64_ld_lt, vmovdqa64, zmm, vmovd, RING_STEPS(64), LAB_PASSES
RING_CHAIN_KERNEL wide_zmm_vmovd_vmovdqu64_ld_lt, vmovdqu64, zmm, vmovd, RING_STEPS(64), LAB_PASSES

#if defined(__ELF__)
    .section .note.GNU-stack, "", @progbits
#endif
