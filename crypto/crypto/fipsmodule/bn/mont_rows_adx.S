// The rows of a Montgomery product with MULX and two carry chains: ADCX carries the low halves
// of the products, ADOX the high halves, so the two additions of each word do not wait on each
// other. The compiler does not schedule these chains from intrinsics.
//
// void bn_mont_rows_adx(uint64_t *t, const uint64_t *a, const uint64_t *b, const uint64_t *n,
//                       uint64_t n0, size_t num);
//
// For each word b[i]: W += a * b[i]; m = W[0] * n0; W += n * m; then the window W moves up one
// word (its lowest word is zero now). W starts at t and is num + 2 words long; t must hold
// 2 * num + 2 words, whose contents on entry do not matter. On return t[num .. 2 * num] holds
// a * b * 2^(-64 * num) plus at most one n (top word t[2 * num]); the caller subtracts n once.
// num is a multiple of 4 (and not 0). Every load, store and branch depends on num only.

#include <klt_lc/prefix_symbols.h>

#include "../asm_frame.inc"
#include "mont_quad.inc"

// W[0 .. num - 1] += rdx * r12[0 .. num - 1], the carries into W[num] and W[num + 1]; W at rdi,
// rax zero. Uses rbx, rcx, r10, r11, r12, r13.
.macro ADD_ROW
        movq    %rdi, %r11
        movq    %r9, %rcx
        shrq    $2, %rcx                // four words a pass
        xorl    %r10d, %r10d            // high half of the previous product; clears CF and OF
.Lrow\@:
        QUAD
        leaq    -1(%rcx), %rcx          // LEA and JRCXZ leave both carry chains alone
        jrcxz   .Lrow_end\@
        jmp     .Lrow\@
.Lrow_end\@:
        movq    (%r11), %rbx
        adoxq   %r10, %rbx
        adcxq   %rax, %rbx
        movq    %rbx, (%r11)
        movq    8(%r11), %rbx
        adoxq   %rax, %rbx
        adcxq   %rax, %rbx
        movq    %rbx, 8(%r11)
.endm

        .text
        .globl  bn_mont_rows_adx
        .hidden bn_mont_rows_adx
        .type   bn_mont_rows_adx, @function
        .p2align 5
bn_mont_rows_adx:
        .cfi_startproc
        PUSH_CALLEE_SAVED

        movq    %rdx, %r15              // r15: next word of b
        movq    %rcx, %rbp              // rbp: n
        xorl    %eax, %eax              // rax stays zero throughout

        // Zero t[0 .. 2 * num + 1].
        leaq    2(%r9,%r9,1), %rcx
        movq    %rdi, %r11
.Lzero:
        movq    %rax, (%r11)
        leaq    8(%r11), %r11
        decq    %rcx
        jnz     .Lzero

        movq    %r9, %r14               // r14: rows left
.Louter:
        // W[0 .. num - 1] += a * b[i], carries into W[num] and W[num + 1].
        movq    (%r15), %rdx
        leaq    8(%r15), %r15
        movq    %rsi, %r12
        ADD_ROW

        // m = W[0] * n0; W += n * m, which makes W[0] zero.
        movq    (%rdi), %rdx
        imulq   %r8, %rdx
        movq    %rbp, %r12
        ADD_ROW

        leaq    8(%rdi), %rdi
        decq    %r14
        jnz     .Louter

        // No product word stays behind in a scratch register (the saved ones are restored).
        xorl    %edx, %edx
        xorl    %r10d, %r10d

        POP_CALLEE_SAVED
        ret
        .cfi_endproc
        .size   bn_mont_rows_adx, .-bn_mont_rows_adx

        .section .note.GNU-stack,"",@progbits
