// The report's four chain kernels with the lab's shorter pass count.
#include "lab/lab_case.h"
#include "latency/chain_kernel.inc"

    .intel_syntax noprefix
KERNELS_BEGIN

ROUND_TRIP_KERNEL lab_movd_movd_lt, LAB_PASSES
CHAIN_KERNEL lab_movd_movdqa_ld_lt, movdqa, LAB_PASSES
CHAIN_KERNEL lab_movd_movdqu_ld_lt, movdqu, LAB_PASSES
CHAIN_KERNEL lab_movd_lddqu_ld_lt,  lddqu,  LAB_PASSES

#if defined(__ELF__)
    .section .note.GNU-stack, "", @progbits
#endif
