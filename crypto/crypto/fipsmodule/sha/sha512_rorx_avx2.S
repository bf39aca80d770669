// SHA-512 block function for processors with AVX2 and BMI2, by hand: the compiler neither keeps the
// eight working variables and the round temporaries in general registers nor spreads the vector
// schedule between the rounds.
//
// void sha512_block_data_order_avx2_asm(uint64_t state[8], const uint8_t *data, size_t num);
//
// Blocks go in pairs. Each 256-bit schedule register holds two words of the first block in its low
// lane and the same two words of the second block in its high lane, so AVX2's lane-wise byte
// alignment is the one-block step. The schedule of both blocks, plus the round constants, is stored
// to the stack and the rounds read it there. A last odd block fills both lanes and skips the second
// pass. Rounds rotate the register names instead of moving values, and carry b ^ c from one round to
// the next so the majority costs three operations. Loads, stores and branches depend on num only.
//
// The rounds keep the integer units busy; the schedule steps run on the vector units but take
// dispatch slots. The first pair computes its schedule between its first block's rounds, a step
// every two rounds, which leaves that block short of slots. Every later pair's schedule is spread a
// step every four rounds over the rounds before it is needed: its first half between the previous
// pair's second-block rounds (each step after those rounds have read the words it replaces), its
// second half between its own first-block rounds. Those steps read the round constants from a copy
// in the frame and store 1280 bytes below it, so one register walks both. The rounds of both
// blocks share one body of each kind (rbp points at the block's lane), small enough for the
// processor's decoded-instruction cache; a slot of the frame says where each run continues.
//
// Registers: a..h rotate over r8..r15; rax, rbx, rcx round temporaries; rdx and rsi take turns as
// b ^ c and a ^ b; rbp walks the stored schedule, rdi the constants. ymm0..ymm7 the schedule window,
// ymm8 the byte swap, ymm9..ymm12 schedule temporaries.

#include <klt_lc/prefix_symbols.h>

// Frame, after realignment to 64 bytes.
#define SAVED_RSP 0
#define STATE 8
#define DATA 16
#define END 24
#define FIRST_END 32
#define RUN_END 40
#define NEXT 48
#define WK 64
#define KC (WK + 1280)
#define FRAME (KC + 1280)

// One round: h gets the new a, d the new e. \bc holds b ^ c on entry and the majority on exit;
// \ab gets a ^ b, the next round's b ^ c.
.macro ROUND a, b, c, d, e, f, g, h, ab, bc, off
        addq    \off(%rbp), \h          // h + W + K
        movq    \f, %rcx
        rorxq   $41, \e, %rax
        xorq    \g, %rcx
        rorxq   $18, \e, %rbx
        andq    \e, %rcx
        xorq    %rbx, %rax
        rorxq   $14, \e, %rbx
        xorq    \g, %rcx                // Ch(e, f, g)
        xorq    %rbx, %rax              // Sigma1(e)
        addq    %rcx, \h
        rorxq   $39, \a, %rcx
        addq    %rax, \h                // t1
        rorxq   $34, \a, %rbx
        addq    \h, \d
        movq    \a, \ab
        xorq    %rbx, %rcx
        rorxq   $28, \a, %rbx
        xorq    \b, \ab
        xorq    %rbx, %rcx              // Sigma0(a)
        andq    \ab, \bc
        xorq    \b, \bc                 // Maj(a, b, c)
        addq    \bc, %rcx
        addq    %rcx, \h
.endm

// W[t], W[t + 1] of both blocks into \x0 (which held W[t - 16], W[t - 15]); x1, x4, x5, x7 are the
// window registers after it. K is read at \k and W + K stored at \wk.
.macro SCHED x0, x1, x4, x5, x7, k, wk
        vpalignr $8, \x0, \x1, %ymm9    // W[t - 15], W[t - 14]
        vpalignr $8, \x4, \x5, %ymm10   // W[t - 7], W[t - 6]
        vpsrlq  $1, %ymm9, %ymm11
        vpaddq  %ymm10, \x0, \x0
        vpsllq  $63, %ymm9, %ymm12
        vpsrlq  $8, %ymm9, %ymm10
        vpxor   %ymm12, %ymm11, %ymm11
        vpsllq  $56, %ymm9, %ymm12
        vpxor   %ymm10, %ymm11, %ymm11
        vpsrlq  $7, %ymm9, %ymm10
        vpxor   %ymm12, %ymm11, %ymm11
        vpxor   %ymm10, %ymm11, %ymm11  // sigma0
        vpsrlq  $19, \x7, %ymm12
        vpaddq  %ymm11, \x0, \x0
        vpsllq  $45, \x7, %ymm10
        vpsrlq  $61, \x7, %ymm11
        vpxor   %ymm10, %ymm12, %ymm12
        vpsllq  $3, \x7, %ymm10
        vpxor   %ymm11, %ymm12, %ymm12
        vpsrlq  $6, \x7, %ymm11
        vpxor   %ymm10, %ymm12, %ymm12
        vpxor   %ymm11, %ymm12, %ymm12  // sigma1
        vpaddq  %ymm12, \x0, \x0
        vpaddq  \k, \x0, %ymm10
        vmovdqa %ymm10, \wk
.endm

// Step \q (0 to 3) of four from window register \p (0 or 4) on, with the constants at rdi and the
// schedule 1280 bytes below them.
.macro SCHED_STEP p, q
        .if \p + \q == 0
        SCHED   %ymm0, %ymm1, %ymm4, %ymm5, %ymm7, 0(%rdi), -1280(%rdi)
        .elseif \p + \q == 1
        SCHED   %ymm1, %ymm2, %ymm5, %ymm6, %ymm0, 32(%rdi), -1248(%rdi)
        .elseif \p + \q == 2
        SCHED   %ymm2, %ymm3, %ymm6, %ymm7, %ymm1, 64(%rdi), -1216(%rdi)
        .elseif \p + \q == 3
        SCHED   %ymm3, %ymm4, %ymm7, %ymm0, %ymm2, 96(%rdi), -1184(%rdi)
        .elseif \p + \q == 4
        SCHED   %ymm4, %ymm5, %ymm0, %ymm1, %ymm3, 0(%rdi), -1280(%rdi)
        .elseif \p + \q == 5
        SCHED   %ymm5, %ymm6, %ymm1, %ymm2, %ymm4, 32(%rdi), -1248(%rdi)
        .elseif \p + \q == 6
        SCHED   %ymm6, %ymm7, %ymm2, %ymm3, %ymm5, 64(%rdi), -1216(%rdi)
        .else
        SCHED   %ymm7, %ymm0, %ymm3, %ymm4, %ymm6, 96(%rdi), -1184(%rdi)
        .endif
.endm

// Sixteen rounds of one block (\lane 0 the first, 16 the second) from the schedule at rbp; with
// \sched set, the eight schedule steps sixteen words ahead go between them.
.macro ROUNDS16 lane, sched
        ROUND   %r8, %r9, %r10, %r11, %r12, %r13, %r14, %r15, %rsi, %rdx, 0+\lane
        .if \sched
        SCHED   %ymm0, %ymm1, %ymm4, %ymm5, %ymm7, 256(%rdi), 256(%rbp)
        .endif
        ROUND   %r15, %r8, %r9, %r10, %r11, %r12, %r13, %r14, %rdx, %rsi, 8+\lane
        ROUND   %r14, %r15, %r8, %r9, %r10, %r11, %r12, %r13, %rsi, %rdx, 32+\lane
        .if \sched
        SCHED   %ymm1, %ymm2, %ymm5, %ymm6, %ymm0, 288(%rdi), 288(%rbp)
        .endif
        ROUND   %r13, %r14, %r15, %r8, %r9, %r10, %r11, %r12, %rdx, %rsi, 40+\lane
        ROUND   %r12, %r13, %r14, %r15, %r8, %r9, %r10, %r11, %rsi, %rdx, 64+\lane
        .if \sched
        SCHED   %ymm2, %ymm3, %ymm6, %ymm7, %ymm1, 320(%rdi), 320(%rbp)
        .endif
        ROUND   %r11, %r12, %r13, %r14, %r15, %r8, %r9, %r10, %rdx, %rsi, 72+\lane
        ROUND   %r10, %r11, %r12, %r13, %r14, %r15, %r8, %r9, %rsi, %rdx, 96+\lane
        .if \sched
        SCHED   %ymm3, %ymm4, %ymm7, %ymm0, %ymm2, 352(%rdi), 352(%rbp)
        .endif
        ROUND   %r9, %r10, %r11, %r12, %r13, %r14, %r15, %r8, %rdx, %rsi, 104+\lane
        ROUND   %r8, %r9, %r10, %r11, %r12, %r13, %r14, %r15, %rsi, %rdx, 128+\lane
        .if \sched
        SCHED   %ymm4, %ymm5, %ymm0, %ymm1, %ymm3, 384(%rdi), 384(%rbp)
        .endif
        ROUND   %r15, %r8, %r9, %r10, %r11, %r12, %r13, %r14, %rdx, %rsi, 136+\lane
        ROUND   %r14, %r15, %r8, %r9, %r10, %r11, %r12, %r13, %rsi, %rdx, 160+\lane
        .if \sched
        SCHED   %ymm5, %ymm6, %ymm1, %ymm2, %ymm4, 416(%rdi), 416(%rbp)
        .endif
        ROUND   %r13, %r14, %r15, %r8, %r9, %r10, %r11, %r12, %rdx, %rsi, 168+\lane
        ROUND   %r12, %r13, %r14, %r15, %r8, %r9, %r10, %r11, %rsi, %rdx, 192+\lane
        .if \sched
        SCHED   %ymm6, %ymm7, %ymm2, %ymm3, %ymm5, 448(%rdi), 448(%rbp)
        .endif
        ROUND   %r11, %r12, %r13, %r14, %r15, %r8, %r9, %r10, %rdx, %rsi, 200+\lane
        ROUND   %r10, %r11, %r12, %r13, %r14, %r15, %r8, %r9, %rsi, %rdx, 224+\lane
        .if \sched
        SCHED   %ymm7, %ymm0, %ymm3, %ymm4, %ymm6, 480(%rdi), 480(%rbp)
        .endif
        ROUND   %r9, %r10, %r11, %r12, %r13, %r14, %r15, %r8, %rdx, %rsi, 232+\lane
.endm

// Sixteen rounds of one block (as in ROUNDS16) with four steps of a schedule sixteen or more words
// ahead between them (SCHED_STEP \p), after rounds 2, 6, 10 and 14.
.macro ROUNDS16_S4 lane, p
        ROUND   %r8, %r9, %r10, %r11, %r12, %r13, %r14, %r15, %rsi, %rdx, 0+\lane
        ROUND   %r15, %r8, %r9, %r10, %r11, %r12, %r13, %r14, %rdx, %rsi, 8+\lane
        SCHED_STEP \p, 0
        ROUND   %r14, %r15, %r8, %r9, %r10, %r11, %r12, %r13, %rsi, %rdx, 32+\lane
        ROUND   %r13, %r14, %r15, %r8, %r9, %r10, %r11, %r12, %rdx, %rsi, 40+\lane
        ROUND   %r12, %r13, %r14, %r15, %r8, %r9, %r10, %r11, %rsi, %rdx, 64+\lane
        ROUND   %r11, %r12, %r13, %r14, %r15, %r8, %r9, %r10, %rdx, %rsi, 72+\lane
        SCHED_STEP \p, 1
        ROUND   %r10, %r11, %r12, %r13, %r14, %r15, %r8, %r9, %rsi, %rdx, 96+\lane
        ROUND   %r9, %r10, %r11, %r12, %r13, %r14, %r15, %r8, %rdx, %rsi, 104+\lane
        ROUND   %r8, %r9, %r10, %r11, %r12, %r13, %r14, %r15, %rsi, %rdx, 128+\lane
        ROUND   %r15, %r8, %r9, %r10, %r11, %r12, %r13, %r14, %rdx, %rsi, 136+\lane
        SCHED_STEP \p, 2
        ROUND   %r14, %r15, %r8, %r9, %r10, %r11, %r12, %r13, %rsi, %rdx, 160+\lane
        ROUND   %r13, %r14, %r15, %r8, %r9, %r10, %r11, %r12, %rdx, %rsi, 168+\lane
        ROUND   %r12, %r13, %r14, %r15, %r8, %r9, %r10, %r11, %rsi, %rdx, 192+\lane
        ROUND   %r11, %r12, %r13, %r14, %r15, %r8, %r9, %r10, %rdx, %rsi, 200+\lane
        SCHED_STEP \p, 3
        ROUND   %r10, %r11, %r12, %r13, %r14, %r15, %r8, %r9, %rsi, %rdx, 224+\lane
        ROUND   %r9, %r10, %r11, %r12, %r13, %r14, %r15, %r8, %rdx, %rsi, 232+\lane
.endm

// Two blocks into the schedule window, byte-swapped: the low lanes from rsi, the high lanes from
// rcx, which is the block after rsi's, or rsi's itself when that is the last block.
.macro LOAD_PAIR
        leaq    128(%rsi), %rcx
        cmpq    %rcx, END(%rsp)
        cmoveq  %rsi, %rcx
        .irp    i, 0, 1, 2, 3, 4, 5, 6, 7
        vmovdqu 16*\i(%rsi), %xmm\i
        vinserti128 $1, 16*\i(%rcx), %ymm\i, %ymm\i
        vpshufb %ymm8, %ymm\i, %ymm\i
        .endr
.endm

// Starts a run of rounds at rbp (and rdi) for a block whose state is in r8..r15: \body is the
// shared body, the run ends at rbp = \end, then goes on at \next.
.macro RUN body, end, next
        leaq    \end, %rax
        movq    %rax, RUN_END(%rsp)
        movq    $\next, NEXT(%rsp)
        movq    %r9, %rdx
        xorq    %r10, %rdx
        jmp     \body
.endm

// state += working variables, kept in registers for the next block.
.macro ADD_STATE
        movq    STATE(%rsp), %rdi
        addq    0(%rdi), %r8
        addq    8(%rdi), %r9
        addq    16(%rdi), %r10
        addq    24(%rdi), %r11
        addq    32(%rdi), %r12
        addq    40(%rdi), %r13
        addq    48(%rdi), %r14
        addq    56(%rdi), %r15
        movq    %r8, 0(%rdi)
        movq    %r9, 8(%rdi)
        movq    %r10, 16(%rdi)
        movq    %r11, 24(%rdi)
        movq    %r12, 32(%rdi)
        movq    %r13, 40(%rdi)
        movq    %r14, 48(%rdi)
        movq    %r15, 56(%rdi)
.endm

        .section .rodata
        .p2align 6
.Lbswap:
        .quad   0x0001020304050607, 0x08090a0b0c0d0e0f, 0x0001020304050607, 0x08090a0b0c0d0e0f
// The round constants, each pair twice: once per lane.
.Lk2:
        .quad   0x428a2f98d728ae22, 0x7137449123ef65cd, 0x428a2f98d728ae22, 0x7137449123ef65cd
        .quad   0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc
        .quad   0x3956c25bf348b538, 0x59f111f1b605d019, 0x3956c25bf348b538, 0x59f111f1b605d019
        .quad   0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118
        .quad   0xd807aa98a3030242, 0x12835b0145706fbe, 0xd807aa98a3030242, 0x12835b0145706fbe
        .quad   0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2
        .quad   0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1
        .quad   0x9bdc06a725c71235, 0xc19bf174cf692694, 0x9bdc06a725c71235, 0xc19bf174cf692694
        .quad   0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3
        .quad   0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65
        .quad   0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x2de92c6f592b0275, 0x4a7484aa6ea6e483
        .quad   0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5
        .quad   0x983e5152ee66dfab, 0xa831c66d2db43210, 0x983e5152ee66dfab, 0xa831c66d2db43210
        .quad   0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xb00327c898fb213f, 0xbf597fc7beef0ee4
        .quad   0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0xc6e00bf33da88fc2, 0xd5a79147930aa725
        .quad   0x06ca6351e003826f, 0x142929670a0e6e70, 0x06ca6351e003826f, 0x142929670a0e6e70
        .quad   0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x27b70a8546d22ffc, 0x2e1b21385c26c926
        .quad   0x4d2c6dfc5ac42aed, 0x53380d139d95b3df, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df
        .quad   0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x650a73548baf63de, 0x766a0abb3c77b2a8
        .quad   0x81c2c92e47edaee6, 0x92722c851482353b, 0x81c2c92e47edaee6, 0x92722c851482353b
        .quad   0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xa2bfe8a14cf10364, 0xa81a664bbc423001
        .quad   0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xc24b8b70d0f89791, 0xc76c51a30654be30
        .quad   0xd192e819d6ef5218, 0xd69906245565a910, 0xd192e819d6ef5218, 0xd69906245565a910
        .quad   0xf40e35855771202a, 0x106aa07032bbd1b8, 0xf40e35855771202a, 0x106aa07032bbd1b8
        .quad   0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53
        .quad   0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8
        .quad   0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb
        .quad   0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3
        .quad   0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x748f82ee5defb2fc, 0x78a5636f43172f60
        .quad   0x84c87814a1f0ab72, 0x8cc702081a6439ec, 0x84c87814a1f0ab72, 0x8cc702081a6439ec
        .quad   0x90befffa23631e28, 0xa4506cebde82bde9, 0x90befffa23631e28, 0xa4506cebde82bde9
        .quad   0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xbef9a3f7b2c67915, 0xc67178f2e372532b
        .quad   0xca273eceea26619c, 0xd186b8c721c0c207, 0xca273eceea26619c, 0xd186b8c721c0c207
        .quad   0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178
        .quad   0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x06f067aa72176fba, 0x0a637dc5a2c898a6
        .quad   0x113f9804bef90dae, 0x1b710b35131c471b, 0x113f9804bef90dae, 0x1b710b35131c471b
        .quad   0x28db77f523047d84, 0x32caab7b40c72493, 0x28db77f523047d84, 0x32caab7b40c72493
        .quad   0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c
        .quad   0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a
        .quad   0x5fcb6fab3ad6faec, 0x6c44198c4a475817, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817

        .text
        .globl  sha512_block_data_order_avx2_asm
        .hidden sha512_block_data_order_avx2_asm
        .type   sha512_block_data_order_avx2_asm, @function
        .p2align 5
sha512_block_data_order_avx2_asm:
        .cfi_startproc
        testq   %rdx, %rdx
        jz      .Lnone
        pushq   %rbx
        .cfi_adjust_cfa_offset 8
        .cfi_offset %rbx, -16
        pushq   %rbp
        .cfi_adjust_cfa_offset 8
        .cfi_offset %rbp, -24
        pushq   %r12
        .cfi_adjust_cfa_offset 8
        .cfi_offset %r12, -32
        pushq   %r13
        .cfi_adjust_cfa_offset 8
        .cfi_offset %r13, -40
        pushq   %r14
        .cfi_adjust_cfa_offset 8
        .cfi_offset %r14, -48
        pushq   %r15
        .cfi_adjust_cfa_offset 8
        .cfi_offset %r15, -56
        movq    %rsp, %rax
        subq    $FRAME, %rsp
        andq    $-64, %rsp
        movq    %rax, SAVED_RSP(%rsp)
        // CFA = *(rsp + SAVED_RSP) + 56
        .cfi_escape 0x0f, 0x05, 0x77, SAVED_RSP, 0x06, 0x23, 0x38

        movq    %rdi, STATE(%rsp)
        shlq    $7, %rdx
        addq    %rsi, %rdx
        movq    %rdx, END(%rsp)
        vmovdqa .Lbswap(%rip), %ymm8
        movq    0(%rdi), %r8
        movq    8(%rdi), %r9
        movq    16(%rdi), %r10
        movq    24(%rdi), %r11
        movq    32(%rdi), %r12
        movq    40(%rdi), %r13
        movq    48(%rdi), %r14
        movq    56(%rdi), %r15

        // The first pair: its schedule goes between its first block's rounds.
        movq    %rsi, DATA(%rsp)
        LOAD_PAIR
        leaq    .Lk2(%rip), %rdi
        leaq    WK(%rsp), %rbp
        .irp    i, 0, 1, 2, 3, 4, 5, 6, 7
        vpaddq  32*\i(%rdi), %ymm\i, %ymm10
        vmovdqa %ymm10, 32*\i(%rbp)
        .endr
        leaq    1024(%rbp), %rax
        movq    %rax, FIRST_END(%rsp)
        movq    %r9, %rdx
        xorq    %r10, %rdx
.Lfirst:
        ROUNDS16 0, 1
        addq    $256, %rbp
        addq    $256, %rdi
        cmpq    FIRST_END(%rsp), %rbp
        jne     .Lfirst
        ROUNDS16 0, 0
        ADD_STATE

        movq    DATA(%rsp), %rsi
        addq    $128, %rsi
        cmpq    END(%rsp), %rsi
        jne     .Lmore
.Ldone:
        .cfi_remember_state
        vzeroupper
        movq    SAVED_RSP(%rsp), %rsp
        .cfi_def_cfa %rsp, 56
        popq    %r15
        .cfi_adjust_cfa_offset -8
        .cfi_restore %r15
        popq    %r14
        .cfi_adjust_cfa_offset -8
        .cfi_restore %r14
        popq    %r13
        .cfi_adjust_cfa_offset -8
        .cfi_restore %r13
        popq    %r12
        .cfi_adjust_cfa_offset -8
        .cfi_restore %r12
        popq    %rbp
        .cfi_adjust_cfa_offset -8
        .cfi_restore %rbp
        popq    %rbx
        .cfi_adjust_cfa_offset -8
        .cfi_restore %rbx
        ret
        .cfi_restore_state

.Lmore:
        addq    $128, %rsi
        cmpq    END(%rsp), %rsi
        je      .Llast_second

        // More pairs follow: the round constants go to the frame once, below the schedule.
        leaq    .Lk2(%rip), %rax
        .set    kc_off, 0
        .rept   40
        vmovdqa kc_off(%rax), %ymm9
        vmovdqa %ymm9, KC+kc_off(%rsp)
        .set    kc_off, kc_off + 32
        .endr

        // rsi: the next pair. The current pair's second block, with the first half of the next
        // pair's schedule once its first sixteen rounds have read the words that half replaces.
.Lsteady:
        LOAD_PAIR
        leaq    WK+16(%rsp), %rbp
        RUN     .Lplain, WK+16+256(%rsp), 1
.Lsecond_words:
        leaq    KC(%rsp), %rdi
        .irp    i, 0, 1, 2, 3, 4, 5, 6, 7
        vpaddq  32*\i(%rdi), %ymm\i, %ymm10
        vmovdqa %ymm10, -1280+32*\i(%rdi)
        .endr
        addq    $256, %rdi
        RUN     .Lsched, WK+16+1280(%rsp), 2
.Lsecond_end:
        ADD_STATE

        // The next pair's first block, with the second half of its own schedule.
        addq    $256, DATA(%rsp)
        leaq    KC+768(%rsp), %rdi
        leaq    WK(%rsp), %rbp
        RUN     .Lsched, WK+1024(%rsp), 3
.Lfirst_tail:
        RUN     .Lplain, WK+1280(%rsp), 4
.Lfirst_end:
        ADD_STATE
        movq    DATA(%rsp), %rsi
        addq    $128, %rsi
        cmpq    END(%rsp), %rsi
        je      .Ldone
        addq    $128, %rsi
        cmpq    END(%rsp), %rsi
        jne     .Lsteady

        // The last pair's second block, from the stored schedule.
.Llast_second:
        leaq    WK+16(%rsp), %rbp
        RUN     .Lplain, WK+16+1280(%rsp), 5
.Llast_end:
        ADD_STATE
        jmp     .Ldone

        // The shared bodies. RUN keeps b ^ c in rdx, so a body may be entered at any block's round
        // multiple of sixteen; each goes back by its number.
.Lplain:
        ROUNDS16 0, 0
        addq    $256, %rbp
        cmpq    RUN_END(%rsp), %rbp
        jne     .Lplain
        jmp     .Lnext
.Lsched:
        ROUNDS16_S4 0, 0
        addq    $256, %rbp
        addq    $128, %rdi
        ROUNDS16_S4 0, 4
        addq    $256, %rbp
        addq    $128, %rdi
        cmpq    RUN_END(%rsp), %rbp
        jne     .Lsched
.Lnext:
        movq    NEXT(%rsp), %rax
        cmpq    $1, %rax
        je      .Lsecond_words
        cmpq    $2, %rax
        je      .Lsecond_end
        cmpq    $3, %rax
        je      .Lfirst_tail
        cmpq    $4, %rax
        je      .Lfirst_end
        jmp     .Llast_end

.Lnone:
        ret
        .cfi_endproc
        .size   sha512_block_data_order_avx2_asm, .-sha512_block_data_order_avx2_asm

        .section .note.GNU-stack,"",@progbits
