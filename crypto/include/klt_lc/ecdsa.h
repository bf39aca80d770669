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

LC_API ECDSA_SIG *ECDSA_SIG_new(void) KLT_LC_NOEXCEPT;
LC_API void ECDSA_SIG_free(ECDSA_SIG *sig) KLT_LC_NOEXCEPT;
LC_API const BIGNUM *ECDSA_SIG_get0_r(const ECDSA_SIG *sig) KLT_LC_NOEXCEPT;
LC_API const BIGNUM *ECDSA_SIG_get0_s(const ECDSA_SIG *sig) KLT_LC_NOEXCEPT;
LC_API int ECDSA_SIG_set0(ECDSA_SIG *sig, BIGNUM *r, BIGNUM *s) KLT_LC_NOEXCEPT;
LC_API ECDSA_SIG *ECDSA_SIG_parse(CBS *cbs) KLT_LC_NOEXCEPT;
LC_API ECDSA_SIG *ECDSA_SIG_from_bytes(const uint8_t *in, size_t in_len) KLT_LC_NOEXCEPT;
LC_API int ECDSA_SIG_marshal(CBB *cbb, const ECDSA_SIG *sig) KLT_LC_NOEXCEPT;
LC_API int ECDSA_SIG_to_bytes(uint8_t **out_bytes, size_t *out_len, const ECDSA_SIG *sig) KLT_LC_NOEXCEPT;

// Largest DER signature of the key's group; 0 without a group.
LC_API size_t ECDSA_size(const EC_KEY *key) KLT_LC_NOEXCEPT;
LC_API ECDSA_SIG *ECDSA_do_sign(const uint8_t *digest, size_t digest_len, const EC_KEY *key) KLT_LC_NOEXCEPT;
LC_API int ECDSA_sign(int type, const uint8_t *digest, size_t digest_len, uint8_t *sig, unsigned int *sig_len,
                      const EC_KEY *key) KLT_LC_NOEXCEPT;
LC_API int ECDSA_do_verify(const uint8_t *digest, size_t digest_len, const ECDSA_SIG *sig,
                           const EC_KEY *key) KLT_LC_NOEXCEPT;
// Accepts only the canonical DER form of a signature.
LC_API int ECDSA_verify(int type, const uint8_t *digest, size_t digest_len, const uint8_t *sig,
                        size_t sig_len, const EC_KEY *key) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
