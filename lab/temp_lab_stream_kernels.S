// TEMPORARY: stand-ins for the lab's report kernels until xmmlab's own
// instantiations are merged; drop this file then.
#include "throughput/stream_kernel.inc"
#include "lab/lab_case.h"

    .intel_syntax noprefix
KERNELS_BEGIN

STREAM_KERNEL lab_movdqu_ld_tp, movdqu, 0, LAB_PASSES
STREAM_KERNEL lab_lddqu_ld_tp,  lddqu,  0, LAB_PASSES
STREAM_KERNEL lab_movdqu_st_tp, movdqu, 1, LAB_PASSES

#if defined(__ELF__)
    .section .note.GNU-stack, "", @progbits
#endif
