// The split family's kernels: every transfer of a pass at the argument
// itself, so that wherever the argument straddles a line or a page, every
// transfer does.
#include "kernels/stream_kernel.inc"
#include "lab/case.h"

// The same-address form: `passes` passes of OPS_PER_PASS independent 16-byte
// transfers, every one at the argument itself (XMM0..XMM7 in turn), so that
// wherever the argument straddles a line or a page, every transfer does.
.macro SAME_ADDRESS_KERNEL name, insn, store, passes
KERNEL_ENTRY \name
    FETCH_ARG \passes
.if !\store
    SAVE_XMM67
.endif
1:
    mov WALK, ARG
.rept OPS_PER_PASS / 8
.irp k, 0, 1, 2, 3, 4, 5, 6, 7
.if \store
    \insn [WALK], xmm\k
.else
    \insn xmm\k, [WALK]
.endif
.endr
.endr
    sub ecx, 1
    jnz 1b
.if !\store
    RESTORE_XMM67
.endif
    mov eax, \passes * OPS_PER_PASS
    ret
KERNEL_END \name
.endm

    .intel_syntax noprefix
KERNELS_BEGIN

SAME_ADDRESS_KERNEL split_movdqu_ld_tp, movdqu, 0, LAB_PASSES
SAME_ADDRESS_KERNEL split_lddqu_ld_tp,  lddqu,  0, LAB_PASSES
SAME_ADDRESS_KERNEL split_movdqu_st_tp, movdqu, 1, LAB_PASSES

#if defined(__ELF__)
    .section .note.GNU-stack, "", @progbits
#endif
