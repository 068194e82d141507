// The chain family's kernels: every chain shape of the other families with
// two pass lengths, the round trip with each encoding of its two moves, and
// the report's own chain (restarted every pass) for comparison.
#include "kernels/chain_kernel.inc"
#include "lab/case.h"
#include "lab/ring.h"
#include "lab/shapes.inc"

// A ring chain with passes of `steps` steps, and as \name\()_long with
// passes LONG_PASS times as long and LONG_PASS times fewer.
.macro RING_CHAIN_PAIR name, load, reg, to_gpr, steps
RING_CHAIN_KERNEL \name, \load, \reg, \to_gpr, \steps, LAB_PASSES
RING_CHAIN_KERNEL \name\()_long, \load, \reg, \to_gpr, (LONG_PASS*\steps), (LAB_PASSES/LONG_PASS)
.endm

// Round trip general register -> XMM0 -> general register, as the report's
// (unbroken across passes), with the moves given: MOVD or VMOVD each way.
.macro ROUND_TRIP_MOVES_KERNEL name, to_xmm, to_gpr, steps, passes
KERNEL_ENTRY \name
    FETCH_ARG \passes
1:
.rept \steps
    \to_xmm xmm0, edx
    \to_gpr edx, xmm0
.endr
    sub ecx, 1
    jnz 1b
    mov eax, \passes * \steps
    ret
KERNEL_END \name
.endm

.macro ROUND_TRIP_PAIR name, to_xmm, to_gpr
ROUND_TRIP_MOVES_KERNEL \name, \to_xmm, \to_gpr, OPS_PER_PASS, LAB_PASSES
ROUND_TRIP_MOVES_KERNEL \name\()_long, \to_xmm, \to_gpr, (LONG_PASS*OPS_PER_PASS), (LAB_PASSES/LONG_PASS)
.endm

    .intel_syntax noprefix
KERNELS_BEGIN

RING_CHAIN_PAIR chain_movd_movdqu_ld_lt,         movdqu,    xmm, movd,  OPS_PER_PASS
RING_CHAIN_PAIR chain_ymm_vmovd_vmovdqu_ld_lt,   vmovdqu,   ymm, vmovd, RING_STEPS(32)
RING_CHAIN_PAIR chain_zmm_vmovd_vmovdqu64_ld_lt, vmovdqu64, zmm, vmovd, RING_STEPS(64)

ROUND_TRIP_PAIR chain_movd_movd_lt,   movd,  movd
ROUND_TRIP_PAIR chain_vmovd_vmovd_lt, vmovd, vmovd
ROUND_TRIP_PAIR chain_movd_vmovd_lt,  movd,  vmovd
ROUND_TRIP_PAIR chain_vmovd_movd_lt,  vmovd, movd

CHAIN_KERNEL chain_restarted_movd_movdqu_ld_lt, movdqu, LAB_PASSES

#if defined(__ELF__)
    .section .note.GNU-stack, "", @progbits
#endif
