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

// EC_KEY_new returns an empty key with one reference and the default method (null when memory runs
// out); EC_KEY_new_method takes the engine's key method when it has one. EC_KEY_free drops a
// reference and, at zero, runs the method's finish and frees the point and the private scalar
// (wiped); null is ignored. EC_KEY_up_ref adds a reference and returns 1.
LC_API EC_KEY *EC_KEY_new(void) KLT_LC_NOEXCEPT;
LC_API EC_KEY *EC_KEY_new_method(const ENGINE *engine) KLT_LC_NOEXCEPT;
LC_API void EC_KEY_free(EC_KEY *key) KLT_LC_NOEXCEPT;
LC_API int EC_KEY_up_ref(EC_KEY *key) KLT_LC_NOEXCEPT;
// The key's group (borrowed), null until EC_KEY_set_group. The group is set once: setting it again
// returns 1 for the same curve and 0 with EC_R_GROUP_MISMATCH for another.
LC_API const EC_GROUP *EC_KEY_get0_group(const EC_KEY *key) KLT_LC_NOEXCEPT;
LC_API int EC_KEY_set_group(EC_KEY *key, const EC_GROUP *group) KLT_LC_NOEXCEPT;
// The private scalar as a borrowed number of the order's width, null when absent. The setter copies
// priv, which must lie in [1, n): otherwise 0 with EC_R_INVALID_PRIVATE_KEY and the key unchanged
// (EC_R_MISSING_PARAMETERS without a group).
LC_API const BIGNUM *EC_KEY_get0_private_key(const EC_KEY *key) KLT_LC_NOEXCEPT;
LC_API int EC_KEY_set_private_key(EC_KEY *key, const BIGNUM *priv) KLT_LC_NOEXCEPT;
// The public point (borrowed), null when absent. The setter copies pub, which must be on the key's
// curve (EC_R_GROUP_MISMATCH otherwise); a null pub removes the public key and returns 0.
LC_API const EC_POINT *EC_KEY_get0_public_key(const EC_KEY *key) KLT_LC_NOEXCEPT;
LC_API int EC_KEY_set_public_key(EC_KEY *key, const EC_POINT *pub) KLT_LC_NOEXCEPT;
// The EC_PKEY_* flags the private-key encoder uses by default.
LC_API unsigned EC_KEY_get_enc_flags(const EC_KEY *key) KLT_LC_NOEXCEPT;
// 1 when the key's method marks it opaque (its private operations happen elsewhere).
LC_API int EC_KEY_is_opaque(const EC_KEY *key) KLT_LC_NOEXCEPT;
// EC_KEY_check_key: the public point is set, not at infinity and on the curve, and matches the private
// scalar when there is one. EC_KEY_check_fips adds the range check of the affine coordinates and
// refuses opaque keys. Both return 1, or 0 with the EC_R_* reason of the first failed check.
LC_API int EC_KEY_check_key(const EC_KEY *key) KLT_LC_NOEXCEPT;
LC_API int EC_KEY_check_fips(const EC_KEY *key) KLT_LC_NOEXCEPT;
// Replaces the key pair with a new random scalar and its public point. Needs a group whose order has
// at least 160 bits; returns 1, or 0 with an error and the key unchanged.
LC_API int EC_KEY_generate_key(EC_KEY *key) KLT_LC_NOEXCEPT;
// The default key method: every slot empty, flags 0.
LC_API const EC_KEY_METHOD *EC_KEY_OpenSSL(void) KLT_LC_NOEXCEPT;

// ---- encodings -----------------------------------------------------------------------------------
// ECPrivateKey (RFC 5915). EC_KEY_parse_private_key reads one from cbs; group (may be null) is the
// curve known from outside, which the parameters inside must match. Returns a new key the caller
// frees, which passed EC_KEY_check_key (its public point computed when the encoding has none), or null
// with an error. EC_KEY_marshal_private_key appends key with the parts enc_flags does not leave out;
// 1, or 0 with an error.
LC_API EC_KEY *EC_KEY_parse_private_key(CBS *cbs, const EC_GROUP *group) KLT_LC_NOEXCEPT;
LC_API int EC_KEY_marshal_private_key(CBB *cbb, const EC_KEY *key, unsigned enc_flags) KLT_LC_NOEXCEPT;
// A named curve as an object identifier: the parser returns one of the built-in groups (static, need
// not be freed) or null with EC_R_UNKNOWN_GROUP / EC_R_DECODE_ERROR; the writer appends the OID of
// group, 1 or 0 with an error.
LC_API EC_GROUP *EC_KEY_parse_curve_name(CBS *cbs) KLT_LC_NOEXCEPT;
LC_API int EC_KEY_marshal_curve_name(CBB *cbb, const EC_GROUP *group) KLT_LC_NOEXCEPT;
// ECParameters as a named curve or as explicit parameters equal to a built-in curve's.
// *out_type: 0 none, 1 named curve, 2 explicit parameters of a built-in curve.
LC_API EC_GROUP *EC_KEY_parse_parameters_and_type(CBS *cbs, int *out_type) KLT_LC_NOEXCEPT;

// ---- key layer -----------------------------------------------------------------------------------
// EVP_PKEY_set1_EC_KEY makes pkey an EC key holding a new reference to key (1, or 0 and no reference
// taken). EVP_PKEY_get1_EC_KEY returns a new reference the caller frees, or null (with an error) when
// pkey is no EC key. EVP_PKEY_CTX_set_ec_paramgen_curve_nid picks the curve of a key-generation
// context: 1, or 0 / -2 as EVP_PKEY_CTX_ctrl reports.
LC_API int EVP_PKEY_set1_EC_KEY(EVP_PKEY *pkey, EC_KEY *key) KLT_LC_NOEXCEPT;
LC_API EC_KEY *EVP_PKEY_get1_EC_KEY(const EVP_PKEY *pkey) KLT_LC_NOEXCEPT;
LC_API int EVP_PKEY_CTX_set_ec_paramgen_curve_nid(EVP_PKEY_CTX *ctx, int nid) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
