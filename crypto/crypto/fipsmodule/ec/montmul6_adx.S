// The six-word Montgomery product of the P-384 field and of the P-384 group order, every word in
// a register: MULX for the products, ADCX for the low halves and ADOX for the high halves.
//
// void ec_montmul6_adx(uint64_t z[6], const uint64_t x[6], const uint64_t y[6], const uint64_t p[6],
//                      uint64_t n0);
//
// For each word y[i]: W += x * y[i]; m = W[0] * n0; W += p * m; W moves down a word. Then p is
// subtracted once unless that borrows, so z = x * y * 2^-384 mod p whenever x * y < 2^384 * p, and
// z < 2^384 always; n0 = -p^-1 mod 2^64. z may be x or y: both are read before z is written.
// No branch, and every address is one of the arguments plus a fixed offset.

#include <klt_lc/prefix_symbols.h>

#include "../asm_frame.inc"

// lo:hi = rdx * src[off]; lo onto a (the ADCX chain), hi onto b (the ADOX chain).
.macro MAC off, src, a, b
        mulxq   \off(\src), %rax, %rdi
        adcxq   %rax, \a
        adoxq   %rdi, \b
.endm

// W += rdx * src[0 .. 5] on the window a0 .. a7. rax and rdi are scratch.
.macro MUL_ADD src, a0, a1, a2, a3, a4, a5, a6, a7
        xorl    %eax, %eax              // clears CF and OF
        MAC     0, \src, \a0, \a1
        MAC     8, \src, \a1, \a2
        MAC     16, \src, \a2, \a3
        MAC     24, \src, \a3, \a4
        MAC     32, \src, \a4, \a5
        MAC     40, \src, \a5, \a6
        movl    $0, %eax                // MOV leaves both chains alone
        adcxq   %rax, \a6
        adoxq   %rax, \a7
        adcxq   %rax, \a7
.endm

// One row: the window a0 .. a7 (a7 zero on entry) gets x * y[off / 8], then p * m for
// m = a0 * n0, which leaves a0 zero: the next row's window is a1 .. a7, a0.
.macro ROW off, a0, a1, a2, a3, a4, a5, a6, a7
        movq    \off(%r9), %rdx
        MUL_ADD %rsi, \a0, \a1, \a2, \a3, \a4, \a5, \a6, \a7
        movq    \a0, %rdx
        imulq   %r8, %rdx
        MUL_ADD %rcx, \a0, \a1, \a2, \a3, \a4, \a5, \a6, \a7
.endm

        .text
        .globl  ec_montmul6_adx
        .hidden ec_montmul6_adx
        .type   ec_montmul6_adx, @function
        .p2align 5
ec_montmul6_adx:
        .cfi_startproc
        PUSH_CALLEE_SAVED
        pushq   %rdi                    // z, reloaded at the end: rdi is scratch meanwhile
        .cfi_adjust_cfa_offset 8

        movq    %rdx, %r9               // r9: y
        xorl    %ebx, %ebx
        xorl    %ebp, %ebp
        xorl    %r10d, %r10d
        xorl    %r11d, %r11d
        xorl    %r12d, %r12d
        xorl    %r13d, %r13d
        xorl    %r14d, %r14d
        xorl    %r15d, %r15d

        ROW     0, %rbx, %rbp, %r10, %r11, %r12, %r13, %r14, %r15
        ROW     8, %rbp, %r10, %r11, %r12, %r13, %r14, %r15, %rbx
        ROW     16, %r10, %r11, %r12, %r13, %r14, %r15, %rbx, %rbp
        ROW     24, %r11, %r12, %r13, %r14, %r15, %rbx, %rbp, %r10
        ROW     32, %r12, %r13, %r14, %r15, %rbx, %rbp, %r10, %r11
        ROW     40, %r13, %r14, %r15, %rbx, %rbp, %r10, %r11, %r12

        // W = r14, r15, rbx, rbp, r10, r11 and the top word r12, below 2^384 + p: W - p unless
        // that borrows.
        movq    %r14, %rax
        subq    0(%rcx), %rax
        movq    %r15, %rdi
        sbbq    8(%rcx), %rdi
        movq    %rbx, %rdx
        sbbq    16(%rcx), %rdx
        movq    %rbp, %rsi
        sbbq    24(%rcx), %rsi
        movq    %r10, %r9
        sbbq    32(%rcx), %r9
        movq    %r11, %r8
        sbbq    40(%rcx), %r8
        sbbq    $0, %r12
        cmovncq %rax, %r14
        cmovncq %rdi, %r15
        cmovncq %rdx, %rbx
        cmovncq %rsi, %rbp
        cmovncq %r9, %r10
        cmovncq %r8, %r11

        popq    %rdi
        .cfi_adjust_cfa_offset -8
        movq    %r14, 0(%rdi)
        movq    %r15, 8(%rdi)
        movq    %rbx, 16(%rdi)
        movq    %rbp, 24(%rdi)
        movq    %r10, 32(%rdi)
        movq    %r11, 40(%rdi)

        // No word of the product stays behind in a scratch register (the saved ones are restored).
        xorl    %eax, %eax
        xorl    %edx, %edx
        xorl    %esi, %esi
        xorl    %r8d, %r8d
        xorl    %r9d, %r9d

        POP_CALLEE_SAVED
        ret
        .cfi_endproc
        .size   ec_montmul6_adx, .-ec_montmul6_adx

        .section .note.GNU-stack,"",@progbits
