// The clock chain, which tells how many core cycles one tick holds.
#ifndef XMMBENCH_LAB_CLOCK_CHAIN_H
#define XMMBENCH_LAB_CLOCK_CHAIN_H

// Passes of the clock chain: 49152 additions, about 14 us at 3.5 GHz.
#define CLOCK_CHAIN_PASSES 64

#include "kernels/kernel.h"

#ifndef __ASSEMBLER__
#include <cstdint>

// CLOCK_CHAIN_PASSES passes of OPS_PER_PASS dependent one-cycle additions;
// touches no memory, takes a null argument.
extern "C" uint32_t lab_clock_chain(void* arg);
#endif

#endif
