// The report's five streaming kernels with the lab's shorter pass count.
#include "lab/lab_case.h"
#include "throughput/stream_kernel.inc"

    .intel_syntax noprefix
KERNELS_BEGIN

STREAM_KERNEL lab_movdqa_ld_tp, movdqa, 0, LAB_PASSES
STREAM_KERNEL lab_movdqu_ld_tp, movdqu, 0, LAB_PASSES
STREAM_KERNEL lab_lddqu_ld_tp,  lddqu,  0, LAB_PASSES
STREAM_KERNEL lab_movdqa_st_tp, movdqa, 1, LAB_PASSES
STREAM_KERNEL lab_movdqu_st_tp, movdqu, 1, LAB_PASSES

#if defined(__ELF__)
    .section .note.GNU-stack, "", @progbits
#endif
