// The sentinel's kernels (sentinel.S), read before, among and after a
// case's samples.
#ifndef XMMBENCH_LAB_SENTINEL_H
#define XMMBENCH_LAB_SENTINEL_H

// Passes of the round trip: a call of 3072 steps takes about 8 us, so a
// sample holds a couple of calls and a reading of it takes no longer than
// one of the streams (with LAB_PASSES passes one call alone would fill
// four samples' worth of time).
#define ROUND_TRIP_PASSES 4

#ifndef __ASSEMBLER__
#include "lab/case.h"

// Aligned 16-byte stores and loads over the sentinel's buffer (LAB_PASSES
// passes); a value stored at the argument and loaded back from there,
// ROUND_TRIP_PASSES passes.
extern "C" kernel_code lab_sentinel_st_tp, lab_sentinel_ld_tp, lab_sentinel_round_trip;
#endif

#endif
