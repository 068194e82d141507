// The extra families' throughput kernels, with the lab's passes: the
// same-address form for line and page splits, and the 256- and 512-bit
// streaming kernels.
#include "throughput/stream_kernel.inc"
#include "lab/lab_case.h"

    .intel_syntax noprefix
KERNELS_BEGIN

SAME_ADDRESS_KERNEL lab_movdqu_ld_same_tp, movdqu, 0, LAB_PASSES
SAME_ADDRESS_KERNEL lab_lddqu_ld_same_tp,  lddqu,  0, LAB_PASSES
SAME_ADDRESS_KERNEL lab_movdqu_st_same_tp, movdqu, 1, LAB_PASSES

WIDE_STREAM_KERNEL lab_ymm_vmovdqa_ld_tp,   vmovdqa,   ymm, 32, 0, LAB_PASSES
WIDE_STREAM_KERNEL lab_ymm_vmovdqu_ld_tp,   vmovdqu,   ymm, 32, 0, LAB_PASSES
WIDE_STREAM_KERNEL lab_ymm_vmovdqa_st_tp,   vmovdqa,   ymm, 32, 1, LAB_PASSES
WIDE_STREAM_KERNEL lab_ymm_vmovdqu_st_tp,   vmovdqu,   ymm, 32, 1, LAB_PASSES
WIDE_STREAM_KERNEL lab_zmm_vmovdqa64_ld_tp, vmovdqa64, zmm, 64, 0, LAB_PASSES
WIDE_STREAM_KERNEL lab_zmm_vmovdqu64_ld_tp, vmovdqu64, zmm, 64, 0, LAB_PASSES
WIDE_STREAM_KERNEL lab_zmm_vmovdqa64_st_tp, vmovdqa64, zmm, 64, 1, LAB_PASSES
WIDE_STREAM_KERNEL lab_zmm_vmovdqu64_st_tp, vmovdqu64, zmm, 64, 1, LAB_PASSES

#if defined(__ELF__)
    .section .note.GNU-stack, "", @progbits
#endif
