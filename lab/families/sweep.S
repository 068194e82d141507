// The offset sweep's kernels: the report's streams and the lab's ring
// chains with the lab's passes, run from every byte offset 0..63.
#include "kernels/stream_kernel.inc"
#include "lab/case.h"
#include "lab/shapes.inc"

    .intel_syntax noprefix
KERNELS_BEGIN

STREAM_KERNEL sweep_movdqu_ld_tp, movdqu, 0, LAB_PASSES
STREAM_KERNEL sweep_lddqu_ld_tp,  lddqu,  0, LAB_PASSES
STREAM_KERNEL sweep_movdqu_st_tp, movdqu, 1, LAB_PASSES

RING_CHAIN_KERNEL sweep_movd_movdqu_ld_lt, movdqu, xmm, movd, OPS_PER_PASS, LAB_PASSES
RING_CHAIN_KERNEL sweep_movd_lddqu_ld_lt,  lddqu,  xmm, movd, OPS_PER_PASS, LAB_PASSES

#if defined(__ELF__)
    .section .note.GNU-stack, "", @progbits
#endif
