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

LC_API DSA *DSA_new(void) KLT_LC_NOEXCEPT;
LC_API void DSA_free(DSA *dsa) KLT_LC_NOEXCEPT;
LC_API int DSA_up_ref(DSA *dsa) KLT_LC_NOEXCEPT;
LC_API int DSA_generate_parameters_ex(DSA *dsa, unsigned bits, const uint8_t *seed, size_t seed_len,
                                      int *out_counter, unsigned long *out_h, BN_GENCB *cb) KLT_LC_NOEXCEPT;
LC_API int DSA_generate_key(DSA *dsa) KLT_LC_NOEXCEPT;
LC_API DSA_SIG *DSA_SIG_new(void) KLT_LC_NOEXCEPT;
LC_API void DSA_SIG_free(DSA_SIG *sig) KLT_LC_NOEXCEPT;
LC_API DSA_SIG *DSA_do_sign(const uint8_t *digest, size_t digest_len, const DSA *dsa) KLT_LC_NOEXCEPT;
LC_API int DSA_do_verify(const uint8_t *digest, size_t digest_len, const DSA_SIG *sig,
                         const DSA *dsa) KLT_LC_NOEXCEPT;
LC_API int DSA_do_check_signature(int *out_valid, const uint8_t *digest, size_t digest_len,
                                  const DSA_SIG *sig, const DSA *dsa) KLT_LC_NOEXCEPT;
LC_API int DSA_size(const DSA *dsa) KLT_LC_NOEXCEPT;
LC_API DSA_SIG *DSA_SIG_parse(CBS *cbs) KLT_LC_NOEXCEPT;
LC_API int DSA_SIG_marshal(CBB *cbb, const DSA_SIG *sig) KLT_LC_NOEXCEPT;
LC_API DSA *DSA_parse_parameters(CBS *cbs) KLT_LC_NOEXCEPT;
LC_API int DSA_marshal_parameters(CBB *cbb, const DSA *dsa) KLT_LC_NOEXCEPT;

// Internal.
LC_API int dsa_check_key(const DSA *dsa) KLT_LC_NOEXCEPT;
// Parameter generation with a chosen digest (SHA-1, SHA-224 or SHA-256).
LC_API int dsa_internal_paramgen(DSA *dsa, size_t bits, const EVP_MD *evpmd, const uint8_t *seed_in,
                                 size_t seed_len, int *out_counter, unsigned long *out_h,
                                 BN_GENCB *cb) KLT_LC_NOEXCEPT;
// Duplicates from's p, q and g into to; to is changed only when all three were duplicated.
LC_API int dsa_copy_parameters(DSA *to, const DSA *from) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
