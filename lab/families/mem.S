// The mem family's kernels: streams over a working set of any size, wrapped
// around, and pointer chases along one cycle through it. Each takes a walk
// (mem.cpp: struct walk) and leaves its cursor where the next call goes on,
// so that calls one after the other stream or chase without a break.
#include "kernels/kernel_abi.inc"

// xmmlab is a 64-bit program: a stream keeps its working set's end and
// start in two more registers, scratch in both 64-bit conventions.
#if !defined(__x86_64__)
#error "the mem family's kernels are 64-bit only"
#endif
#define STREAM_END r8
#define STREAM_START r9

// The walk's fields (mem.cpp checks the same offsets).
#define WALK_CURSOR 0   // where the next transfer or step goes
#define WALK_START 8    // the working set's first block (a stream wraps to it)
#define WALK_END 16     // one past a stream's last block
#define WALK_ROUNDS 24  // rounds a call makes (32 bits)

// A stream round covers CHUNK bytes (working sets are multiples of it: 6 KiB
// is one); a chase round makes CHASE_STEPS steps.
#define CHUNK 2048
#define CHASE_STEPS 256

// A stream: the report's blocks of eight independent 16-byte transfers, XMMk
// paired with block + 16*k, CHUNK bytes a round, written out; after each
// round the cursor wraps from the end back to the start. The end and the
// start wait in registers: read from the walk after each round, they would
// queue behind the round's own loads and hold up the next round's
// addresses (about 2% at 4 KiB here). `store` is 1 for memory <- XMMk, 0
// for XMMk <- memory; `fence` ends the call with SFENCE (for the
// non-temporal stores).
.macro MEM_STREAM_KERNEL name, insn, store, fence
KERNEL_ENTRY \name
    FETCH_ARG 0  // the count comes from the walk
    mov ecx, DWORD PTR [ARG + WALK_ROUNDS]
.if !\store
    SAVE_XMM67
.endif
    mov WALK, [ARG + WALK_CURSOR]
    mov STREAM_END, [ARG + WALK_END]
    mov STREAM_START, [ARG + WALK_START]
1:
.rept CHUNK / 128
.irp k, 0, 1, 2, 3, 4, 5, 6, 7
.if \store
    \insn [WALK + 16 * \k], xmm\k
.else
    \insn xmm\k, [WALK + 16 * \k]
.endif
.endr
    add WALK, 128
.endr
    cmp WALK, STREAM_END
    cmovae WALK, STREAM_START
    sub ecx, 1
    jnz 1b
    mov [ARG + WALK_CURSOR], WALK
.if \fence
    sfence
.endif
.if !\store
    RESTORE_XMM67
.endif
    imul eax, DWORD PTR [ARG + WALK_ROUNDS], CHUNK / 16
    ret
KERNEL_END \name
.endm

// A chase: the report's chain step (a 16-byte load from the walking
// address, then its low 32 bits moved into the walking register), from the
// cursor on, CHASE_STEPS steps a round, written out.
.macro MEM_CHASE_KERNEL name, insn
KERNEL_ENTRY \name
    FETCH_ARG 0  // the count comes from the walk
    mov ecx, DWORD PTR [ARG + WALK_ROUNDS]
    mov WALK, [ARG + WALK_CURSOR]
1:
.rept CHASE_STEPS
    \insn xmm0, [WALK]
    movd edx, xmm0
.endr
    sub ecx, 1
    jnz 1b
    mov [ARG + WALK_CURSOR], WALK
    imul eax, DWORD PTR [ARG + WALK_ROUNDS], CHASE_STEPS
    ret
KERNEL_END \name
.endm

    .intel_syntax noprefix
KERNELS_BEGIN

MEM_STREAM_KERNEL mem_movdqa_ld_tp,   movdqa,   0, 0
MEM_STREAM_KERNEL mem_movdqu_ld_tp,   movdqu,   0, 0
MEM_STREAM_KERNEL mem_lddqu_ld_tp,    lddqu,    0, 0
MEM_STREAM_KERNEL mem_movntdqa_ld_tp, movntdqa, 0, 0
MEM_STREAM_KERNEL mem_movdqa_st_tp,   movdqa,   1, 0
MEM_STREAM_KERNEL mem_movdqu_st_tp,   movdqu,   1, 0
MEM_STREAM_KERNEL mem_movntdq_st_tp,  movntdq,  1, 1

MEM_CHASE_KERNEL mem_movd_movdqa_ld_lt, movdqa
MEM_CHASE_KERNEL mem_movd_movdqu_ld_lt, movdqu
MEM_CHASE_KERNEL mem_movd_lddqu_ld_lt,  lddqu

#if defined(__ELF__)
    .section .note.GNU-stack, "", @progbits
#endif
