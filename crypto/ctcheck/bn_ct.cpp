// Constant-time checks of the big-number and RSA code: exponentiation, inversion, GCD, secret
// shifts, 16-bit remainders, the radix 2^52 conversions, the RSA private transform with blinding
// and the decryption padding checks.

#include <klt_lc/bn.h>
#include <klt_lc/mem.h>
#include <klt_lc/rsa.h>
#include <string.h>

#include <initializer_list>

#include "ct_check.h"
#include "fipsmodule/bn/internal.h"
#include "fipsmodule/rsa/internal.h"

namespace {

using ctcheck::declassify;
using ctcheck::secret;

// Only the words are marked; the width stays public, so code may still branch and loop on it.
void secret_bn(const BIGNUM *bn) { secret(bn->d, sizeof(BN_ULONG) * size_t(bn->width)); }
void declassify_bn(const BIGNUM *bn) { declassify(bn->d, sizeof(BN_ULONG) * size_t(bn->width)); }

// An odd modulus of `words` words with its top bit set, and a value below it.
BIGNUM *pattern(size_t words, uint64_t seed, bool odd_top) {
  BIGNUM *bn = BN_new();
  bn_wexpand(bn, words);
  uint64_t x = seed;
  for (size_t i = 0; i < words; i++) {
    // A linear congruential step, wrapping modulo 2^64, makes the words repeatable from the seed.
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    bn->d[i] = x;
  }
  bn->width = int(words);
  if (odd_top) {
    // Montgomery arithmetic needs an odd modulus.
    bn->d[0] |= 1;
    bn->d[words - 1] |= uint64_t(1) << 63;
  } else {
    // Clearing the top bit puts the value below every odd_top pattern of the same width, so it is
    // already reduced.
    bn->d[words - 1] >>= 1;
  }
  return bn;
}

CT_CHECK(bn_mod_exp_consttime) {
  int failures = 0;
  BN_CTX *ctx = BN_CTX_new();
  for (size_t words : {1u, 3u, 16u}) {
    BIGNUM *m = pattern(words, words, true);
    BIGNUM *a = pattern(words, words + 1, false);
    BIGNUM *p = pattern(words, words + 2, false);
    BIGNUM *r = BN_new(), *r2 = BN_new();
    BN_MONT_CTX *mont = BN_MONT_CTX_new_for_modulus(m, ctx);
    // The variable-time result is the reference. It is computed before the marking, since this
    // routine may branch on the base and exponent.
    if (!BN_mod_exp_mont(r2, a, p, m, ctx, mont)) failures++;
    secret_bn(a);
    secret_bn(p);
    if (!BN_mod_exp_mont_consttime(r, a, p, m, ctx, mont)) failures++;
    // BN_cmp may branch on the words it reads, so the result has to be public first.
    declassify_bn(r);
    declassify_bn(a);
    declassify_bn(p);
    if (BN_cmp(r, r2) != 0) failures++;
    BN_MONT_CTX_free(mont);
    for (BIGNUM *b : {m, a, p, r, r2}) BN_free(b);
  }
  BN_CTX_free(ctx);
  return failures;
}

// Every product and square kernel: the column kernels, Karatsuba with and without a ragged top part,
// and the schoolbook forms on the stack and in a context.
CT_CHECK(bn_mul_sqr_kernels) {
  int failures = 0;
  BN_CTX *ctx = BN_CTX_new();
  // Widths in words of the two factors, equal and unequal.
  const size_t products[][2] = {{8, 8}, {16, 16}, {17, 16}, {32, 31}, {5, 3}};
  for (const auto &widths : products) {
    BIGNUM *a = pattern(widths[0], widths[0] + 20, false);
    BIGNUM *b = pattern(widths[1], widths[1] + 40, false);
    BIGNUM *r = BN_new();
    secret_bn(a);
    secret_bn(b);
    // Only the return value counts here: the run exists to take secret words through the kernel,
    // and the product is not compared with a reference.
    if (!bn_mul_impl(r, a, b, ctx)) failures++;
    declassify_bn(a);
    declassify_bn(b);
    declassify_bn(r);
    for (BIGNUM *x : {a, b, r}) BN_free(x);
  }
  for (size_t words : {4u, 8u, 12u, 16u, 24u, 32u}) {
    BIGNUM *a = pattern(words, words + 60, false);
    BIGNUM *r = BN_new();
    secret_bn(a);
    if (!bn_sqr_consttime(r, a, ctx)) failures++;
    declassify_bn(a);
    declassify_bn(r);
    BN_free(a);
    BN_free(r);
  }
  BN_CTX_free(ctx);
  return failures;
}

CT_CHECK(bn_inverse_gcd_shift_u16) {
  int failures = 0;
  BN_CTX *ctx = BN_CTX_new();
  // The set top bit of n and the clear one of a give a < n, as the inversion needs.
  BIGNUM *n = pattern(4, 7, true);
  BIGNUM *a = pattern(4, 8, false);
  BIGNUM *inv = BN_new(), *g = BN_new(), *sh = BN_new();
  int no_inverse = 0;
  unsigned shift = 0;
  secret_bn(a);
  // The modulus is secret too, unlike in the exponentiation check.
  secret_bn(n);
  const int inv_ok = bn_mod_inverse_consttime(inv, &no_inverse, a, n, ctx);
  const int gcd_ok = bn_gcd_consttime(g, &shift, a, n, ctx);
  unsigned secret_shift = 13;
  // The shift distance itself is the secret here, not only the words being shifted.
  secret(&secret_shift, sizeof(secret_shift));
  const int shift_ok = bn_rshift_secret_shift(sh, a, secret_shift, ctx);
  uint16_t rem = bn_mod_u16_consttime(a, 3671);
  declassify(&rem, sizeof(rem));
  declassify_bn(a);
  declassify_bn(n);
  declassify_bn(inv);
  declassify_bn(g);
  declassify_bn(sh);
  declassify(&shift, sizeof(shift));
  declassify(&no_inverse, sizeof(no_inverse));
  if (!gcd_ok || !shift_ok) failures++;
  // a and n are arbitrary patterns, so they may share a factor and have no inverse; that case is
  // skipped and not counted as a failure.
  if (inv_ok) {
    BIGNUM *check = BN_new();
    if (!BN_mod_mul(check, inv, a, n, ctx) || !BN_is_one(check)) failures++;
    BN_free(check);
  }
  // BN_mod_word serves as the reference, and runs only after a is public again.
  if (rem != BN_mod_word(a, 3671)) failures++;
  for (BIGNUM *b : {n, a, inv, g, sh}) BN_free(b);
  BN_CTX_free(ctx);
  return failures;
}

// The radix 2^52 conversions of the dual exponentiation's IFMA route, at each of its sizes.
CT_CHECK(bn_words52_conversions) {
  int failures = 0;
  // Bits, then digits of 52 bits. 1024 bits need 20 digits and 2048 need 40, while 1536 would fit
  // in 30 but the conversion is asked for 32.
  const size_t sizes[][2] = {{1024, 20}, {1536, 32}, {2048, 40}};
  for (const auto &size : sizes) {
    const size_t bits = size[0], out_len = size[1], words = bits / 64;
    BIGNUM *x = pattern(words, bits, true);
    // Sized for the largest case: 40 digits, and 2048 / 64 = 32 words.
    BN_ULONG digits[40], back[32];
    secret(x->d, sizeof(BN_ULONG) * words);
    to_words52(digits, out_len, x->d, bits);
    from_words52(back, bits, digits);
    declassify(x->d, sizeof(BN_ULONG) * words);
    declassify(back, sizeof(BN_ULONG) * words);
    // The trip through radix 2^52 and back must return the same words; the digits are not
    // inspected themselves.
    if (memcmp(back, x->d, sizeof(BN_ULONG) * words) != 0) failures++;
    BN_free(x);
  }
  return failures;
}

CT_CHECK(rsa_private_transform_and_padding) {
  int failures = 0;
  RSA *rsa = RSA_new();
  BIGNUM *e = BN_new();
  BN_set_word(e, RSA_F4);
  // A 1024-bit modulus makes k 128 bytes, which is what the ct and pt buffers hold.
  if (!RSA_generate_key_ex(rsa, 1024, e, nullptr)) return 1;
  BN_free(e);
  const size_t k = RSA_size(rsa);
  // Fifteen characters and the terminating zero fill the 16 bytes exactly.
  uint8_t msg[16] = "a secret value!", ct[128], pt[128];
  size_t len;
  // A first decryption freezes the key; the exponents and the factors are then secret.
  if (!RSA_encrypt(rsa, &len, ct, k, msg, sizeof(msg), RSA_PKCS1_OAEP_PADDING) ||
      !RSA_decrypt(rsa, &len, pt, k, ct, k, RSA_PKCS1_OAEP_PADDING)) {
    failures++;
  }
  // The marking must follow the first decryption, because these fields are read from the frozen
  // key.
  for (const BIGNUM *b : {rsa->d_wide, rsa->dmp1_wide, rsa->dmq1_wide, rsa->iqmp_mont}) secret_bn(b);
  for (int padding : {RSA_PKCS1_OAEP_PADDING, RSA_PKCS1_PADDING}) {
    if (!RSA_encrypt(rsa, &len, ct, k, msg, sizeof(msg), padding)) failures++;
    const int ok = RSA_decrypt(rsa, &len, pt, k, ct, k, padding);
    // The plaintext derives from the secret exponents, so it is made public before memcmp branches
    // on it.
    declassify(pt, sizeof(pt));
    if (!ok || len != sizeof(msg) || memcmp(pt, msg, len) != 0) failures++;
  }
  for (const BIGNUM *b : {rsa->d_wide, rsa->dmp1_wide, rsa->dmq1_wide, rsa->iqmp_mont}) declassify_bn(b);
  RSA_free(rsa);
  // The padding checks on a secret block.
  uint8_t block[128];
  // Builds a valid type 2 block: 00 02, then 98 nonzero padding bytes at indexes 2 to 99, the zero
  // separator at 100, and a 27-byte message from 101 to 127.
  memset(block, 0x5a, sizeof(block));
  block[0] = 0;
  block[1] = 2;
  block[100] = 0;
  secret(block, sizeof(block));
  uint8_t out[128];
  // This check must accept the block. The OAEP check after it runs on the same bytes only to be
  // observed, and its result is dropped.
  const int ok2 = rsa_padding_check_PKCS1_type_2(out, &len, sizeof(out), block, sizeof(block));
  (void)RSA_padding_check_PKCS1_OAEP_mgf1(out, &len, sizeof(out), block, sizeof(block), nullptr, 0, nullptr,
                                          nullptr);
  declassify(out, sizeof(out));
  // The length depends on where the separator sits in the secret block, so it is secret until
  // here.
  declassify(&len, sizeof(len));
  if (!ok2) failures++;
  return failures;
}

}  // namespace
