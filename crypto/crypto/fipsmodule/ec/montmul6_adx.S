// The six-word Montgomery product for any odd modulus (the P-384 group order here; the field has
// its own, p384_montmul_adx.S), every word in a register: MULX for the products, ADCX for the low
// halves and ADOX for the high halves.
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
#include "montmul6.inc"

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
        PRODUCT_ROWS

        FINISH

        POP_CALLEE_SAVED
        ret
        .cfi_endproc
        .size   ec_montmul6_adx, .-ec_montmul6_adx

        .section .note.GNU-stack,"",@progbits
