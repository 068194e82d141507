// The sentinel's kernels: aligned 16-byte stores, whose cost on a quiet core
// is a whole fraction of a cycle, aligned loads read beside them, and a
// round trip through memory, a value stored and read back at one aligned
// address step after step: a chain that a neighbour lengthening the core's
// latencies slows while it leaves the streams alone.
#include "kernels/stream_kernel.inc"
#include "lab/case.h"
#include "lab/harness/sentinel.h"

    .intel_syntax noprefix
KERNELS_BEGIN

STREAM_KERNEL lab_sentinel_st_tp, movdqa, 1, LAB_PASSES
STREAM_KERNEL lab_sentinel_ld_tp, movdqa, 0, LAB_PASSES

// Each step stores XMM0 at the argument and loads it back from there: the
// next store waits for the load, the load for the store's forwarding.
KERNEL_ENTRY lab_sentinel_round_trip
    FETCH_ARG ROUND_TRIP_PASSES
1:
.rept OPS_PER_PASS
    movdqa [ARG], xmm0
    movdqa xmm0, [ARG]
.endr
    sub ecx, 1
    jnz 1b
    mov eax, ROUND_TRIP_PASSES * OPS_PER_PASS
    ret
KERNEL_END lab_sentinel_round_trip

#if defined(__ELF__)
    .section .note.GNU-stack, "", @progbits
#endif
