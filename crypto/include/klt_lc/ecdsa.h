// ECDSA over the built-in curves: signatures of precomputed digests and their DER form.
#pragma once

#include <klt_lc/ec_key.h>

KLT_LC_EXTERN_C_BEGIN

#ifndef ERR_LIB_ECDSA
#define ERR_LIB_ECDSA 26
#endif

#define ECDSA_R_EC_LIB 15
#define ECDSA_R_INTERNAL_ERROR 68
#define ECDSA_R_PASSED_NULL_PARAMETER 67
#define ECDSA_R_BAD_SIGNATURE 100
#define ECDSA_R_MISSING_PARAMETERS 101
#define ECDSA_R_ENCODE_ERROR 105
#define ECDSA_R_TOO_MANY_ITERATIONS 106
#define ECDSA_R_GROUP_ORDER_TOO_SMALL 112
#define ECDSA_R_MISMATCHED_SIGNATURE 205

struct ecdsa_sig_st {
  BIGNUM *r;
  BIGNUM *s;
};

// ECDSA_SIG_new returns a signature whose r and s are new zero numbers (null when memory runs out);
// ECDSA_SIG_free frees it with both numbers, null ignored. The getters borrow r and s. ECDSA_SIG_set0
// takes ownership of both (freeing the old ones); it returns 0 and takes nothing when either is null.
LC_API ECDSA_SIG *ECDSA_SIG_new(void) KLT_LC_NOEXCEPT;
LC_API void ECDSA_SIG_free(ECDSA_SIG *sig) KLT_LC_NOEXCEPT;
LC_API const BIGNUM *ECDSA_SIG_get0_r(const ECDSA_SIG *sig) KLT_LC_NOEXCEPT;
LC_API const BIGNUM *ECDSA_SIG_get0_s(const ECDSA_SIG *sig) KLT_LC_NOEXCEPT;
LC_API int ECDSA_SIG_set0(ECDSA_SIG *sig, BIGNUM *r, BIGNUM *s) KLT_LC_NOEXCEPT;
// ECDSA-Sig-Value (SEQUENCE of two non-negative INTEGERs). ECDSA_SIG_parse reads one from cbs,
// ECDSA_SIG_from_bytes requires in to hold exactly one; both return a new signature the caller frees,
// or null with ECDSA_R_BAD_SIGNATURE. ECDSA_SIG_marshal appends sig to cbb; ECDSA_SIG_to_bytes returns
// it in a new buffer *out_bytes that the caller releases with OPENSSL_free. Both return 1, or 0 with
// ECDSA_R_ENCODE_ERROR.
LC_API ECDSA_SIG *ECDSA_SIG_parse(CBS *cbs) KLT_LC_NOEXCEPT;
LC_API ECDSA_SIG *ECDSA_SIG_from_bytes(const uint8_t *in, size_t in_len) KLT_LC_NOEXCEPT;
LC_API int ECDSA_SIG_marshal(CBB *cbb, const ECDSA_SIG *sig) KLT_LC_NOEXCEPT;
LC_API int ECDSA_SIG_to_bytes(uint8_t **out_bytes, size_t *out_len, const ECDSA_SIG *sig) KLT_LC_NOEXCEPT;

// Largest DER signature of the key's group; 0 without a group.
LC_API size_t ECDSA_size(const EC_KEY *key) KLT_LC_NOEXCEPT;
// Signs a digest (its leftmost bits up to the order's length are used) with a hedged nonce drawn from
// the random generator and the key. ECDSA_do_sign returns a new signature the caller frees, or null
// with an error (no private key, a group order below 160 bits...); ECDSA_sign writes the DER form to
// sig (ECDSA_size(key) bytes of room), sets *sig_len and returns 1, or 0. type is ignored. A key
// method with its own signing takes over both.
LC_API ECDSA_SIG *ECDSA_do_sign(const uint8_t *digest, size_t digest_len, const EC_KEY *key) KLT_LC_NOEXCEPT;
LC_API int ECDSA_sign(int type, const uint8_t *digest, size_t digest_len, uint8_t *sig, unsigned int *sig_len,
                      const EC_KEY *key) KLT_LC_NOEXCEPT;
// 1 when sig is a valid signature of digest under the key's public point, else 0 with an error
// (ECDSA_R_BAD_SIGNATURE for r or s out of range, ECDSA_R_MISMATCHED_SIGNATURE for a wrong one).
LC_API int ECDSA_do_verify(const uint8_t *digest, size_t digest_len, const ECDSA_SIG *sig,
                           const EC_KEY *key) KLT_LC_NOEXCEPT;
// As ECDSA_do_verify from the DER form; accepts only the canonical DER form of a signature. type is
// ignored.
LC_API int ECDSA_verify(int type, const uint8_t *digest, size_t digest_len, const uint8_t *sig,
                        size_t sig_len, const EC_KEY *key) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
