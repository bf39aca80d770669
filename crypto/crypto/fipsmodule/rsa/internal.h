// Internals of RSA shared by its sources and the tests.
#pragma once

#include <klt_lc/rsa.h>

#include "../bn/internal.h"

KLT_LC_EXTERN_C_BEGIN

// Key kinds, in the order the checks use.
enum rsa_key_type_for_checking {
  // Zero is a valid kind, so a value of this enum cannot be tested as a success flag; the invalid
  // case has its own value, 5.
  RSA_KEY_TYPE_FOR_CHECKING_PUBLIC = 0,
  RSA_KEY_TYPE_FOR_CHECKING_PRIVATE_MINIMAL = 1,
  RSA_KEY_TYPE_FOR_CHECKING_PRIVATE_WITH_PRIMES = 2,
  RSA_KEY_TYPE_FOR_CHECKING_PRIVATE_WITH_CRT = 3,
  RSA_KEY_TYPE_FOR_CHECKING_PRIVATE_STRIP = 4,
  RSA_KEY_TYPE_FOR_CHECKING_INVALID = 5,
};

LC_API int determine_key_type_for_checking(const RSA *rsa) KLT_LC_NOEXCEPT;
LC_API int is_public_component_of_rsa_key_good(const RSA *rsa) KLT_LC_NOEXCEPT;
LC_API void rsa_invalidate_key(RSA *rsa) KLT_LC_NOEXCEPT;
LC_API int freeze_private_key(RSA *rsa, BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API int rsa_key_fips_pairwise_consistency_test_signing(RSA *key) KLT_LC_NOEXCEPT;

LC_API int rsa_private_transform(RSA *rsa, uint8_t *out, const uint8_t *in, size_t len) KLT_LC_NOEXCEPT;
LC_API int rsa_default_private_transform(RSA *rsa, uint8_t *out, const uint8_t *in,
                                         size_t len) KLT_LC_NOEXCEPT;
// pkey_rsa_sign falls back to this when no digest is set and the key's method table has no
// sign_raw of its own.
LC_API int rsa_default_sign_raw(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out, const uint8_t *in,
                                size_t in_len, int padding) KLT_LC_NOEXCEPT;
// There is no capacity argument, so the caller must provide room for a signature of RSA_size bytes
// beforehand. The length comes back as unsigned, not size_t.
LC_API int rsa_sign_no_self_test(int hash_nid, const uint8_t *digest, size_t digest_len, uint8_t *out,
                                 unsigned *out_len, RSA *rsa) KLT_LC_NOEXCEPT;
LC_API int rsa_verify_no_self_test(int hash_nid, const uint8_t *digest, size_t digest_len, const uint8_t *sig,
                                   size_t sig_len, RSA *rsa) KLT_LC_NOEXCEPT;
// Hands back the recovered payload instead of comparing it, so the caller must check both its
// length and its bytes, as pkey_rsa_verify does.
LC_API int rsa_verify_raw_no_self_test(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out,
                                       const uint8_t *in, size_t in_len, int padding) KLT_LC_NOEXCEPT;

// Type 1 is the padding for signatures and type 2 the one for encryption. Either takes at least 11
// bytes, so a 256-byte block carries at most 245 bytes of data.
LC_API int rsa_padding_add_PKCS1_type_1(uint8_t *to, size_t to_len, const uint8_t *from,
                                        size_t from_len) KLT_LC_NOEXCEPT;
LC_API int rsa_padding_add_PKCS1_type_2(uint8_t *to, size_t to_len, const uint8_t *from,
                                        size_t from_len) KLT_LC_NOEXCEPT;
LC_API int rsa_padding_check_PKCS1_type_2(uint8_t *out, size_t *out_len, size_t max_out, const uint8_t *from,
                                          size_t from_len) KLT_LC_NOEXCEPT;
LC_API int rsa_check_digest_size(int hash_nid, size_t digest_len) KLT_LC_NOEXCEPT;

// Blinding records.
LC_API BN_BLINDING *BN_BLINDING_new(void) KLT_LC_NOEXCEPT;
LC_API void BN_BLINDING_free(BN_BLINDING *b) KLT_LC_NOEXCEPT;
// Blinding works because (x * r^e)^d equals x^d * r modulo n: the factor added before the private
// operation can be divided out after it. Convert and invert must therefore use the same record,
// with no other convert on it in between.
LC_API int BN_BLINDING_convert(BIGNUM *n, BN_BLINDING *b, const BIGNUM *e, const BN_MONT_CTX *mont_ctx,
                               BN_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API int BN_BLINDING_invert(BIGNUM *n, const BN_BLINDING *b, BN_MONT_CTX *mont_ctx,
                              BN_CTX *ctx) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
