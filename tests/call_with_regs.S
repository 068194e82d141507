// Test helper (x86-64 System V): call a kernel with XMM0..XMM7 and the
// walking register RDX set to known values, and capture them after it.
//
// uint32_t call_with_regs(kernel fn, void* arg, const void* xmm_in,
//                         void* xmm_out, uint64_t* walk);
//   xmm_in, xmm_out: 128 bytes, XMMk at 16*k; walk: RDX in, then RDX out.
    .intel_syntax noprefix
    .text
    .globl call_with_regs
    .type call_with_regs, @function
call_with_regs:
    push rbx
    push r12
    sub rsp, 8
    mov rbx, rcx
    mov r12, r8
    mov rax, rdi
.irp k, 0, 1, 2, 3, 4, 5, 6, 7
    movdqu xmm\k, [rdx + 16 * \k]
.endr
    mov rdi, rsi
    mov rdx, [r12]
    call rax
    mov [r12], rdx
.irp k, 0, 1, 2, 3, 4, 5, 6, 7
    movdqu [rbx + 16 * \k], xmm\k
.endr
    add rsp, 8
    pop r12
    pop rbx
    ret
    .size call_with_regs, . - call_with_regs

    .section .note.GNU-stack, "", @progbits
