// EC keys: a group, an optional public point and an optional private scalar; their checks,
// generation and the RFC 5915 / named-curve encodings.
#pragma once

#include <klt_lc/base.h>
#include <klt_lc/bytestring.h>
#include <klt_lc/ec.h>
#include <klt_lc/evp.h>

KLT_LC_EXTERN_C_BEGIN

// Encoding flags of a key (EC_KEY_marshal_private_key).
#define EC_PKEY_NO_PARAMETERS 0x001
#define EC_PKEY_NO_PUBKEY 0x002

#define ECDSA_FLAG_OPAQUE 1

typedef struct ecdsa_sig_st ECDSA_SIG;

typedef struct ec_key_method_st {
  int (*init)(EC_KEY *key);
  void (*finish)(EC_KEY *key);
  int (*sign)(int type, const uint8_t *digest, int digest_len, uint8_t *sig, unsigned int *sig_len,
              const BIGNUM *k_inv, const BIGNUM *r, EC_KEY *key);
  ECDSA_SIG *(*sign_sig)(const uint8_t *digest, int digest_len, const BIGNUM *k_inv, const BIGNUM *r,
                         EC_KEY *key);
  int flags;
} EC_KEY_METHOD;

LC_API EC_KEY *EC_KEY_new(void) KLT_LC_NOEXCEPT;
LC_API EC_KEY *EC_KEY_new_method(const ENGINE *engine) KLT_LC_NOEXCEPT;
LC_API void EC_KEY_free(EC_KEY *key) KLT_LC_NOEXCEPT;
LC_API int EC_KEY_up_ref(EC_KEY *key) KLT_LC_NOEXCEPT;
LC_API const EC_GROUP *EC_KEY_get0_group(const EC_KEY *key) KLT_LC_NOEXCEPT;
LC_API int EC_KEY_set_group(EC_KEY *key, const EC_GROUP *group) KLT_LC_NOEXCEPT;
LC_API const BIGNUM *EC_KEY_get0_private_key(const EC_KEY *key) KLT_LC_NOEXCEPT;
LC_API int EC_KEY_set_private_key(EC_KEY *key, const BIGNUM *priv) KLT_LC_NOEXCEPT;
LC_API const EC_POINT *EC_KEY_get0_public_key(const EC_KEY *key) KLT_LC_NOEXCEPT;
LC_API int EC_KEY_set_public_key(EC_KEY *key, const EC_POINT *pub) KLT_LC_NOEXCEPT;
LC_API unsigned EC_KEY_get_enc_flags(const EC_KEY *key) KLT_LC_NOEXCEPT;
LC_API int EC_KEY_is_opaque(const EC_KEY *key) KLT_LC_NOEXCEPT;
LC_API int EC_KEY_check_key(const EC_KEY *key) KLT_LC_NOEXCEPT;
LC_API int EC_KEY_check_fips(const EC_KEY *key) KLT_LC_NOEXCEPT;
LC_API int EC_KEY_generate_key(EC_KEY *key) KLT_LC_NOEXCEPT;
LC_API const EC_KEY_METHOD *EC_KEY_OpenSSL(void) KLT_LC_NOEXCEPT;

// ---- encodings -----------------------------------------------------------------------------------
LC_API EC_KEY *EC_KEY_parse_private_key(CBS *cbs, const EC_GROUP *group) KLT_LC_NOEXCEPT;
LC_API int EC_KEY_marshal_private_key(CBB *cbb, const EC_KEY *key, unsigned enc_flags) KLT_LC_NOEXCEPT;
LC_API EC_GROUP *EC_KEY_parse_curve_name(CBS *cbs) KLT_LC_NOEXCEPT;
LC_API int EC_KEY_marshal_curve_name(CBB *cbb, const EC_GROUP *group) KLT_LC_NOEXCEPT;
// *out_type: 0 none, 1 named curve, 2 explicit parameters of a built-in curve.
LC_API EC_GROUP *EC_KEY_parse_parameters_and_type(CBS *cbs, int *out_type) KLT_LC_NOEXCEPT;

// ---- key layer -----------------------------------------------------------------------------------
LC_API int EVP_PKEY_set1_EC_KEY(EVP_PKEY *pkey, EC_KEY *key) KLT_LC_NOEXCEPT;
LC_API EC_KEY *EVP_PKEY_get1_EC_KEY(const EVP_PKEY *pkey) KLT_LC_NOEXCEPT;
LC_API int EVP_PKEY_CTX_set_ec_paramgen_curve_nid(EVP_PKEY_CTX *ctx, int nid) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
