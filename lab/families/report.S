// The report's nine kernels with the lab's shorter pass count: the same
// macros as the report's own, but for the pointer chases, which walk a ring
// without ever restarting it (lab/shapes.inc), so that they time the
// latency of a step itself.
#include "kernels/chain_kernel.inc"
#include "kernels/stream_kernel.inc"
#include "lab/case.h"
#include "lab/shapes.inc"

    .intel_syntax noprefix
KERNELS_BEGIN

STREAM_KERNEL lab_movdqa_ld_tp, movdqa, 0, LAB_PASSES
STREAM_KERNEL lab_movdqu_ld_tp, movdqu, 0, LAB_PASSES
STREAM_KERNEL lab_lddqu_ld_tp,  lddqu,  0, LAB_PASSES
STREAM_KERNEL lab_movdqa_st_tp, movdqa, 1, LAB_PASSES
STREAM_KERNEL lab_movdqu_st_tp, movdqu, 1, LAB_PASSES

ROUND_TRIP_KERNEL lab_movd_movd_lt, LAB_PASSES
RING_CHAIN_KERNEL lab_movd_movdqa_ld_lt, movdqa, xmm, movd, OPS_PER_PASS, LAB_PASSES
RING_CHAIN_KERNEL lab_movd_movdqu_ld_lt, movdqu, xmm, movd, OPS_PER_PASS, LAB_PASSES
RING_CHAIN_KERNEL lab_movd_lddqu_ld_lt,  lddqu,  xmm, movd, OPS_PER_PASS, LAB_PASSES

#if defined(__ELF__)
    .section .note.GNU-stack, "", @progbits
#endif
