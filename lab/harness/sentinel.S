// The sentinel's kernels: aligned 16-byte stores, whose cost on a quiet core
// is a whole fraction of a cycle, and aligned loads read beside them.
#include "kernels/stream_kernel.inc"
#include "lab/case.h"

    .intel_syntax noprefix
KERNELS_BEGIN

STREAM_KERNEL lab_sentinel_st_tp, movdqa, 1, LAB_PASSES
STREAM_KERNEL lab_sentinel_ld_tp, movdqa, 0, LAB_PASSES

#if defined(__ELF__)
    .section .note.GNU-stack, "", @progbits
#endif
