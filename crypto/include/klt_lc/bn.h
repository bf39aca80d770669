// Arbitrary-precision signed integers of 64-bit words, their scratch contexts and Montgomery
// arithmetic.
#pragma once

#include <klt_lc/base.h>
#include <klt_lc/thread.h>

KLT_LC_EXTERN_C_BEGIN

#ifndef ERR_LIB_BN
#define ERR_LIB_BN 3
#endif

// Reasons of library 3.
#define BN_R_ARG2_LT_ARG3 100
#define BN_R_BAD_RECIPROCAL 101
#define BN_R_BIGNUM_TOO_LONG 102
#define BN_R_BITS_TOO_SMALL 103
#define BN_R_CALLED_WITH_EVEN_MODULUS 104
#define BN_R_DIV_BY_ZERO 105
#define BN_R_EXPAND_ON_STATIC_BIGNUM_DATA 106
#define BN_R_INPUT_NOT_REDUCED 107
#define BN_R_INVALID_RANGE 108
#define BN_R_NEGATIVE_NUMBER 109
#define BN_R_NOT_A_SQUARE 110
#define BN_R_NOT_INITIALIZED 111
#define BN_R_NO_INVERSE 112
#define BN_R_PRIVATE_KEY_TOO_LARGE 113
#define BN_R_P_IS_NOT_PRIME 114
#define BN_R_TOO_MANY_ITERATIONS 115
#define BN_R_TOO_MANY_TEMPORARY_VARIABLES 116
#define BN_R_BAD_ENCODING 117
#define BN_R_ENCODE_ERROR 118
#define BN_R_INVALID_INPUT 119

typedef uint64_t BN_ULONG;
#define BN_BITS2 64

#define BN_FLAG_OWNED_HEADER 1
#define BN_FLAG_BORROWED_WORDS 2

// Largest allocation of a number, in words.
#define BN_WORDS_LIMIT 8388607
// Largest modulus of a Montgomery context, in words.
#define BN_MONTGOMERY_MAX_WORDS 1024

typedef struct bignum_st {
  BN_ULONG *d;
  int width;
  int dmax;
  int neg;
  int flags;
} BIGNUM;

typedef struct bignum_ctx BN_CTX;

typedef struct bn_mont_ctx_st {
  BIGNUM RR;
  BIGNUM N;
  BN_ULONG n0[2];
} BN_MONT_CTX;

// Progress callback of prime and parameter generation.
typedef struct bn_gencb_st BN_GENCB;
struct bn_gencb_st {
  // 1: callback returns int (0 = stop); 2: callback returns nothing; anything else reports stop.
  uint8_t kind;
  void *user_data;
  union {
    int (*int_style)(int event, int n, BN_GENCB *cb);
    void (*void_style)(int event, int n, BN_GENCB *cb);
  } callback;
};
#define BN_GENCB_KIND_INT 1
#define BN_GENCB_KIND_VOID 2
#define BN_GENCB_GENERATED 0
#define BN_GENCB_PRIME_TEST 1
#define BN_GENCB_REJECTED 2
#define BN_GENCB_PRIME_FOUND 3

// ---- life cycle and simple values ----------------------------------------------------------------
LC_API BIGNUM *BN_new(void) KLT_LC_NOEXCEPT;
LC_API void BN_init(BIGNUM *bn) KLT_LC_NOEXCEPT;
LC_API void BN_free(BIGNUM *bn) KLT_LC_NOEXCEPT;
LC_API void BN_clear_free(BIGNUM *bn) KLT_LC_NOEXCEPT;
LC_API BIGNUM *BN_dup(const BIGNUM *src) KLT_LC_NOEXCEPT;
LC_API BIGNUM *BN_copy(BIGNUM *dest, const BIGNUM *src) KLT_LC_NOEXCEPT;
LC_API const BIGNUM *BN_value_one(void) KLT_LC_NOEXCEPT;
LC_API void BN_zero(BIGNUM *bn) KLT_LC_NOEXCEPT;
LC_API int BN_one(BIGNUM *bn) KLT_LC_NOEXCEPT;
LC_API int BN_set_word(BIGNUM *bn, BN_ULONG value) KLT_LC_NOEXCEPT;
LC_API int BN_set_bit(BIGNUM *bn, int n) KLT_LC_NOEXCEPT;
LC_API int BN_clear_bit(BIGNUM *bn, int n) KLT_LC_NOEXCEPT;
LC_API int BN_is_bit_set(const BIGNUM *bn, int n) KLT_LC_NOEXCEPT;
LC_API int BN_is_zero(const BIGNUM *bn) KLT_LC_NOEXCEPT;
LC_API int BN_is_one(const BIGNUM *bn) KLT_LC_NOEXCEPT;
LC_API int BN_is_word(const BIGNUM *bn, BN_ULONG w) KLT_LC_NOEXCEPT;
LC_API int BN_is_odd(const BIGNUM *bn) KLT_LC_NOEXCEPT;
LC_API int BN_is_negative(const BIGNUM *bn) KLT_LC_NOEXCEPT;
LC_API void BN_set_negative(BIGNUM *bn, int sign) KLT_LC_NOEXCEPT;
LC_API unsigned BN_num_bits(const BIGNUM *bn) KLT_LC_NOEXCEPT;
LC_API unsigned BN_num_bytes(const BIGNUM *bn) KLT_LC_NOEXCEPT;
LC_API BN_ULONG BN_get_word(const BIGNUM *bn) KLT_LC_NOEXCEPT;

// ---- conversions ---------------------------------------------------------------------------------
LC_API BIGNUM *BN_bin2bn(const uint8_t *in, size_t len, BIGNUM *ret) KLT_LC_NOEXCEPT;
LC_API size_t BN_bn2bin(const BIGNUM *in, uint8_t *out) KLT_LC_NOEXCEPT;
LC_API int BN_bn2bin_padded(uint8_t *out, size_t len, const BIGNUM *in) KLT_LC_NOEXCEPT;
LC_API int BN_bn2cbb_padded(CBB *out, size_t len, const BIGNUM *in) KLT_LC_NOEXCEPT;
LC_API int BN_parse_asn1_unsigned(CBS *cbs, BIGNUM *ret) KLT_LC_NOEXCEPT;
LC_API int BN_marshal_asn1(CBB *cbb, const BIGNUM *bn) KLT_LC_NOEXCEPT;
LC_API int BN_hex2bn(BIGNUM **outp, const char *in) KLT_LC_NOEXCEPT;
LC_API int BN_dec2bn(BIGNUM **outp, const char *in) KLT_LC_NOEXCEPT;
LC_API int BN_asc2bn(BIGNUM **outp, const char *in) KLT_LC_NOEXCEPT;
// Lower-case hexadecimal with a leading "-" for negatives, "0" for zero; free with OPENSSL_free.
LC_API char *BN_bn2hex(const BIGNUM *bn) KLT_LC_NOEXCEPT;

// ---- scratch contexts ----------------------------------------------------------------------------
LC_API BN_CTX *BN_CTX_new(void) KLT_LC_NOEXCEPT;
LC_API void BN_CTX_free(BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API void BN_CTX_start(BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API BIGNUM *BN_CTX_get(BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API void BN_CTX_end(BN_CTX *ctx) KLT_LC_NOEXCEPT;

// ---- addition, comparison, shifts ----------------------------------------------------------------
LC_API int BN_add(BIGNUM *r, const BIGNUM *a, const BIGNUM *b) KLT_LC_NOEXCEPT;
LC_API int BN_uadd(BIGNUM *r, const BIGNUM *a, const BIGNUM *b) KLT_LC_NOEXCEPT;
LC_API int BN_sub(BIGNUM *r, const BIGNUM *a, const BIGNUM *b) KLT_LC_NOEXCEPT;
LC_API int BN_usub(BIGNUM *r, const BIGNUM *a, const BIGNUM *b) KLT_LC_NOEXCEPT;
LC_API int BN_add_word(BIGNUM *a, BN_ULONG w) KLT_LC_NOEXCEPT;
LC_API int BN_sub_word(BIGNUM *a, BN_ULONG w) KLT_LC_NOEXCEPT;
LC_API int BN_ucmp(const BIGNUM *a, const BIGNUM *b) KLT_LC_NOEXCEPT;
LC_API int BN_cmp(const BIGNUM *a, const BIGNUM *b) KLT_LC_NOEXCEPT;
LC_API int BN_cmp_word(const BIGNUM *a, BN_ULONG b) KLT_LC_NOEXCEPT;
LC_API int BN_equal_consttime(const BIGNUM *a, const BIGNUM *b) KLT_LC_NOEXCEPT;
LC_API int BN_lshift(BIGNUM *r, const BIGNUM *a, int n) KLT_LC_NOEXCEPT;
LC_API int BN_lshift1(BIGNUM *r, const BIGNUM *a) KLT_LC_NOEXCEPT;
LC_API int BN_rshift(BIGNUM *r, const BIGNUM *a, int n) KLT_LC_NOEXCEPT;
LC_API int BN_rshift1(BIGNUM *r, const BIGNUM *a) KLT_LC_NOEXCEPT;
LC_API int BN_mask_bits(BIGNUM *a, int n) KLT_LC_NOEXCEPT;

// ---- multiplication, division, modular arithmetic -------------------------------------------------
LC_API int BN_mul(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API int BN_sqr(BIGNUM *r, const BIGNUM *a, BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API int BN_mul_word(BIGNUM *a, BN_ULONG w) KLT_LC_NOEXCEPT;
LC_API int BN_div(BIGNUM *quotient, BIGNUM *rem, const BIGNUM *numerator, const BIGNUM *divisor,
                  BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API BN_ULONG BN_mod_word(const BIGNUM *a, BN_ULONG w) KLT_LC_NOEXCEPT;
LC_API int BN_nnmod(BIGNUM *r, const BIGNUM *a, const BIGNUM *m, BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API int BN_mod_add(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m,
                      BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API int BN_mod_sub(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m,
                      BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API int BN_mod_mul(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m,
                      BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API int BN_mod_sqr(BIGNUM *r, const BIGNUM *a, const BIGNUM *m, BN_CTX *ctx) KLT_LC_NOEXCEPT;

// ---- Montgomery arithmetic and exponentiation ----------------------------------------------------
LC_API BN_MONT_CTX *BN_MONT_CTX_new_for_modulus(const BIGNUM *mod, BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API BN_MONT_CTX *BN_MONT_CTX_new_consttime(const BIGNUM *mod, BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API int BN_MONT_CTX_set(BN_MONT_CTX *mont, const BIGNUM *mod, BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API BN_MONT_CTX *BN_MONT_CTX_copy(BN_MONT_CTX *to, const BN_MONT_CTX *from) KLT_LC_NOEXCEPT;
LC_API void BN_MONT_CTX_free(BN_MONT_CTX *mont) KLT_LC_NOEXCEPT;
LC_API int BN_MONT_CTX_set_locked(BN_MONT_CTX **pmont, CRYPTO_MUTEX *lock, const BIGNUM *mod,
                                  BN_CTX *bn_ctx) KLT_LC_NOEXCEPT;
LC_API int BN_to_montgomery(BIGNUM *ret, const BIGNUM *a, const BN_MONT_CTX *mont,
                            BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API int BN_from_montgomery(BIGNUM *ret, const BIGNUM *a, const BN_MONT_CTX *mont,
                              BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API int BN_mod_mul_montgomery(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BN_MONT_CTX *mont,
                                 BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API int BN_mod_exp(BIGNUM *r, const BIGNUM *a, const BIGNUM *p, const BIGNUM *m,
                      BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API int BN_mod_exp_mont(BIGNUM *r, const BIGNUM *a, const BIGNUM *p, const BIGNUM *m, BN_CTX *ctx,
                           const BN_MONT_CTX *mont) KLT_LC_NOEXCEPT;
LC_API int BN_mod_exp_mont_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *p, const BIGNUM *m,
                                     BN_CTX *ctx, const BN_MONT_CTX *mont) KLT_LC_NOEXCEPT;
LC_API int BN_mod_exp2_mont(BIGNUM *r, const BIGNUM *a1, const BIGNUM *p1, const BIGNUM *a2, const BIGNUM *p2,
                            const BIGNUM *m, BN_CTX *ctx, const BN_MONT_CTX *mont) KLT_LC_NOEXCEPT;

// ---- number theory -------------------------------------------------------------------------------
LC_API BIGNUM *BN_mod_inverse(BIGNUM *out, const BIGNUM *a, const BIGNUM *n, BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API int BN_mod_inverse_odd(BIGNUM *out, int *out_no_inverse, const BIGNUM *a, const BIGNUM *n,
                              BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API int BN_mod_inverse_blinded(BIGNUM *out, int *out_no_inverse, const BIGNUM *a, const BN_MONT_CTX *mont,
                                  BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API int BN_gcd(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx) KLT_LC_NOEXCEPT;
// A square root of a modulo the prime p (into in, or a new number); null on failure.
LC_API BIGNUM *BN_mod_sqrt(BIGNUM *in, const BIGNUM *a, const BIGNUM *p, BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API int BN_kronecker(const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx) KLT_LC_NOEXCEPT;

// ---- random numbers and primes -------------------------------------------------------------------
#define BN_RAND_TOP_ANY (-1)
#define BN_RAND_TOP_ONE 0
#define BN_RAND_TOP_TWO 1
#define BN_RAND_BOTTOM_ANY 0
#define BN_RAND_BOTTOM_ODD 1
#define BN_prime_checks_for_generation 0

// BN_rand sets rnd to a random number of bits bits: top BN_RAND_TOP_ONE (TWO) sets the top one (two)
// bits, BN_RAND_TOP_ANY none; bottom BN_RAND_BOTTOM_ODD makes it odd. 0 bits gives zero. Returns 1,
// or 0 with an error for a bad top, bottom or size. BN_rand_range_ex draws uniformly from
// [min_inclusive, max_exclusive) (0 with BN_R_INVALID_RANGE when that is empty); BN_rand_range from
// [0, range).
LC_API int BN_rand(BIGNUM *rnd, int bits, int top, int bottom) KLT_LC_NOEXCEPT;
LC_API int BN_rand_range_ex(BIGNUM *r, BN_ULONG min_inclusive, const BIGNUM *max_exclusive) KLT_LC_NOEXCEPT;
LC_API int BN_rand_range(BIGNUM *rnd, const BIGNUM *range) KLT_LC_NOEXCEPT;
// Progress callbacks of prime and parameter generation. BN_GENCB_new returns a callback to set (null
// when memory runs out), freed with BN_GENCB_free (null ignored). BN_GENCB_set installs f with arg;
// BN_GENCB_call hands (event, n) to it and returns its answer, 1 for a null callback; a 0 answer
// stops the generation.
LC_API BN_GENCB *BN_GENCB_new(void) KLT_LC_NOEXCEPT;
LC_API void BN_GENCB_free(BN_GENCB *callback) KLT_LC_NOEXCEPT;
LC_API void BN_GENCB_set(BN_GENCB *callback, int (*f)(int event, int n, BN_GENCB *),
                         void *arg) KLT_LC_NOEXCEPT;
// The number of trailing zero bits of the magnitude, in constant time; 0 for zero.
LC_API int BN_count_low_zero_bits(const BIGNUM *bn) KLT_LC_NOEXCEPT;
LC_API int BN_GENCB_call(BN_GENCB *callback, int event, int n) KLT_LC_NOEXCEPT;
// Sets ret to a random prime of exactly bits bits; with safe, (ret - 1) / 2 is prime too; with add,
// ret = rem (or 1 without rem) modulo add. Returns 1, or 0 with an error (bits too small, the callback
// stopped it).
LC_API int BN_generate_prime_ex(BIGNUM *ret, int bits, int safe, const BIGNUM *add, const BIGNUM *rem,
                                BN_GENCB *cb) KLT_LC_NOEXCEPT;
// Miller-Rabin with checks rounds (BN_prime_checks_for_generation: enough for a false-positive rate
// below 2^-80 at that size), after trial division when asked. Sets *is_probably_prime and returns 1,
// or 0 on an error (the verdict is then 0).
LC_API int BN_primality_test(int *is_probably_prime, const BIGNUM *candidate, int checks, BN_CTX *ctx,
                             int do_trial_division, BN_GENCB *cb) KLT_LC_NOEXCEPT;
// Verdict of the enhanced Miller-Rabin test.
typedef enum {
  PRIMALITY_PROBABLE_PRIME = 0,
  PRIMALITY_COMPOSITE = 1,            // a factor was seen, or w is a prime power
  PRIMALITY_COMPOSITE_NOT_POWER = 2,  // composite and not a power of a prime
} PrimalityResult;
// Enhanced Miller-Rabin test of an odd w > 3 (variable time: for public or generated values).
LC_API int BN_enhanced_miller_rabin_primality_test(PrimalityResult *out_result, const BIGNUM *w, int checks,
                                                   BN_CTX *ctx, BN_GENCB *cb) KLT_LC_NOEXCEPT;
LC_API int BN_is_prime_fasttest_ex(const BIGNUM *a, int checks, BN_CTX *ctx, int do_trial_division,
                                   BN_GENCB *cb) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
