// The forward family's kernels: a value stored and read back, step after
// step. The argument points at two 8-byte addresses (forward.cpp's
// `addresses`; xmmlab is x86-64 only): where the steps store, then where
// they load; the kernel reads them once.
//
// A step loads from the load address into the register and stores the
// register at the store address. Where the load overlaps the store, the next
// step's load must take bytes from this step's store: the steps form one
// dependent chain through memory, forwarded from the store buffer or, where
// forwarding fails, waiting for the store to reach the cache. Where they do
// not overlap, the loads are independent and the steps run at throughput.
// Nothing is set again at a pass's start, and the first step of a call
// loads what the last step of the previous call stored: the chain runs on
// across passes and calls.
#include "kernels/kernel_abi.inc"
#include "lab/case.h"

// The two addresses, in scratch registers of every convention.
#define STORE_AT WALK
#define LOAD_AT ARG

// `passes` passes of OPS_PER_PASS steps: \load into \reg from LOAD_AT, then
// \store of \reg at STORE_AT and, with a `second` displacement, once more
// at STORE_AT + \second. A YMM or ZMM kernel clears the upper register
// state before returning.
.macro FORWARD_KERNEL name, load, store, reg, passes, second=0
KERNEL_ENTRY \name
    FETCH_ARG \passes
    mov STORE_AT, [ARG]
    mov LOAD_AT, [ARG + 8]
1:
.rept OPS_PER_PASS
    \load \reg, [LOAD_AT]
    \store [STORE_AT], \reg
.if \second
    \store [STORE_AT + \second], \reg
.endif
.endr
    sub ecx, 1
    jnz 1b
.ifnc \reg, xmm0
    vzeroupper
.endif
    mov eax, \passes * OPS_PER_PASS
    ret
KERNEL_END \name
.endm

    .intel_syntax noprefix
KERNELS_BEGIN

// 16-byte stores read back whole, in part or from two stores; 8-byte
// stores read back with 8 more bytes; 32- and 64-byte stores read back whole.
FORWARD_KERNEL forward_movdqu,           movdqu,    movdqu,    xmm0, LAB_PASSES
FORWARD_KERNEL forward_movdqu_lddqu,     lddqu,     movdqu,    xmm0, LAB_PASSES
FORWARD_KERNEL forward_movdqu_movq,      movq,      movdqu,    xmm0, LAB_PASSES
FORWARD_KERNEL forward_movdqu_movd,      movd,      movdqu,    xmm0, LAB_PASSES
FORWARD_KERNEL forward_movq_movdqu,      movdqu,    movq,      xmm0, LAB_PASSES
FORWARD_KERNEL forward_movq_movq_movdqu, movdqu,    movq,      xmm0, LAB_PASSES, 8
FORWARD_KERNEL forward_ymm_vmovdqu,      vmovdqu,   vmovdqu,   ymm0, LAB_PASSES
FORWARD_KERNEL forward_zmm_vmovdqu64,    vmovdqu64, vmovdqu64, zmm0, LAB_PASSES

#if defined(__ELF__)
    .section .note.GNU-stack, "", @progbits
#endif
