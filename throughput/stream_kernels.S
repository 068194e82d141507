// The report's five streaming kernels.
#include "kernels/stream_kernel.inc"

    .intel_syntax noprefix
KERNELS_BEGIN

STREAM_KERNEL movdqa_ld_tp, movdqa, 0, PASSES
STREAM_KERNEL movdqu_ld_tp, movdqu, 0, PASSES
STREAM_KERNEL lddqu_ld_tp,  lddqu,  0, PASSES
STREAM_KERNEL movdqa_st_tp, movdqa, 1, PASSES
STREAM_KERNEL movdqu_st_tp, movdqu, 1, PASSES

#if defined(__ELF__)
    .section .note.GNU-stack, "", @progbits
#endif
