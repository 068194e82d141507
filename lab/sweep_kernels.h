// The extra families' kernels, all with LAB_PASSES passes.
#ifndef XMMBENCH_LAB_SWEEP_KERNELS_H
#define XMMBENCH_LAB_SWEEP_KERNELS_H

#include <cstdint>

// The lab's instances of the report kernels, which the offset sweep runs.
#include "lab_kernels.h"

extern "C" {
// OPS_PER_PASS transfers a pass, every one at `arg`.
uint32_t lab_movdqu_ld_same_tp(void* arg);
uint32_t lab_lddqu_ld_same_tp(void* arg);
uint32_t lab_movdqu_st_same_tp(void* arg);

// WINDOW_SIZE / 32 YMM transfers a pass over the window (VMOVDQA needs a
// 32-byte aligned `arg`), and the chains of 32-byte steps.
uint32_t lab_ymm_vmovdqa_ld_tp(void* arg);
uint32_t lab_ymm_vmovdqu_ld_tp(void* arg);
uint32_t lab_ymm_vmovdqa_st_tp(void* arg);
uint32_t lab_ymm_vmovdqu_st_tp(void* arg);
uint32_t lab_ymm_vmovd_vmovdqa_ld_lt(void* arg);
uint32_t lab_ymm_vmovd_vmovdqu_ld_lt(void* arg);

// WINDOW_SIZE / 64 ZMM transfers a pass (VMOVDQA64 needs a 64-byte aligned
// `arg`), and the chains of 64-byte steps.
uint32_t lab_zmm_vmovdqa64_ld_tp(void* arg);
uint32_t lab_zmm_vmovdqu64_ld_tp(void* arg);
uint32_t lab_zmm_vmovdqa64_st_tp(void* arg);
uint32_t lab_zmm_vmovdqu64_st_tp(void* arg);
uint32_t lab_zmm_vmovd_vmovdqa64_ld_lt(void* arg);
uint32_t lab_zmm_vmovd_vmovdqu64_ld_lt(void* arg);
}

#endif
