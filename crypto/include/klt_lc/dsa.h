// DSA: keys, FIPS 186-2 style parameter generation, signing and verification of digests, and the
// DER forms of parameters and signatures.
#pragma once

#include <klt_lc/base.h>
#include <klt_lc/bn.h>
#include <klt_lc/stack.h>
#include <klt_lc/thread.h>

KLT_LC_EXTERN_C_BEGIN

#ifndef ERR_LIB_DSA
#define ERR_LIB_DSA 10
#endif

#define DSA_R_BN_LIB 3
#define DSA_R_BAD_Q_VALUE 100
#define DSA_R_MISSING_PARAMETERS 101
#define DSA_R_MODULUS_TOO_LARGE 102
#define DSA_R_DECODE_ERROR 105
#define DSA_R_ENCODE_ERROR 106
#define DSA_R_INVALID_PARAMETERS 107
#define DSA_R_TOO_MANY_ITERATIONS 108

typedef struct dsa_st {
  BIGNUM *p;
  BIGNUM *q;
  BIGNUM *g;
  BIGNUM *pub_key;
  BIGNUM *priv_key;
  CRYPTO_MUTEX method_mont_lock;
  BN_MONT_CTX *method_mont_p;
  BN_MONT_CTX *method_mont_q;
  CRYPTO_refcount_t references;
  CRYPTO_EX_DATA ex_data;
} DSA;

typedef struct DSA_SIG_st {
  BIGNUM *r;
  BIGNUM *s;
} DSA_SIG;

// DSA_new returns an empty key with one reference (null when memory runs out); DSA_free drops a
// reference and, at zero, frees the numbers (the private one wiped), the Montgomery contexts and the
// data slots; null is ignored. DSA_up_ref adds a reference and returns 1.
LC_API DSA *DSA_new(void) KLT_LC_NOEXCEPT;
LC_API void DSA_free(DSA *dsa) KLT_LC_NOEXCEPT;
LC_API int DSA_up_ref(DSA *dsa) KLT_LC_NOEXCEPT;
// FIPS 186-2 style parameters with SHA-1 (q of 160 bits) for a p of bits bits, from seed (at least 20
// bytes, else the call fails) or from a random one when seed is null; *out_counter and *out_h (when non-null)
// receive the search counter and the generator's base. Returns 1, or 0 with an error (the callback
// can stop it).
LC_API int DSA_generate_parameters_ex(DSA *dsa, unsigned bits, const uint8_t *seed, size_t seed_len,
                                      int *out_counter, unsigned long *out_h, BN_GENCB *cb) KLT_LC_NOEXCEPT;
// Draws a private key below q unless dsa has one and computes the public key. Returns 1, or 0 with an
// error for unusable parameters.
LC_API int DSA_generate_key(DSA *dsa) KLT_LC_NOEXCEPT;
// DSA_SIG_new returns a signature with r and s unset (null when memory runs out); DSA_SIG_free frees
// it with both numbers, null ignored.
LC_API DSA_SIG *DSA_SIG_new(void) KLT_LC_NOEXCEPT;
LC_API void DSA_SIG_free(DSA_SIG *sig) KLT_LC_NOEXCEPT;
// Signs a digest (cut to q's byte length) with a fresh random nonce. Returns a new signature the caller
// frees, or null with an error (no private key, unusable parameters).
LC_API DSA_SIG *DSA_do_sign(const uint8_t *digest, size_t digest_len, const DSA *dsa) KLT_LC_NOEXCEPT;
// DSA_do_check_signature sets *out_valid to whether sig signs digest under the public key and returns
// 1, or 0 with an error when the check could not run (no public key, unusable parameters); r or s out
// of range is a verdict, not an error. DSA_do_verify folds both into 1 (valid), 0 (not) and -1 (error).
LC_API int DSA_do_verify(const uint8_t *digest, size_t digest_len, const DSA_SIG *sig,
                         const DSA *dsa) KLT_LC_NOEXCEPT;
LC_API int DSA_do_check_signature(int *out_valid, const uint8_t *digest, size_t digest_len,
                                  const DSA_SIG *sig, const DSA *dsa) KLT_LC_NOEXCEPT;
// The largest DER signature for dsa's q; 0 without q.
LC_API int DSA_size(const DSA *dsa) KLT_LC_NOEXCEPT;
// DSA-Sig-Value and Dss-Parms. The parsers read one from cbs and return a new object the caller frees,
// or null with DSA_R_DECODE_ERROR (parameters must also pass the key checks); the writers append to
// cbb and return 1, or 0 with DSA_R_ENCODE_ERROR.
LC_API DSA_SIG *DSA_SIG_parse(CBS *cbs) KLT_LC_NOEXCEPT;
LC_API int DSA_SIG_marshal(CBB *cbb, const DSA_SIG *sig) KLT_LC_NOEXCEPT;
LC_API DSA *DSA_parse_parameters(CBS *cbs) KLT_LC_NOEXCEPT;
LC_API int DSA_marshal_parameters(CBB *cbb, const DSA *dsa) KLT_LC_NOEXCEPT;

// Internal: the structural checks of the parameters and keys (all three set, odd p and q, q of 160, 224
// or 256 bits, g and the keys in range, p not too large); 1, or 0 with an error.
LC_API int dsa_check_key(const DSA *dsa) KLT_LC_NOEXCEPT;
// Parameter generation with a chosen digest (SHA-1, SHA-224 or SHA-256).
LC_API int dsa_internal_paramgen(DSA *dsa, size_t bits, const EVP_MD *evpmd, const uint8_t *seed_in,
                                 size_t seed_len, int *out_counter, unsigned long *out_h,
                                 BN_GENCB *cb) KLT_LC_NOEXCEPT;
// Duplicates from's p, q and g into to; to is changed only when all three were duplicated.
LC_API int dsa_copy_parameters(DSA *to, const DSA *from) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
