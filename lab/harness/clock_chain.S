// The clock chain: a dependent chain of register-to-register additions, one
// core cycle each, timed with the time-stamp counter to learn how many core
// cycles one tick holds. A register operand, not an immediate: some cores
// fold additions of constants at rename and retire several per cycle.
#include "kernels/kernel_abi.inc"
#include "lab/harness/clock_chain.h"

.macro CLOCK_CHAIN name, passes
KERNEL_ENTRY \name
    FETCH_ARG \passes
1:
.rept OPS_PER_PASS
    add WALK, ARG
.endr
    sub ecx, 1
    jnz 1b
    mov eax, \passes * OPS_PER_PASS
    ret
KERNEL_END \name
.endm

    .intel_syntax noprefix
KERNELS_BEGIN

CLOCK_CHAIN lab_clock_chain, CLOCK_CHAIN_PASSES

#if defined(__ELF__)
    .section .note.GNU-stack, "", @progbits
#endif
