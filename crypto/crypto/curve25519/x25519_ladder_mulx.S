// The Montgomery ladder of X25519 with MULX, ADCX and ADOX, by hand: every field operation of a
// step works on the frame with the same fixed registers, so nothing goes through a call or a
// compiler's spill, and the independent products of a step overlap in the processor.
//
// void x25519_ladder_mulx(uint64_t xz[8], const uint64_t k[4], const uint64_t x1[4]);
//
// k is the decoded scalar (bits 0 to 2 clear, bit 254 set, bit 255 clear) and x1 the u-coordinate
// below 2^255. On return xz holds X and Z of k * x1 in projective form, each below 2^256 and not
// reduced; the caller inverts Z. Values inside are any representative below 2^256, as in the
// C++ field code: a sum or difference carries out as 38, a product's high half folds as 38 and the
// part at 2^255 and above as 19. The two points swap by masks on the scalar's bits, every address
// depends on the loop counter only, and the frame is cleared before return.
//
// Registers: r8..r15, rax, rcx, rdx products, sums and swaps (with rdi); rbx the previous bit; rbp
// the bit index; rsi the swap mask.

#include <klt_lc/prefix_symbols.h>

#include "../fipsmodule/asm_frame.inc"

// Frame, 32 bytes a field element.
#define X1 0
#define X2 32
#define Z2 64
#define X3 96
#define Z3 128
#define TA 160
#define TB 192
#define TC 224
#define TD 256
#define AA 288
#define BB 320
#define EE 352
#define DA 384
#define CB 416
#define KK 448
#define OUT 480
#define FRAME 520

// r8..r11 into \z.
.macro STORE4 z
        movq    %r8, \z(%rsp)
        movq    %r9, \z+8(%rsp)
        movq    %r10, \z+16(%rsp)
        movq    %r11, \z+24(%rsp)
.endm

// r8..r11 with r12 above them: the part at 2^255 and above folded as 19 per unit, into \z.
.macro FOLD19 z
        shldq   $1, %r11, %r12
        btrq    $63, %r11
        imulq   $19, %r12, %r12
        addq    %r12, %r8
        adcq    $0, %r9
        adcq    $0, %r10
        adcq    $0, %r11
        STORE4  \z
.endm

// r8..r11 (with the part from 2^256 up in r12..r15) folded below 2^255 + 2^11 into \z.
.macro FOLD z
        movl    $38, %edx
        xorl    %eax, %eax
        mulxq   %r12, %rax, %rcx
        adcxq   %rax, %r8
        adoxq   %rcx, %r9
        mulxq   %r13, %rax, %rcx
        adcxq   %rax, %r9
        adoxq   %rcx, %r10
        mulxq   %r14, %rax, %rcx
        adcxq   %rax, %r10
        adoxq   %rcx, %r11
        mulxq   %r15, %rax, %r12
        adcxq   %rax, %r11
        movl    $0, %eax
        adoxq   %rax, %r12
        adcxq   %rax, %r12
        FOLD19  \z
.endm

// The first row of a product: rdx * y into r8..r12.
.macro ROW0 y
        mulxq   \y(%rsp), %r8, %r9
        mulxq   \y+8(%rsp), %rax, %r10
        addq    %rax, %r9
        mulxq   \y+16(%rsp), %rax, %r11
        adcq    %rax, %r10
        mulxq   \y+24(%rsp), %rax, %r12
        adcq    %rax, %r11
        adcq    $0, %r12
.endm

// One row of a product: x_i * y added into the window from \w, low halves by ADOX, high by ADCX.
.macro ROW xi, y, w0, w1, w2, w3, w4
        xorl    %\w4\()d, %\w4\()d
        movq    \xi(%rsp), %rdx
        mulxq   \y(%rsp), %rax, %rcx
        adoxq   %rax, %\w0
        adcxq   %rcx, %\w1
        mulxq   \y+8(%rsp), %rax, %rcx
        adoxq   %rax, %\w1
        adcxq   %rcx, %\w2
        mulxq   \y+16(%rsp), %rax, %rcx
        adoxq   %rax, %\w2
        adcxq   %rcx, %\w3
        mulxq   \y+24(%rsp), %rax, %rcx
        adoxq   %rax, %\w3
        adcxq   %rcx, %\w4
        movl    $0, %eax
        adoxq   %rax, %\w4
.endm

// \z = \x * \y (\z may be \x or \y: every word is read before the first store).
.macro FMUL z, x, y
        movq    \x(%rsp), %rdx
        ROW0    \y
        ROW     \x+8, \y, r9, r10, r11, r12, r13
        ROW     \x+16, \y, r10, r11, r12, r13, r14
        ROW     \x+24, \y, r11, r12, r13, r14, r15
        FOLD    \z
.endm

// \z = \x^2: the six cross products once, doubled, plus the four squares.
.macro FSQR z, x
        movq    \x(%rsp), %rdx
        mulxq   \x+8(%rsp), %r9, %r10
        mulxq   \x+16(%rsp), %rax, %r11
        addq    %rax, %r10
        mulxq   \x+24(%rsp), %rax, %r12
        adcq    %rax, %r11
        adcq    $0, %r12
        xorl    %r13d, %r13d
        movq    \x+8(%rsp), %rdx
        mulxq   \x+16(%rsp), %rax, %rcx
        adcxq   %rax, %r11
        adoxq   %rcx, %r12
        mulxq   \x+24(%rsp), %rax, %r13
        adcxq   %rax, %r12
        movl    $0, %eax
        adoxq   %rax, %r13
        adcxq   %rax, %r13
        movq    \x+16(%rsp), %rdx
        mulxq   \x+24(%rsp), %rax, %r14
        addq    %rax, %r13
        adcq    $0, %r14
        xorl    %r15d, %r15d
        addq    %r9, %r9
        adcq    %r10, %r10
        adcq    %r11, %r11
        adcq    %r12, %r12
        adcq    %r13, %r13
        adcq    %r14, %r14
        adcq    %r15, %r15
        movq    \x(%rsp), %rdx
        mulxq   %rdx, %r8, %rax
        addq    %rax, %r9
        movq    \x+8(%rsp), %rdx
        mulxq   %rdx, %rax, %rcx
        adcq    %rax, %r10
        adcq    %rcx, %r11
        movq    \x+16(%rsp), %rdx
        mulxq   %rdx, %rax, %rcx
        adcq    %rax, %r12
        adcq    %rcx, %r13
        movq    \x+24(%rsp), %rdx
        mulxq   %rdx, %rax, %rcx
        adcq    %rax, %r14
        adcq    %rcx, %r15
        FOLD    \z
.endm

// \z = \x + \y (add, adc) or \x - \y (sub, sbb); a carry out of 2^256 comes back as 38 and a
// borrow as -38 (2p added), twice at most.
.macro FADDSUB z, x, y, op, opc
        movq    \x(%rsp), %r8
        movq    \x+8(%rsp), %r9
        movq    \x+16(%rsp), %r10
        movq    \x+24(%rsp), %r11
        \op\()q \y(%rsp), %r8
        \opc\()q \y+8(%rsp), %r9
        \opc\()q \y+16(%rsp), %r10
        \opc\()q \y+24(%rsp), %r11
        sbbq    %rax, %rax
        andq    $38, %rax
        \op\()q %rax, %r8
        \opc\()q $0, %r9
        \opc\()q $0, %r10
        \opc\()q $0, %r11
        sbbq    %rax, %rax
        andq    $38, %rax
        \op\()q %rax, %r8
        STORE4  \z
.endm
.macro FADD z, x, y
        FADDSUB \z, \x, \y, add, adc
.endm
.macro FSUB z, x, y
        FADDSUB \z, \x, \y, sub, sbb
.endm

// \z = 121666 * \x + \y, folded below 2^256.
.macro FMUL121666ADD z, x, y
        movl    $121666, %edx
        ROW0    \x
        addq    \y(%rsp), %r8
        adcq    \y+8(%rsp), %r9
        adcq    \y+16(%rsp), %r10
        adcq    \y+24(%rsp), %r11
        adcq    $0, %r12
        FOLD19  \z
.endm

// Exchanges the field elements at \a and \b where rsi is all ones, a word at a time: the words
// were stored one by one, and a wider load would wait for them to reach the cache.
.macro CSWAP1 a, b, i, t0, t1, t2
        movq    \a+\i(%rsp), %\t0
        movq    \b+\i(%rsp), %\t1
        movq    %\t0, %\t2
        xorq    %\t1, %\t2
        andq    %rsi, %\t2
        xorq    %\t2, %\t0
        xorq    %\t2, %\t1
        movq    %\t0, \a+\i(%rsp)
        movq    %\t1, \b+\i(%rsp)
.endm
.macro CSWAP a, b
        CSWAP1  \a, \b, 0, r8, r9, r10
        CSWAP1  \a, \b, 8, r11, r12, r13
        CSWAP1  \a, \b, 16, r14, r15, rax
        CSWAP1  \a, \b, 24, rcx, rdx, rdi
.endm

// rsi = all ones where \r is 1, else 0.
.macro MASK r
        movq    \r, %rsi
        negq    %rsi
.endm

        .text
        .globl  x25519_ladder_mulx
        .hidden x25519_ladder_mulx
        .type   x25519_ladder_mulx, @function
        .p2align 5
x25519_ladder_mulx:
        .cfi_startproc
        PUSH_CALLEE_SAVED
        subq    $FRAME, %rsp
        .cfi_adjust_cfa_offset FRAME
        movq    %rdi, OUT(%rsp)
        // x1 and k into the frame; x2 = 1, z2 = 0, x3 = x1, z3 = 1.
        .irp    i, 0, 8, 16, 24
        movq    \i(%rdx), %rax
        movq    %rax, X1+\i(%rsp)
        movq    %rax, X3+\i(%rsp)
        movq    \i(%rsi), %rax
        movq    %rax, KK+\i(%rsp)
        .endr
        xorl    %eax, %eax
        .irp    i, 8, 16, 24
        movq    %rax, X2+\i(%rsp)
        movq    %rax, Z2+\i(%rsp)
        movq    %rax, Z3+\i(%rsp)
        .endr
        movq    %rax, Z2(%rsp)
        movl    $1, %eax
        movq    %rax, X2(%rsp)
        movq    %rax, Z3(%rsp)
        xorl    %ebx, %ebx
        movl    $254, %ebp

.Lstep:
        // bit = k >> i & 1; swap where it differs from the previous one.
        movl    %ebp, %eax
        shrl    $6, %eax
        movq    KK(%rsp,%rax,8), %rax
        movl    %ebp, %ecx
        shrq    %cl, %rax
        andl    $1, %eax
        xorq    %rax, %rbx
        MASK    %rbx
        movq    %rax, %rbx
        CSWAP   X2, X3
        CSWAP   Z2, Z3

        // The longest chain (D A, then z3) first, so that the others fill in beside it.
        FADD    TA, X2, Z2
        FSUB    TD, X3, Z3
        FSUB    TB, X2, Z2
        FADD    TC, X3, Z3
        FMUL    DA, TD, TA
        FMUL    CB, TC, TB
        FSQR    AA, TA
        FSQR    BB, TB
        FSUB    Z3, DA, CB
        FADD    X3, DA, CB
        FSQR    Z3, Z3
        FSUB    EE, AA, BB
        FSQR    X3, X3
        // z2 = E * (BB + 121666 * E), which equals E * (AA + 121665 * E).
        FMUL121666ADD TC, EE, BB
        FMUL    Z3, Z3, X1
        FMUL    Z2, TC, EE
        FMUL    X2, AA, BB
        subl    $1, %ebp
        jns     .Lstep

        MASK    %rbx
        CSWAP   X2, X3
        CSWAP   Z2, Z3
        movq    OUT(%rsp), %rdi
        .irp    i, 0, 8, 16, 24
        movq    X2+\i(%rsp), %rax
        movq    %rax, \i(%rdi)
        movq    Z2+\i(%rsp), %rax
        movq    %rax, 32+\i(%rdi)
        .endr

        // Nothing of the scalar or the points stays behind.
        pxor    %xmm0, %xmm0
        xorl    %eax, %eax
.Lwipe:
        movdqa  %xmm0, (%rsp,%rax)
        addq    $16, %rax
        cmpq    $OUT, %rax
        jne     .Lwipe
        xorl    %esi, %esi

        addq    $FRAME, %rsp
        .cfi_adjust_cfa_offset -FRAME
        POP_CALLEE_SAVED
        ret
        .cfi_endproc
        .size   x25519_ladder_mulx, .-x25519_ladder_mulx

        .section .note.GNU-stack,"",@progbits
