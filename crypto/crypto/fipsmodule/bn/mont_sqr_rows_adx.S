// A Montgomery square with MULX and two carry chains (ADCX, ADOX): the square first, each product
// of two different words once, then doubled, plus the squares of the words; then the reduction,
// one row of n * m per word. About a quarter fewer products than the general rows.
//
// void bn_mont_sqr_rows_adx(uint64_t *t, const uint64_t *a, const uint64_t *n, uint64_t n0,
//                           size_t num);
//
// t must hold 2 * num + 2 words, whose contents on entry do not matter. On return t[num .. 2 * num]
// holds a * a * 2^(-64 * num) plus at most one n (top word t[2 * num]), as bn_mont_rows_adx leaves
// it; the caller subtracts n once. num is a multiple of 4 (and not 0). Every load, store and
// branch depends on num only.

#include <klt_lc/prefix_symbols.h>

#include "../asm_frame.inc"
#include "mont_quad.inc"

        .text
        .globl  bn_mont_sqr_rows_adx
        .hidden bn_mont_sqr_rows_adx
        .type   bn_mont_sqr_rows_adx, @function
        .p2align 5
bn_mont_sqr_rows_adx:
        .cfi_startproc
        PUSH_CALLEE_SAVED
        pushq   %rdx                    // n, for the reduction
        .cfi_adjust_cfa_offset 8
        pushq   %rcx                    // n0
        .cfi_adjust_cfa_offset 8

        movq    %r8, %r9                // r9: num
        xorl    %eax, %eax              // rax stays zero throughout

        // Zero t[0 .. 2 * num + 1], eight words a pass (2 * num is a multiple of eight).
        pxor    %xmm0, %xmm0
        movq    %r9, %rcx
        shrq    $2, %rcx
        movq    %rdi, %r11
.Lzero:
        movdqu  %xmm0, (%r11)
        movdqu  %xmm0, 16(%r11)
        movdqu  %xmm0, 32(%r11)
        movdqu  %xmm0, 48(%r11)
        leaq    64(%r11), %r11
        decq    %rcx
        jnz     .Lzero
        movdqu  %xmm0, (%r11)

        // The products a[i] * a[j] for i < j: row i adds a[i] * a[i + 1 .. num - 1] into
        // t[2i + 1 .. i + num - 1] and writes its carry word to t[i + num], which no row has
        // written yet. Rows are num - 1 - i words long: the odd words first, then fours.
        movq    %rsi, %r14              // r14: a + i
        leaq    8(%rdi), %rbp           // rbp: t + 2i + 1
        leaq    -1(%r9), %r15           // r15: row length
.Ltri:
        movq    (%r14), %rdx
        leaq    8(%r14), %r12
        movq    %rbp, %r11
        movq    %r15, %rcx
        andl    $3, %ecx
        movq    %r15, %r8
        shrq    $2, %r8
        xorl    %r10d, %r10d            // clears CF and OF
.Ltri_one:
        jrcxz   .Ltri_four
        movq    (%r11), %rbx
        adoxq   %r10, %rbx
        mulxq   (%r12), %r13, %r10
        adcxq   %r13, %rbx
        movq    %rbx, (%r11)
        leaq    8(%r11), %r11
        leaq    8(%r12), %r12
        leaq    -1(%rcx), %rcx          // LEA and JRCXZ leave both carry chains alone
        jmp     .Ltri_one
.Ltri_four:
        movq    %r8, %rcx
.Ltri_four_loop:
        jrcxz   .Ltri_end
        QUAD
        leaq    -1(%rcx), %rcx
        jmp     .Ltri_four_loop
.Ltri_end:
        movq    %rax, %rbx
        adoxq   %r10, %rbx
        adcxq   %rax, %rbx
        movq    %rbx, (%r11)
        leaq    8(%r14), %r14
        leaq    16(%rbp), %rbp
        decq    %r15
        jnz     .Ltri

        // t = 2 * t + the squares a[i]^2 at t[2i], t[2i + 1]: ADCX doubles (each word shifts in
        // the top bit of the one below), ADOX adds. Below 2^(128 * num): nothing carries out.
        movq    %rdi, %r11
        movq    %rsi, %r12
        movq    %r9, %rcx
        shrq    $1, %rcx                // two words of a a pass
        xorl    %r10d, %r10d            // clears CF and OF
.Ldiag:
        .irp    off, 0, 8
        movq    \off(%r12), %rdx
        mulxq   %rdx, %r13, %r10
        movq    2*\off(%r11), %rbx
        adcxq   %rbx, %rbx
        adoxq   %r13, %rbx
        movq    %rbx, 2*\off(%r11)
        movq    2*\off+8(%r11), %rbx
        adcxq   %rbx, %rbx
        adoxq   %r10, %rbx
        movq    %rbx, 2*\off+8(%r11)
        .endr
        leaq    32(%r11), %r11
        leaq    16(%r12), %r12
        leaq    -1(%rcx), %rcx
        jrcxz   .Ldiag_end
        jmp     .Ldiag
.Ldiag_end:

        // The reduction: for each word, m = W[0] * n0 and W += n * m, which makes W[0] zero; the
        // carry out of W[num] goes on to the next row's W[num] in r15, and finally to t[2 * num].
        movq    (%rsp), %r8             // n0
        movq    8(%rsp), %rbp           // n
        movq    %rdi, %r14              // r14: W = t + i
        xorl    %r15d, %r15d            // r15: carry into W[num]
        movq    %r9, %rsi               // rsi: rows left
.Lred:
        movq    (%r14), %rdx
        imulq   %r8, %rdx
        movq    %rbp, %r12
        movq    %r14, %r11
        movq    %r9, %rcx
        shrq    $2, %rcx
        xorl    %r10d, %r10d
.Lred_four:
        QUAD
        leaq    -1(%rcx), %rcx
        jrcxz   .Lred_tail
        jmp     .Lred_four
.Lred_tail:
        movq    (%r11), %rbx
        adoxq   %r10, %rbx
        adcxq   %rax, %rbx
        movq    %rax, %r13
        adoxq   %rax, %r13
        adcxq   %rax, %r13              // r13: the two chains' carries out of W[num]
        addq    %r15, %rbx
        adcq    $0, %r13
        movq    %rbx, (%r11)
        movq    %r13, %r15
        leaq    8(%r14), %r14
        decq    %rsi
        jnz     .Lred
        movq    %r15, (%r14,%r9,8)      // t[2 * num]

        // No product word stays behind in a scratch register (the saved ones are restored).
        xorl    %edx, %edx
        xorl    %r10d, %r10d
        addq    $16, %rsp
        .cfi_adjust_cfa_offset -16

        POP_CALLEE_SAVED
        ret
        .cfi_endproc
        .size   bn_mont_sqr_rows_adx, .-bn_mont_sqr_rows_adx

        .section .note.GNU-stack,"",@progbits
