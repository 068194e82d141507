// Test helpers (x86-64 System V): call a kernel with eight vector registers
// and the walking register RDX set to known values, and capture them after
// it.
//
// uint32_t call_with_regs(kernel fn, void* arg, const void* in, void* out, uint64_t* walk);
// uint32_t call_with_ymm(kernel fn, void* arg, const void* in, void* out, uint64_t* walk);
// uint32_t call_with_zmm(kernel fn, void* arg, const void* in, void* out, uint64_t* walk);
//   in, out: XMM0..XMM7, YMM0..YMM7 or ZMM0..ZMM7, register k at width * k;
//   walk: RDX in, then RDX out.
    .intel_syntax noprefix
    .text

.macro CALL_WITH name, insn, reg, width, wide
    .globl \name
    .type \name, @function
\name:
    push rbx
    push r12
    sub rsp, 8
    mov rbx, rcx
    mov r12, r8
    mov rax, rdi
.irp k, 0, 1, 2, 3, 4, 5, 6, 7
    \insn \reg\()\k, [rdx + \width * \k]
.endr
    mov rdi, rsi
    mov rdx, [r12]
    call rax
    mov [r12], rdx
.irp k, 0, 1, 2, 3, 4, 5, 6, 7
    \insn [rbx + \width * \k], \reg\()\k
.endr
.if \wide
    vzeroupper
.endif
    add rsp, 8
    pop r12
    pop rbx
    ret
    .size \name, . - \name
.endm

CALL_WITH call_with_regs, movdqu, xmm, 16, 0
CALL_WITH call_with_ymm, vmovdqu, ymm, 32, 1
CALL_WITH call_with_zmm, vmovdqu64, zmm, 64, 1

    .section .note.GNU-stack, "", @progbits
