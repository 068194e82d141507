// The report's four chain kernels.
#include "kernels/chain_kernel.inc"

    .intel_syntax noprefix
KERNELS_BEGIN

ROUND_TRIP_KERNEL movd_movd_lt, PASSES
CHAIN_KERNEL movd_movdqa_ld_lt, movdqa, PASSES
CHAIN_KERNEL movd_movdqu_ld_lt, movdqu, PASSES
CHAIN_KERNEL movd_lddqu_ld_lt,  lddqu,  PASSES

#if defined(__ELF__)
    .section .note.GNU-stack, "", @progbits
#endif
