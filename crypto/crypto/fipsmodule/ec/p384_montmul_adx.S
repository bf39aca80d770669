// The Montgomery product of the P-384 field, every word in a register: MULX for the products, ADCX
// for the low halves and ADOX for the high halves, and the reduction by the prime's form instead
// of by products with its words.
//
// void ec_p384_montmul_adx(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]);
//
// For each word y[i]: W += x * y[i]; m = W[0] * (2^32 + 1) mod 2^64 (which is -p^-1 mod 2^64); W += p * m;
// W moves down a word. With p = 2^384 - u(1) for u(m) = m * (2^128 + 2^96 - 2^32 + 1), the product
// p * m is m * 2^384 - u(m): one addition and a short subtraction, whose low word cancels W[0]
// exactly. Then p is subtracted once unless that borrows. The values are those of ec_montmul6_adx
// with the P-384 prime: z = x * y * 2^-384 mod p whenever x * y < 2^384 * p, and z < 2^384 always.
// z may be x or y: both are read before z is written. No branch, and every address is one of the
// arguments or the prime's words, plus a fixed offset.

#include <klt_lc/prefix_symbols.h>

#include "../asm_frame.inc"
#include "montmul6.inc"

// W += p * m for m = a0 * (2^32 + 1), leaving a0 zero. u(m) = u0 + u1 2^64 + u2 2^128 + u3 2^192
// from m - m 2^32 + m 2^96 + m 2^128, word by word with mL = m << 32 and mH = m >> 32:
// (m - mL) + (mL - mH) 2^64 + (mH + m) 2^128. Its low word u0 equals a0, so a0 - u0 is zero and
// borrows nothing; and mL is a0 << 32. rdx, rax, rcx, r8 are scratch.
.macro REDUCE a0, a1, a2, a3, a4, a5, a6, a7
        movq    \a0, %rax
        shlq    $32, %rax               // mL
        leaq    (\a0, %rax), %rdx       // m
        movq    %rdx, %rcx
        shrq    $32, %rcx               // mH
        cmpq    %rax, %rdx              // CF: the borrow of m - mL
        sbbq    %rcx, %rax              // u1 = mL - mH - borrow
        sbbq    $0, %rcx                // mH - borrow
        sbbq    %r8, %r8                // minus that borrow
        addq    %rdx, %rcx              // u2 = mH + m - borrow
        adcq    $0, %r8                 // u3: the carry less the borrow, 0 or 1
        addq    %rdx, \a6               // + m 2^384
        adcq    $0, \a7
        subq    %rax, \a1               // - u(m)
        sbbq    %rcx, \a2
        sbbq    %r8, \a3
        sbbq    $0, \a4
        sbbq    $0, \a5
        sbbq    $0, \a6
        sbbq    $0, \a7
        movq    $0, \a0
.endm

// One row: the window a0 .. a7 (a7 zero on entry) gets x * y[off / 8], then the reduction, which
// leaves a0 zero: the next row's window is a1 .. a7, a0.
.macro ROW off, a0, a1, a2, a3, a4, a5, a6, a7
        movq    \off(%r9), %rdx
        MUL_ADD %rsi, \a0, \a1, \a2, \a3, \a4, \a5, \a6, \a7
        REDUCE  \a0, \a1, \a2, \a3, \a4, \a5, \a6, \a7
.endm

        .section .rodata
        .p2align 4
.Lp384:
        .quad   0x00000000ffffffff, 0xffffffff00000000, 0xfffffffffffffffe
        .quad   0xffffffffffffffff, 0xffffffffffffffff, 0xffffffffffffffff

        .text
        .globl  ec_p384_montmul_adx
        .hidden ec_p384_montmul_adx
        .type   ec_p384_montmul_adx, @function
        .p2align 5
ec_p384_montmul_adx:
        .cfi_startproc
        PRODUCT_ROWS

        leaq    .Lp384(%rip), %rcx
        FINISH

        POP_CALLEE_SAVED
        ret
        .cfi_endproc
        .size   ec_p384_montmul_adx, .-ec_p384_montmul_adx

        .section .note.GNU-stack,"",@progbits
