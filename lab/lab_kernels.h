// The lab's kernels: the report's kernels with LAB_PASSES passes each (the
// same macros, the same rules for their arguments), and the clock chain.
#ifndef XMMBENCH_LAB_KERNELS_H
#define XMMBENCH_LAB_KERNELS_H

#include "lab/lab_case.h"

// Passes of the clock chain: 49152 additions, about 14 us at 3.5 GHz.
#define CLOCK_CHAIN_PASSES 64

#ifndef __ASSEMBLER__
#include <cstdint>

extern "C" {
uint32_t lab_movdqa_ld_tp(void* arg);
uint32_t lab_movdqu_ld_tp(void* arg);
uint32_t lab_lddqu_ld_tp(void* arg);
uint32_t lab_movdqa_st_tp(void* arg);
uint32_t lab_movdqu_st_tp(void* arg);

uint32_t lab_movd_movd_lt(void* arg);
uint32_t lab_movd_movdqa_ld_lt(void* arg);
uint32_t lab_movd_movdqu_ld_lt(void* arg);
uint32_t lab_movd_lddqu_ld_lt(void* arg);

// CLOCK_CHAIN_PASSES passes of OPS_PER_PASS dependent one-cycle additions;
// touches no memory, takes a null argument.
uint32_t lab_clock_chain(void* arg);
}

#endif
#endif
