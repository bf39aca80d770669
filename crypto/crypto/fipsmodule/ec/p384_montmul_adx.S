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

// lo:hi = rdx * src[off]; lo onto a (the ADCX chain), hi onto b (the ADOX chain).
.macro MAC off, src, a, b
        mulxq   \off(\src), %rax, %rdi
        adcxq   %rax, \a
        adoxq   %rdi, \b
.endm

// W += rdx * x[0 .. 5] on the window a0 .. a7. rax and rdi are scratch.
.macro MUL_ADD a0, a1, a2, a3, a4, a5, a6, a7
        xorl    %eax, %eax              // clears CF and OF
        MAC     0, %rsi, \a0, \a1
        MAC     8, %rsi, \a1, \a2
        MAC     16, %rsi, \a2, \a3
        MAC     24, %rsi, \a3, \a4
        MAC     32, %rsi, \a4, \a5
        MAC     40, %rsi, \a5, \a6
        movl    $0, %eax                // MOV leaves both chains alone
        adcxq   %rax, \a6
        adoxq   %rax, \a7
        adcxq   %rax, \a7
.endm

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
        MUL_ADD \a0, \a1, \a2, \a3, \a4, \a5, \a6, \a7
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
        leaq    .Lp384(%rip), %rcx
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
        xorl    %ecx, %ecx
        xorl    %edx, %edx
        xorl    %esi, %esi
        xorl    %r8d, %r8d
        xorl    %r9d, %r9d

        POP_CALLEE_SAVED
        ret
        .cfi_endproc
        .size   ec_p384_montmul_adx, .-ec_p384_montmul_adx

        .section .note.GNU-stack,"",@progbits
