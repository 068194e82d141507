// TEMPORARY: stand-ins for the lab's report kernels until xmmlab's own
// instantiations are merged; drop this file then.
#include "latency/chain_kernel.inc"
#include "lab/lab_case.h"

    .intel_syntax noprefix
KERNELS_BEGIN

CHAIN_KERNEL lab_movd_movdqu_ld_lt, movdqu, LAB_PASSES
CHAIN_KERNEL lab_movd_lddqu_ld_lt,  lddqu,  LAB_PASSES

#if defined(__ELF__)
    .section .note.GNU-stack, "", @progbits
#endif
