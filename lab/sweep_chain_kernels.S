// The extra families' chain kernels, with the lab's passes: 256- and
// 512-bit pointer chases.
#include "latency/chain_kernel.inc"
#include "lab/lab_case.h"

    .intel_syntax noprefix
KERNELS_BEGIN

WIDE_CHAIN_KERNEL lab_ymm_vmovd_vmovdqa_ld_lt,   vmovdqa,   ymm, 32, LAB_PASSES
WIDE_CHAIN_KERNEL lab_ymm_vmovd_vmovdqu_ld_lt,   vmovdqu,   ymm, 32, LAB_PASSES
WIDE_CHAIN_KERNEL lab_zmm_vmovd_vmovdqa64_ld_lt, vmovdqa64, zmm, 64, LAB_PASSES
WIDE_CHAIN_KERNEL lab_zmm_vmovd_vmovdqu64_ld_lt, vmovdqu64, zmm, 64, LAB_PASSES

#if defined(__ELF__)
    .section .note.GNU-stack, "", @progbits
#endif
