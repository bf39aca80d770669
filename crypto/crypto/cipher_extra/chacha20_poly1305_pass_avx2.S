// The main pass of the 256-bit ChaCha20-Poly1305 paths, by hand: eight ChaCha20 blocks at a time
// in AVX2 registers while the scalar Poly1305 steps run on the general registers between them. The
// compiler neither keeps all sixteen state rows in registers nor spreads the Poly1305 carry chains
// through the rounds; by hand the vector and the integer units work at once.
//
// void chacha20_poly1305_pass_avx2_asm(uint8_t *out, const uint8_t *in, size_t passes,
//                                      const uint8_t *hash, CHACHA20_POLY1305_PASS_STATE *st,
//                                      int seal);
//
// Each pass computes blocks counter + 0..7 (sixteen state rows of eight blocks: register j holds
// word j of every block), hashes the next 32 Poly1305 blocks of the stream at hash, and writes
// out = in ^ keystream for 512 bytes. 28 blocks are hashed during the rounds; the last 4 before
// any output is stored (open: hash may be in == out) or, for seal, after it (the stream then
// may run 64 bytes into the pass's own output). On return st holds the accumulator and the
// counter after the last pass.
//
// void chacha20_poly1305_keystream_avx2_asm(uint8_t ks[512], const uint8_t *hash, size_t blocks,
//                                           CHACHA20_POLY1305_PASS_STATE *st);
//
// One pass that stores the keystream itself while it hashes `blocks` (at most 32) blocks from
// hash, during the rounds as far as they go: the last part of a message, or the first when no
// block is to be hashed yet. It runs the main body with the input read from zeros.
//
// Loads, stores and branches depend on passes, seal and blocks only; the key, the keystream, the message
// and the accumulator only ever pass through arithmetic.
//
// Registers: rows 0-7 in ymm0-ymm7, rows 9-15 in ymm8-ymm14, row 8 in the frame (ROW8); ymm15 the
// temporary of the rotations. Poly1305: the accumulator in r13, r14, r15 (between steps it already
// holds the next block); rdx the multiplier; rax, rbx, rbp, r8, r9, r10 the products; rcx walks
// the hashed blocks, rsi and rdi the input and output, r11 counts passes, r12 double rounds.

#include <klt_lc/prefix_symbols.h>

// The pass state (CHACHA20_POLY1305_PASS_STATE).
#define ST_COUNTER 32
#define ST_H 48
#define ST_R0 72
#define ST_R1 80
#define ST_S1 88

// Frame, after realignment to 32 bytes: the saved stack pointer first (the unwind rule reads it),
// the state pointer, the key r, then the rows' start values, the working row 8 and the rows 8-15
// kept while rows 0-7 are written.
#define SAVED_RSP 0
#define STATE 8
#define R0 16
#define R1 24
#define S1 32
#define SEAL 40
#define HASH_END 48
#define INIT 64
#define ROW8 (INIT + 512)
#define KEEP (ROW8 + 32)
#define FRAME (KEEP + 256)

        .section .rodata
        .p2align 5
.Lrot16:
        .byte   2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13
        .byte   2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13
.Lrot8:
        .byte   3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14
        .byte   3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14
.Lcounters:
        .long   0, 1, 2, 3, 4, 5, 6, 7
.Leight:
        .long   8, 8, 8, 8, 8, 8, 8, 8
.Lsigma:
        .long   0x61707865, 0x3320646e, 0x79622d32, 0x6b206574
        .p2align 5
.Lzeros:
        .zero   512

        .text

// The accumulator of the chain takes the block at \off(%rcx): h + m + 2^128.
.macro POLY_START off
        addq    \off(%rcx), %r13
        adcq    \off+8(%rcx), %r14
        adcq    $1, %r15
.endm

// One Poly1305 step: the accumulator (which holds its block) times r, folded at bit 130 as 4c + c.
// With \next >= 0 the block at \next(%rcx) is added while the fold is still pending, so that the
// next multiplications wait only for the fold.
.macro POLY next
        movq    %r13, %rdx
        mulxq   R0(%rsp), %r13, %rax            // h0 r0
        mulxq   R1(%rsp), %rbx, %rbp            // h0 r1
        movq    %r14, %rdx
        mulxq   S1(%rsp), %r8, %r9              // h1 s1
        mulxq   R0(%rsp), %r14, %r10            // h1 r0
        movq    %r15, %rdx
        imulq   S1(%rsp), %rdx                  // h2 s1
        imulq   R0(%rsp), %r15                  // h2 r0
        addq    %r8, %r13                       // d0
        adcq    %r9, %rax
        addq    %rdx, %rbx
        adcq    %r15, %rbp
        addq    %rax, %r14
        adcq    %r10, %rbp
        addq    %rbx, %r14                      // d1
        adcq    $0, %rbp                        // d2
        movq    %rbp, %rax
        movq    %rbp, %r15
        shrq    $2, %rax
        andq    $3, %r15
        leaq    (%rax,%rax,4), %rax             // 5 (d2 >> 2)
.if \next >= 0
        POLY_START \next
.endif
        addq    %rax, %r13
        adcq    $0, %r14
        adcq    $0, %r15
.endm

// A whole Poly1305 step on the block at rcx, which then advances, while rcx is below the end of
// the blocks to hash.
.macro GUARDED
        cmpq    HASH_END(%rsp), %rcx
        jae     .Lskip\@
        POLY_START 0
        POLY    -1
        addq    $16, %rcx
.Lskip\@:
.endm

// POLY \next, no step for -2, a guarded one for -3.
.macro MAYBE_POLY next
.if \next == -3
        GUARDED
.elseif \next != -2
        POLY    \next
.endif
.endm

.macro ROTL bits, r
        vpsrld  $(32 - \bits), \r, %ymm15
        vpslld  $\bits, \r, \r
        vpor    %ymm15, \r, \r
.endm

// A quarter of a double round on four quarter rounds (a_k, b_k, c_k, d_k) side by side, where c_0
// is row 8 in the frame: a += b, d ^= a, d rotated by the byte shuffle \rot, c += d, b ^= c, b
// rotated left by \bits; a Poly1305 step p (MAYBE_POLY's argument) between the two halves.
.macro STEP rot, bits, a0, b0, d0, a1, b1, c1, d1, a2, b2, c2, d2, a3, b3, c3, d3, p
        vpaddd  \b0, \a0, \a0
        vpaddd  \b1, \a1, \a1
        vpaddd  \b2, \a2, \a2
        vpaddd  \b3, \a3, \a3
        vpxor   \a0, \d0, \d0
        vpxor   \a1, \d1, \d1
        vpxor   \a2, \d2, \d2
        vpxor   \a3, \d3, \d3
        vpshufb \rot(%rip), \d0, \d0
        vpshufb \rot(%rip), \d1, \d1
        vpshufb \rot(%rip), \d2, \d2
        vpshufb \rot(%rip), \d3, \d3
        MAYBE_POLY \p
        vpaddd  ROW8(%rsp), \d0, %ymm15
        vpaddd  \d1, \c1, \c1
        vpaddd  \d2, \c2, \c2
        vpaddd  \d3, \c3, \c3
        vmovdqa %ymm15, ROW8(%rsp)
        vpxor   %ymm15, \b0, \b0
        vpxor   \c1, \b1, \b1
        vpxor   \c2, \b2, \b2
        vpxor   \c3, \b3, \b3
        ROTL    \bits, \b0
        ROTL    \bits, \b1
        ROTL    \bits, \b2
        ROTL    \bits, \b3
.endm

// Half a double round (the quarter rounds of four columns or four diagonals) with Poly1305 steps
// p0 and p1.
.macro HALF a0, b0, d0, a1, b1, c1, d1, a2, b2, c2, d2, a3, b3, c3, d3, p0, p1
        STEP    .Lrot16, 12, \a0, \b0, \d0, \a1, \b1, \c1, \d1, \a2, \b2, \c2, \d2, \a3, \b3, \c3, \d3, \p0
        STEP    .Lrot8, 7, \a0, \b0, \d0, \a1, \b1, \c1, \d1, \a2, \b2, \c2, \d2, \a3, \b3, \c3, \d3, \p1
.endm

// A double round with Poly1305 steps p0, p1 (column half) and p2 (diagonal half). Row j sits in
// ymm j for j < 8 and ymm (j - 1) for j > 8.
.macro DOUBLE_ROUND p0, p1, p2
        HALF    %ymm0, %ymm4, %ymm11, %ymm1, %ymm5, %ymm8, %ymm12, %ymm2, %ymm6, %ymm9, %ymm13, %ymm3, %ymm7, %ymm10, %ymm14, \p0, \p1
        HALF    %ymm2, %ymm7, %ymm12, %ymm0, %ymm5, %ymm9, %ymm14, %ymm1, %ymm6, %ymm10, %ymm11, %ymm3, %ymm4, %ymm8, %ymm13, \p2, -2
.endm

// Four rows (words w..w+3 of the eight blocks) in \x0..\x3 regrouped so that each register holds
// the four words of one block in each lane: blocks 0 and 4, 1 and 5, 2 and 6, 3 and 7. \t0..\t3
// are free.
.macro TRANSPOSE4 x0, x1, x2, x3, t0, t1, t2, t3
        vpunpckldq  \x1, \x0, \t0
        vpunpckhdq  \x1, \x0, \t1
        vpunpckldq  \x3, \x2, \t2
        vpunpckhdq  \x3, \x2, \t3
        vpunpcklqdq \t2, \t0, \x0
        vpunpckhqdq \t2, \t0, \x1
        vpunpcklqdq \t3, \t1, \x2
        vpunpckhqdq \t3, \t1, \x3
.endm

// Words w..w+3 of block k (and k + 4) in \lo, words w+4..w+7 in \hi: 32 bytes of each block
// enciphered at byte \at of blocks k and k + 4.
.macro WRITE2 lo, hi, at, t0, t1
        vperm2i128  $0x20, \hi, \lo, \t0
        vperm2i128  $0x31, \hi, \lo, \t1
        vpxor   \at(%rsi), \t0, \t0
        vpxor   \at+256(%rsi), \t1, \t1
        vmovdqu \t0, \at(%rdi)
        vmovdqu \t1, \at+256(%rdi)
.endm

// Eight rows, words w..w+7, in ymm0..ymm7: 32 bytes at byte \w * 4 of every block.
.macro WRITE_HALF w
        TRANSPOSE4 %ymm0, %ymm1, %ymm2, %ymm3, %ymm8, %ymm9, %ymm10, %ymm11
        TRANSPOSE4 %ymm4, %ymm5, %ymm6, %ymm7, %ymm8, %ymm9, %ymm10, %ymm11
        WRITE2  %ymm0, %ymm4, (\w * 4), %ymm8, %ymm9
        WRITE2  %ymm1, %ymm5, (\w * 4 + 64), %ymm10, %ymm11
        WRITE2  %ymm2, %ymm6, (\w * 4 + 128), %ymm12, %ymm13
        WRITE2  %ymm3, %ymm7, (\w * 4 + 192), %ymm14, %ymm15
.endm

// The pass's last four blocks; the accumulator holds plain h after them.
.macro POST
        POLY_START 0
        POLY    16
        POLY    32
        POLY    48
        POLY    -1
        addq    $64, %rcx
.endm

        .globl  chacha20_poly1305_pass_avx2_asm
        .hidden chacha20_poly1305_pass_avx2_asm
        .type   chacha20_poly1305_pass_avx2_asm, @function
        .p2align 5
chacha20_poly1305_pass_avx2_asm:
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
        andq    $-32, %rsp
        movq    %rax, SAVED_RSP(%rsp)
        // CFA = *(rsp + SAVED_RSP) + 56
        .cfi_escape 0x0f, 0x05, 0x77, SAVED_RSP, 0x06, 0x23, 0x38

        movq    %r8, STATE(%rsp)
        movl    %r9d, SEAL(%rsp)
        movq    %r10, HASH_END(%rsp)
        movq    %r8, %r9
        movq    %rdx, %r11

        // Start rows: the constants, the key, the counters counter + 0..7, the nonce.
        vpbroadcastd .Lsigma(%rip), %ymm0
        vpbroadcastd .Lsigma+4(%rip), %ymm1
        vpbroadcastd .Lsigma+8(%rip), %ymm2
        vpbroadcastd .Lsigma+12(%rip), %ymm3
        vmovdqa %ymm0, INIT(%rsp)
        vmovdqa %ymm1, INIT+32(%rsp)
        vmovdqa %ymm2, INIT+64(%rsp)
        vmovdqa %ymm3, INIT+96(%rsp)
        .irp    j, 0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11
        vpbroadcastd (\j * 4)(%r9), %ymm0
        vmovdqa %ymm0, (INIT + 128 + \j * 32)(%rsp)
        .endr
        vpbroadcastd ST_COUNTER(%r9), %ymm0
        vpaddd  .Lcounters(%rip), %ymm0, %ymm0
        vmovdqa %ymm0, (INIT + 128 + 8 * 32)(%rsp)

        movq    ST_R0(%r9), %rax
        movq    %rax, R0(%rsp)
        movq    ST_R1(%r9), %rax
        movq    %rax, R1(%rsp)
        movq    ST_S1(%r9), %rax
        movq    %rax, S1(%rsp)
        movq    ST_H(%r9), %r13
        movq    ST_H+8(%r9), %r14
        movq    ST_H+16(%r9), %r15

.Lpass:
        vmovdqa INIT+256(%rsp), %ymm15
        vmovdqa %ymm15, ROW8(%rsp)
        vmovdqa INIT(%rsp), %ymm0
        vmovdqa INIT+32(%rsp), %ymm1
        vmovdqa INIT+64(%rsp), %ymm2
        vmovdqa INIT+96(%rsp), %ymm3
        vmovdqa INIT+128(%rsp), %ymm4
        vmovdqa INIT+160(%rsp), %ymm5
        vmovdqa INIT+192(%rsp), %ymm6
        vmovdqa INIT+224(%rsp), %ymm7
        vmovdqa INIT+288(%rsp), %ymm8
        vmovdqa INIT+320(%rsp), %ymm9
        vmovdqa INIT+352(%rsp), %ymm10
        vmovdqa INIT+384(%rsp), %ymm11
        vmovdqa INIT+416(%rsp), %ymm12
        vmovdqa INIT+448(%rsp), %ymm13
        vmovdqa INIT+480(%rsp), %ymm14

        cmpl    $2, SEAL(%rsp)
        je      .Lkeystream

        // 28 blocks during the rounds: three in each of the first eight double rounds, two in
        // each of the last two.
        POLY_START 0
        movl    $8, %r12d
.Lround:
        DOUBLE_ROUND 16, 32, 48
        addq    $48, %rcx
        decl    %r12d
        jnz     .Lround
        DOUBLE_ROUND 16, 32, -2
        addq    $32, %rcx
        DOUBLE_ROUND 16, -1, -2
        addq    $32, %rcx

        // The last four beside the feed-forward, before any output is stored (open), or after.
        testl   $1, SEAL(%rsp)
        jnz     .Lwrite
        POST
        jmp     .Lwrite

        // The keystream pass: up to three blocks in each double round, any left after.
.Lkeystream:
        movl    $10, %r12d
.Lkeystream_round:
        DOUBLE_ROUND -3, -3, -3
        decl    %r12d
        jnz     .Lkeystream_round
.Lkeystream_tail:
        cmpq    HASH_END(%rsp), %rcx
        jae     .Lwrite
        POLY_START 0
        POLY    -1
        addq    $16, %rcx
        jmp     .Lkeystream_tail
.Lwrite:
        // Rows 8-15 finished and kept; rows 0-7 finished, regrouped and written.
        vmovdqa ROW8(%rsp), %ymm15
        vpaddd  INIT+256(%rsp), %ymm15, %ymm15
        vmovdqa %ymm15, KEEP(%rsp)
        vpaddd  INIT+288(%rsp), %ymm8, %ymm8
        vpaddd  INIT+320(%rsp), %ymm9, %ymm9
        vpaddd  INIT+352(%rsp), %ymm10, %ymm10
        vpaddd  INIT+384(%rsp), %ymm11, %ymm11
        vpaddd  INIT+416(%rsp), %ymm12, %ymm12
        vpaddd  INIT+448(%rsp), %ymm13, %ymm13
        vpaddd  INIT+480(%rsp), %ymm14, %ymm14
        vmovdqa %ymm8, KEEP+32(%rsp)
        vmovdqa %ymm9, KEEP+64(%rsp)
        vmovdqa %ymm10, KEEP+96(%rsp)
        vmovdqa %ymm11, KEEP+128(%rsp)
        vmovdqa %ymm12, KEEP+160(%rsp)
        vmovdqa %ymm13, KEEP+192(%rsp)
        vmovdqa %ymm14, KEEP+224(%rsp)
        vpaddd  INIT(%rsp), %ymm0, %ymm0
        vpaddd  INIT+32(%rsp), %ymm1, %ymm1
        vpaddd  INIT+64(%rsp), %ymm2, %ymm2
        vpaddd  INIT+96(%rsp), %ymm3, %ymm3
        vpaddd  INIT+128(%rsp), %ymm4, %ymm4
        vpaddd  INIT+160(%rsp), %ymm5, %ymm5
        vpaddd  INIT+192(%rsp), %ymm6, %ymm6
        vpaddd  INIT+224(%rsp), %ymm7, %ymm7
        WRITE_HALF 0
        vmovdqa KEEP(%rsp), %ymm0
        vmovdqa KEEP+32(%rsp), %ymm1
        vmovdqa KEEP+64(%rsp), %ymm2
        vmovdqa KEEP+96(%rsp), %ymm3
        vmovdqa KEEP+128(%rsp), %ymm4
        vmovdqa KEEP+160(%rsp), %ymm5
        vmovdqa KEEP+192(%rsp), %ymm6
        vmovdqa KEEP+224(%rsp), %ymm7
        WRITE_HALF 8
        testl   $1, SEAL(%rsp)
        jz      .Lnext
        POST
.Lnext:

        vmovdqa INIT+384(%rsp), %ymm0
        vpaddd  .Leight(%rip), %ymm0, %ymm0
        vmovdqa %ymm0, INIT+384(%rsp)
        addq    $512, %rsi
        addq    $512, %rdi
        decq    %r11
        jnz     .Lpass

        movq    STATE(%rsp), %r9
        movq    %r13, ST_H(%r9)
        movq    %r14, ST_H+8(%r9)
        movq    %r15, ST_H+16(%r9)
        vmovd   %xmm0, %eax
        movl    %eax, ST_COUNTER(%r9)
        xorl    %eax, %eax
        // The frame held the key rows and keystream; the registers too.
        vpxor   %xmm0, %xmm0, %xmm0
        .irp    off, 0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 480, 512, 544, 576, 608, 640, 672, 704, 736, 768
        vmovdqa %ymm0, (INIT + \off)(%rsp)
        .endr
        movq    %rax, R0(%rsp)
        movq    %rax, R1(%rsp)
        movq    %rax, S1(%rsp)
        vzeroall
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
.Lnone:
        ret
        .cfi_endproc
        .size   chacha20_poly1305_pass_avx2_asm, .-chacha20_poly1305_pass_avx2_asm

        .globl  chacha20_poly1305_keystream_avx2_asm
        .hidden chacha20_poly1305_keystream_avx2_asm
        .type   chacha20_poly1305_keystream_avx2_asm, @function
        .p2align 5
chacha20_poly1305_keystream_avx2_asm:
        .cfi_startproc
        // As one pass of the main entry, which finds the end of the blocks in r10.
        movq    %rdx, %r10
        shlq    $4, %r10
        addq    %rsi, %r10
        movq    %rcx, %r8
        movq    %rsi, %rcx
        leaq    .Lzeros(%rip), %rsi
        movl    $1, %edx
        movl    $2, %r9d
        jmp     chacha20_poly1305_pass_avx2_asm
        .cfi_endproc
        .size   chacha20_poly1305_keystream_avx2_asm, .-chacha20_poly1305_keystream_avx2_asm

        .section .note.GNU-stack,"",@progbits
