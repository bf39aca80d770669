// Internals of the big-number layer: width management, word-array primitives, constant-time
// modular arithmetic and the Montgomery kernels. Shared with RSA, DH, DSA and the tests.
#pragma once

#include <klt_lc/bn.h>
#include <x86intrin.h>

#include "../../internal.h"

KLT_LC_EXTERN_C_BEGIN

#define BN_MASK2 0xffffffffffffffffull
#define SMALL_EXP_MAX_WORDS 9
#define BN_SMALL_MAX_WORDS 9

// constant_time_declassify_* mark a secret-derived value as public; the constant-time check build
// turns them into definedness marks, elsewhere they cost nothing.
LC_API void bn_declassify(void *p, size_t n) KLT_LC_NOEXCEPT;

// One word of a sum (difference) with an incoming carry (borrow) of 0 or 1, giving the outgoing one.
// A larger carry is a broken invariant; the check sees the carry only as declassified.
static inline BN_ULONG CRYPTO_addc_u64(BN_ULONG x, BN_ULONG y, BN_ULONG carry, BN_ULONG *out_carry) {
  LC_ASSERT(constant_time_declassify_w(carry) <= 1);
  unsigned long long r;
  *out_carry = _addcarry_u64((unsigned char)carry, x, y, &r);
  return r;
}
static inline BN_ULONG CRYPTO_subc_u64(BN_ULONG x, BN_ULONG y, BN_ULONG borrow, BN_ULONG *out_borrow) {
  LC_ASSERT(constant_time_declassify_w(borrow) <= 1);
  unsigned long long r;
  *out_borrow = _subborrow_u64((unsigned char)borrow, x, y, &r);
  return r;
}

// ---- width management ----------------------------------------------------------------------------
LC_API int bn_wexpand(BIGNUM *bn, size_t words) KLT_LC_NOEXCEPT;
LC_API int bn_expand(BIGNUM *bn, size_t bits) KLT_LC_NOEXCEPT;
LC_API int bn_resize_words(BIGNUM *bn, size_t words) KLT_LC_NOEXCEPT;
LC_API int bn_set_words(BIGNUM *bn, const BN_ULONG *words, size_t num) KLT_LC_NOEXCEPT;
LC_API int bn_copy_words(BN_ULONG *out, size_t num, const BIGNUM *bn) KLT_LC_NOEXCEPT;
LC_API int bn_fits_in_words(const BIGNUM *bn, size_t num) KLT_LC_NOEXCEPT;
LC_API int bn_minimal_width(const BIGNUM *bn) KLT_LC_NOEXCEPT;
LC_API void bn_set_minimal_width(BIGNUM *bn) KLT_LC_NOEXCEPT;
LC_API void bn_assert_fits_in_bytes(const BIGNUM *bn, size_t num) KLT_LC_NOEXCEPT;
LC_API int bn_is_bit_set_words(const BN_ULONG *a, size_t num, size_t bit) KLT_LC_NOEXCEPT;
LC_API void bn_big_endian_to_words(BN_ULONG *out, size_t out_len, const uint8_t *in,
                                   size_t in_len) KLT_LC_NOEXCEPT;
LC_API void bn_words_to_big_endian(uint8_t *out, size_t out_len, const BN_ULONG *in,
                                   size_t in_len) KLT_LC_NOEXCEPT;

// ---- word-array primitives -----------------------------------------------------------------------
LC_API BN_ULONG bn_add_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, size_t n) KLT_LC_NOEXCEPT;
LC_API BN_ULONG bn_sub_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, size_t n) KLT_LC_NOEXCEPT;
LC_API void bn_select_words(BN_ULONG *r, BN_ULONG mask, const BN_ULONG *a, const BN_ULONG *b,
                            size_t n) KLT_LC_NOEXCEPT;
LC_API int bn_cmp_words_consttime(const BN_ULONG *a, size_t a_len, const BN_ULONG *b,
                                  size_t b_len) KLT_LC_NOEXCEPT;
LC_API BN_ULONG bn_mul_words(BN_ULONG *r, const BN_ULONG *a, size_t n, BN_ULONG w) KLT_LC_NOEXCEPT;
LC_API BN_ULONG bn_mul_add_words(BN_ULONG *r, const BN_ULONG *a, size_t n, BN_ULONG w) KLT_LC_NOEXCEPT;
LC_API void bn_mul_normal(BN_ULONG *r, const BN_ULONG *a, size_t na, const BN_ULONG *b,
                          size_t nb) KLT_LC_NOEXCEPT;
LC_API void bn_sqr_normal(BN_ULONG *r, const BN_ULONG *a, size_t n, BN_ULONG *tmp) KLT_LC_NOEXCEPT;

// Products by operand width alone: the 8 x 8 column kernel, Karatsuba from 16 words (operands whose
// widths differ by at most one), schoolbook otherwise. Squares add 4- and 8-word kernels.
#define BN_MUL_RECURSIVE_SIZE_NORMAL 16
#define BN_SQR_RECURSIVE_SIZE_NORMAL 16
#define BN_MULL_SIZE_NORMAL 16
LC_API void bn_mul_comba8(BN_ULONG r[16], const BN_ULONG a[8], const BN_ULONG b[8]) KLT_LC_NOEXCEPT;
LC_API void bn_sqr_comba8(BN_ULONG r[16], const BN_ULONG a[8]) KLT_LC_NOEXCEPT;
LC_API void bn_sqr_comba4(BN_ULONG r[8], const BN_ULONG a[4]) KLT_LC_NOEXCEPT;
// r = a - b where both share cl words and the longer one (a when dl > 0, b when dl < 0) has |dl|
// more; returns the borrow.
LC_API BN_ULONG bn_sub_part_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, int cl,
                                  int dl) KLT_LC_NOEXCEPT;
// r[0..2 n2) = a * b for a of n2 + dna and b of n2 + dnb words (n2 a power of two, -8 <= dna, dnb
// <= 0); t has 4 n2 words.
LC_API void bn_mul_recursive(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, int n2, int dna, int dnb,
                             BN_ULONG *t) KLT_LC_NOEXCEPT;
// r[0..4 n) = a * b for a of n + tna and b of n + tnb words (n a power of two, 0 <= tna, tnb < n,
// differing by at most one), zero-padded; t has 8 n words.
LC_API void bn_mul_part_recursive(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, int n, int tna, int tnb,
                                  BN_ULONG *t) KLT_LC_NOEXCEPT;
// r[0..2 n2) = a^2 for a of n2 words (a power of two); t has 4 n2 words.
LC_API void bn_sqr_recursive(BN_ULONG *r, const BN_ULONG *a, int n2, BN_ULONG *t) KLT_LC_NOEXCEPT;
LC_API void bn_rshift_words(BN_ULONG *r, const BN_ULONG *a, unsigned shift, size_t num) KLT_LC_NOEXCEPT;
LC_API BN_ULONG bn_reduce_once(BN_ULONG *r, const BN_ULONG *a, BN_ULONG carry, const BN_ULONG *m,
                               size_t num) KLT_LC_NOEXCEPT;
LC_API BN_ULONG bn_reduce_once_in_place(BN_ULONG *r, BN_ULONG carry, const BN_ULONG *m, BN_ULONG *tmp,
                                        size_t num) KLT_LC_NOEXCEPT;

// ---- constant-time and fixed-width operations on numbers -----------------------------------------
LC_API int bn_uadd_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b) KLT_LC_NOEXCEPT;
LC_API int bn_usub_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b) KLT_LC_NOEXCEPT;
LC_API int bn_abs_sub_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API int bn_mul_impl(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API int bn_mul_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API int bn_sqr_consttime(BIGNUM *r, const BIGNUM *a, BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API int bn_div_consttime(BIGNUM *quotient, BIGNUM *remainder, const BIGNUM *numerator,
                            const BIGNUM *divisor, unsigned divisor_min_bits, BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API BIGNUM *bn_resized_from_ctx(const BIGNUM *bn, size_t width, BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API int bn_mod_add_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m,
                                BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API int bn_mod_sub_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m,
                                BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API int bn_mod_lshift_consttime(BIGNUM *r, const BIGNUM *a, int n, const BIGNUM *m,
                                   BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API int bn_mod_lshift1_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *m, BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API uint16_t bn_mod_u16_consttime(const BIGNUM *bn, uint16_t d) KLT_LC_NOEXCEPT;
LC_API int bn_rshift_secret_shift(BIGNUM *r, const BIGNUM *a, unsigned n, BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API int bn_odd_number_is_obviously_composite(const BIGNUM *bn) KLT_LC_NOEXCEPT;

// ---- Montgomery ----------------------------------------------------------------------------------
LC_API BN_ULONG bn_mont_n0(const BIGNUM *n) KLT_LC_NOEXCEPT;
LC_API uint64_t bn_neg_inv_mod_r_u64(uint64_t n) KLT_LC_NOEXCEPT;
LC_API int bn_mont_ctx_set_N_and_n0(BN_MONT_CTX *mont, const BIGNUM *mod) KLT_LC_NOEXCEPT;
LC_API int bn_mont_ctx_set_RR_consttime(BN_MONT_CTX *mont, BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API int BN_from_montgomery_word(BIGNUM *r, BIGNUM *t, const BN_MONT_CTX *mont) KLT_LC_NOEXCEPT;
LC_API int bn_one_to_montgomery(BIGNUM *r, const BN_MONT_CTX *mont, BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API int bn_from_montgomery_in_place(BN_ULONG *r, size_t num_r, BN_ULONG *a, size_t num_a,
                                       const BN_MONT_CTX *mont) KLT_LC_NOEXCEPT;
LC_API void bn_mod_mul_montgomery_small(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, size_t num,
                                        const BN_MONT_CTX *mont) KLT_LC_NOEXCEPT;
LC_API void bn_to_montgomery_small(BN_ULONG *r, const BN_ULONG *a, size_t num,
                                   const BN_MONT_CTX *mont) KLT_LC_NOEXCEPT;
LC_API void bn_from_montgomery_small(BN_ULONG *r, size_t num_r, const BN_ULONG *a, size_t num_a,
                                     const BN_MONT_CTX *mont) KLT_LC_NOEXCEPT;
LC_API void bn_mod_exp_mont_small(BN_ULONG *r, const BN_ULONG *a, size_t num, const BN_ULONG *p, size_t num_p,
                                  const BN_MONT_CTX *mont) KLT_LC_NOEXCEPT;

// The dispatcher and its kernels: rp = ap * bp * R^-1 mod np over num words (ap, bp < np).
LC_API int bn_mul_mont(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np,
                       const BN_ULONG *n0, size_t num) KLT_LC_NOEXCEPT;
LC_API void bn_mul_mont_nohw(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np,
                             const BN_ULONG *n0, size_t num) KLT_LC_NOEXCEPT;
LC_API void bn_mul4x_mont(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np,
                          const BN_ULONG *n0, size_t num) KLT_LC_NOEXCEPT;
LC_API void bn_mulx4x_mont(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np,
                           const BN_ULONG *n0, size_t num) KLT_LC_NOEXCEPT;
LC_API void bn_sqr8x_mont(BN_ULONG *rp, const BN_ULONG *ap, BN_ULONG mulx, const BN_ULONG *np,
                          const BN_ULONG *n0, size_t num) KLT_LC_NOEXCEPT;

// Word-table kernels of the constant-time exponentiation (outputs below R, congruent mod N).
LC_API void bn_scatter5(const BN_ULONG *inp, size_t num, BN_ULONG *table, size_t power) KLT_LC_NOEXCEPT;
LC_API void bn_gather5(BN_ULONG *out, size_t num, const BN_ULONG *table, size_t power) KLT_LC_NOEXCEPT;
LC_API void bn_mul_mont_gather5(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *table, const BN_ULONG *np,
                                const BN_ULONG *n0, int num, int power) KLT_LC_NOEXCEPT;
LC_API void bn_mul_mont_gather5_nohw(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *table,
                                     const BN_ULONG *np, const BN_ULONG *n0, int num,
                                     int power) KLT_LC_NOEXCEPT;
LC_API void bn_mul4x_mont_gather5(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *table, const BN_ULONG *np,
                                  const BN_ULONG *n0, int num, int power) KLT_LC_NOEXCEPT;
LC_API void bn_mulx4x_mont_gather5(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *table,
                                   const BN_ULONG *np, const BN_ULONG *n0, int num,
                                   int power) KLT_LC_NOEXCEPT;
LC_API void bn_power5(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *table, const BN_ULONG *np,
                      const BN_ULONG *n0, int num, int power) KLT_LC_NOEXCEPT;
LC_API void bn_power5_nohw(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *table, const BN_ULONG *np,
                           const BN_ULONG *n0, int num, int power) KLT_LC_NOEXCEPT;
LC_API void bn_powerx5(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *table, const BN_ULONG *np,
                       const BN_ULONG *n0, int num, int power) KLT_LC_NOEXCEPT;

// Portable and MULX/ADX instantiations of one template (selected by the functions above).
LC_API void bn_mont_mul_portable(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np,
                                 BN_ULONG n0, size_t num) KLT_LC_NOEXCEPT;
LC_API void bn_mont_mul_mulx(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np,
                             BN_ULONG n0, size_t num) KLT_LC_NOEXCEPT;
LC_API void bn_mont_sqr_portable(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *np, BN_ULONG n0,
                                 size_t num) KLT_LC_NOEXCEPT;
LC_API void bn_mont_sqr_mulx(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *np, BN_ULONG n0,
                             size_t num) KLT_LC_NOEXCEPT;
// The assembly form of the MULX/ADX product (its twin is bn_mont_mul_mulx): the rows, then one
// subtraction; widths that are not a multiple of four words go to the twin. Squares go through
// the product unless they take the square below.
LC_API void bn_mont_rows_adx(uint64_t *t, const uint64_t *a, const uint64_t *b, const uint64_t *n,
                             uint64_t n0, size_t num) KLT_LC_NOEXCEPT;
LC_API void bn_mont_mul_adx(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np,
                            BN_ULONG n0, size_t num) KLT_LC_NOEXCEPT;
// The assembly square (its twin is bn_mont_sqr_mulx), the same results as the product of a with
// itself; widths that are not a multiple of four words go to the twin.
LC_API void bn_mont_sqr_rows_adx(uint64_t *t, const uint64_t *a, const uint64_t *n, uint64_t n0,
                                 size_t num) KLT_LC_NOEXCEPT;
LC_API void bn_mont_sqr_adx(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *np, BN_ULONG n0,
                            size_t num) KLT_LC_NOEXCEPT;

// Whether the MULX/ADX forms may run (word 2 of the capability vector has BMI2 and ADX).
static inline int bn_mulx_adx_capable(void) { return (OPENSSL_ia32cap_P[2] & 0x80100u) == 0x80100u; }
static inline int bn_bmi1_bmi2_adx_capable(void) { return (OPENSSL_ia32cap_P[2] & 0x80108u) == 0x80108u; }

// ---- number theory and random numbers ------------------------------------------------------------
LC_API int bn_mod_inverse_consttime(BIGNUM *r, int *out_no_inverse, const BIGNUM *a, const BIGNUM *n,
                                    BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API int bn_mod_inverse_prime(BIGNUM *out, const BIGNUM *a, const BIGNUM *p, BN_CTX *ctx,
                                const BN_MONT_CTX *mont_p) KLT_LC_NOEXCEPT;
LC_API int bn_mod_inverse_secret_prime(BIGNUM *out, const BIGNUM *a, const BIGNUM *p, BN_CTX *ctx,
                                       const BN_MONT_CTX *mont_p) KLT_LC_NOEXCEPT;
LC_API int bn_gcd_consttime(BIGNUM *r, unsigned *out_shift, const BIGNUM *x, const BIGNUM *y,
                            BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API int bn_is_relatively_prime(int *out_relatively_prime, const BIGNUM *x, const BIGNUM *y,
                                  BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API int bn_lcm_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API int bn_jacobi(const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API int bn_rand_range_words(BN_ULONG *out, BN_ULONG min_inclusive, const BN_ULONG *max_exclusive,
                               size_t len, const uint8_t additional_data[32]) KLT_LC_NOEXCEPT;
LC_API int bn_rand_secret_range(BIGNUM *r, int *out_is_uniform, BN_ULONG min_inclusive,
                                const BIGNUM *max_exclusive) KLT_LC_NOEXCEPT;

// ---- dual exponentiation (the two CRT halves of an RSA private operation) ------------------------
//
// BN_mod_exp_mont_consttime_x2 sets rr1 = a1^p1 mod m1 and rr2 = a2^p2 mod m2, both in constant time;
// returns 1 on success. Operands shaped for the interleaved AVX-512 IFMA route (see
// bn_mod_exp_x2_kernel_eligible) are checked as that route checks them, in this order: an even m1 or
// m2 (BN_R_CALLED_WITH_EVEN_MODULUS), a negative one (BN_R_NEGATIVE_NUMBER), a negative base or one
// not below its modulus (BN_R_INPUT_NOT_REDUCED); a missing Montgomery context returns 0 with no
// error; rr1 and rr2 come back with the operands' width, not minimised. That route's kernel is not
// part of this build (the start-up probe never reports AVX-512F), so its results come from two
// calls of BN_mod_exp_mont_consttime. All other operands take those two calls directly: both always
// run, each with its own checks, and the result is 1 only when both succeed.
LC_API int BN_mod_exp_mont_consttime_x2(BIGNUM *rr1, const BIGNUM *a1, const BIGNUM *p1, const BIGNUM *m1,
                                        const BN_MONT_CTX *in_mont1, BIGNUM *rr2, const BIGNUM *a2,
                                        const BIGNUM *p2, const BIGNUM *m2, const BN_MONT_CTX *in_mont2,
                                        BN_CTX *ctx) KLT_LC_NOEXCEPT;
// Word 2 bits the IFMA route needs: AVX512F, AVX512DQ, AVX512IFMA, AVX512BW and AVX512VL.
#define BN_MOD_EXP_X2_IFMA_CAPS 0xC0230000u
// 1 when, under capability vector cap, the operands take the IFMA route: every bit of
// BN_MOD_EXP_X2_IFMA_CAPS set in word 2, a1, p1, a2 and p2 all of one stored width W of 16, 24 or
// 32 words, and m1 and m2 both of exactly 64 * W significant bits. Looks at widths and bit counts
// only, never at values.
LC_API int bn_mod_exp_x2_kernel_eligible(const uint32_t cap[4], const BIGNUM *a1, const BIGNUM *p1,
                                         const BIGNUM *m1, const BIGNUM *a2, const BIGNUM *p2,
                                         const BIGNUM *m2) KLT_LC_NOEXCEPT;
// Radix 2^52 form of the IFMA route: 52-bit digits, one per 64-bit word with its top 12 bits zero,
// least significant first. to_words52 reads the ceil(in_bitsize / 8) low bytes of the little-endian
// words in, writes ceil(in_bitsize / 52) digits and zeroes the rest up to out_len (which must be at
// least that many; null pointers or a short out stop the process). from_words52 zeroes
// ceil(out_bitsize / 64) words of out and writes the bytes that hold out_bitsize bits from
// ceil(out_bitsize / 52) digits of in. Both touch memory by size alone.
LC_API void to_words52(BN_ULONG *out, size_t out_len, const BN_ULONG *in, size_t in_bitsize) KLT_LC_NOEXCEPT;
LC_API void from_words52(BN_ULONG *out, size_t out_bitsize, const BN_ULONG *in) KLT_LC_NOEXCEPT;

// The AVX2 route of BN_mod_exp_mont_consttime for 1024-bit moduli (36 digits of 29 bits in 40
// 64-bit lanes, Montgomery radix 2^1044). storage: 5568 bytes aligned to 64, wiped on return.
LC_API void RSAZ_1024_mod_exp_avx2(uint64_t result[16], const uint64_t base[16], const uint64_t exponent[16],
                                   const uint64_t m[16], const uint64_t RR[16], uint64_t n0,
                                   uint8_t storage[5568]) KLT_LC_NOEXCEPT;
LC_API void rsaz_1024_norm2red_avx2(uint64_t out[40], const uint64_t in[16]) KLT_LC_NOEXCEPT;
LC_API uint64_t rsaz_1024_red2norm_avx2(uint64_t out[16], const uint64_t in[40]) KLT_LC_NOEXCEPT;
LC_API void rsaz_1024_mul_avx2(uint64_t out[40], const uint64_t a[40], const uint64_t b[40],
                               const uint64_t m[40], uint64_t n0) KLT_LC_NOEXCEPT;
LC_API void rsaz_1024_sqr_avx2(uint64_t out[40], const uint64_t a[40], const uint64_t m[40], uint64_t n0,
                               int times) KLT_LC_NOEXCEPT;
LC_API void rsaz_1024_scatter5_avx2(uint8_t *table, const uint64_t value[40], int index) KLT_LC_NOEXCEPT;
LC_API void rsaz_1024_gather5_avx2(uint64_t out[40], const uint8_t *table, int index) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END

#if defined(__cplusplus)
namespace klt_lc {
// Opens a frame of a scratch context for the enclosing scope.
class BnCtxFrame {
 public:
  explicit BnCtxFrame(BN_CTX *ctx) : ctx_(ctx) { BN_CTX_start(ctx_); }
  ~BnCtxFrame() { BN_CTX_end(ctx_); }
  BnCtxFrame(const BnCtxFrame &) = delete;
  BnCtxFrame &operator=(const BnCtxFrame &) = delete;

 private:
  BN_CTX *ctx_;
};
// Owns a heap number or context for the enclosing scope.
struct BnFree {
  void operator()(BIGNUM *b) const noexcept { BN_free(b); }
  void operator()(BN_CTX *c) const noexcept { BN_CTX_free(c); }
  void operator()(BN_MONT_CTX *m) const noexcept { BN_MONT_CTX_free(m); }
};
}  // namespace klt_lc
#endif
