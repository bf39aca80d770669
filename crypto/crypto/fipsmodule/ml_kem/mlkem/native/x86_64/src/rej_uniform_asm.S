// The ML-KEM matrix sampler for processors with AVX2, BMI2 and POPCNT, by hand; its twin is
// mlkem_rej_uniform_avx2.
//
// unsigned mlkem_rej_uniform_asm(int16_t *r, const uint8_t *buf, unsigned buflen,
//                                const uint8_t *table);
//
// Each step loads 16 bytes and uses the first 12: four 3-byte groups b0 b1 b2, each giving the
// 12-bit candidates b0 | (b1 & 15) << 8 and b1 >> 4 | b2 << 4. The candidates below 3329 form an
// 8-bit mask (compare, byte mask, PEXT); entry mask of the table packs them forward, the 16 bytes go
// to a staging area at the count, and the count grows by POPCNT of the mask. Steps run while fewer
// than 256 are accepted and input remains; the first always runs. buflen is a positive multiple of
// 12 and the last load reads 4 bytes past it. At most 256 values are copied to r; their number is
// returned. The input is public (the matrix seed's stream), so the data-dependent count is fine.
//
// Registers: rdi r, rsi buf, edx buflen, rcx table; eax count, r9 offset; xmm0 the byte spread,
// xmm1 the 12-bit mask, xmm2 the modulus; rbp keeps the frame while rsp holds the staging area.

#include <klt_lc/prefix_symbols.h>

        .section .rodata
        .p2align 4
.Lspread:
        .byte   0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11
.Llow12:
        .value  0x0FFF, 0x0FFF, 0x0FFF, 0x0FFF, 0x0FFF, 0x0FFF, 0x0FFF, 0x0FFF
.Lq:
        .value  3329, 3329, 3329, 3329, 3329, 3329, 3329, 3329

        .text
        .globl  mlkem_rej_uniform_asm
        .hidden mlkem_rej_uniform_asm
        .type   mlkem_rej_uniform_asm, @function
        .p2align 5
mlkem_rej_uniform_asm:
        .cfi_startproc
        pushq   %rbp
        .cfi_adjust_cfa_offset 8
        .cfi_offset %rbp, -16
        movq    %rsp, %rbp
        .cfi_def_cfa_register %rbp
        subq    $544, %rsp              // 264 staged words, realigned below
        andq    $-16, %rsp
        vmovdqa .Lspread(%rip), %xmm0
        vmovdqa .Llow12(%rip), %xmm1
        vmovdqa .Lq(%rip), %xmm2
        movl    $0x5555, %r8d
        movl    %edx, %edx
        xorl    %eax, %eax
        xorl    %r9d, %r9d
.Lstep:
        vmovdqu (%rsi,%r9), %xmm3
        vpshufb %xmm0, %xmm3, %xmm3     // b0 b1 | b1 b2 per group
        vpsrlw  $4, %xmm3, %xmm4
        vpand   %xmm1, %xmm3, %xmm3
        vpblendw $0xAA, %xmm4, %xmm3, %xmm3
        vpcmpgtw %xmm3, %xmm2, %xmm4    // candidate < q
        vpmovmskb %xmm4, %r10d
        pextl   %r8d, %r10d, %r10d      // one bit per candidate
        movl    %r10d, %r11d
        shll    $4, %r11d
        vpshufb (%rcx,%r11), %xmm3, %xmm3
        vmovdqu %xmm3, (%rsp,%rax,2)
        popcntl %r10d, %r10d
        addl    %r10d, %eax
        addl    $12, %r9d
        cmpl    $256, %eax
        jae     .Lfull
        cmpl    %edx, %r9d
        jb      .Lstep
        jmp     .Lcopy
.Lfull:
        movl    $256, %eax
.Lcopy:
        leaq    (%rax,%rax), %rcx
        movq    %rsp, %rsi
        rep movsb
        vzeroupper
        movq    %rbp, %rsp
        popq    %rbp
        .cfi_def_cfa %rsp, 8
        .cfi_restore %rbp
        ret
        .cfi_endproc
        .size   mlkem_rej_uniform_asm, .-mlkem_rej_uniform_asm

        .section .note.GNU-stack,"",@progbits
