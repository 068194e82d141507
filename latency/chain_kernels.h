#ifndef XMMBENCH_CHAIN_KERNELS_H
#define XMMBENCH_CHAIN_KERNELS_H

#include <cstdint>

// Chain kernels: PASSES passes of OPS_PER_PASS dependent steps. The pointer
// chases need a chain laid at `arg` (chain_layouts.h) in the low 4 GiB: each
// step follows the 32-bit address in the cell it loads. movd_movd_lt touches
// no memory and is called with a null argument.
extern "C" {
uint32_t movd_movd_lt(void* arg);
uint32_t movd_movdqa_ld_lt(void* arg);
uint32_t movd_movdqu_ld_lt(void* arg);
uint32_t movd_lddqu_ld_lt(void* arg);
}

#endif
