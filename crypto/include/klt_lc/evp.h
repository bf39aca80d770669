// The generic public-key layer: reference-counted keys, their DER parsers, per-operation contexts
// and digest-then-sign. Every key type plugs in through the method records of
// crypto/evp/internal.h; this header is what callers see.
#pragma once

#include <klt_lc/base.h>
#include <klt_lc/digest.h>

KLT_LC_EXTERN_C_BEGIN

typedef struct evp_pkey_asn1_method_st EVP_PKEY_ASN1_METHOD;
typedef struct evp_pkey_method_st EVP_PKEY_METHOD;
typedef struct hmac_key_st HMAC_KEY;
typedef struct rsa_st RSA;
typedef struct dsa_st DSA;
typedef struct dh_st DH;
typedef struct ec_key_st EC_KEY;

// Key types (object numbers).
#define EVP_PKEY_NONE 0
#define EVP_PKEY_RSA 6
#define EVP_PKEY_DH 28
#define EVP_PKEY_DSA 116
#define EVP_PKEY_EC 408
#define EVP_PKEY_HMAC 855
#define EVP_PKEY_RSA_PSS 912
#define EVP_PKEY_X25519 948
#define EVP_PKEY_ED25519 949
#define EVP_PKEY_HKDF 969
#define EVP_PKEY_KEM 970
#define EVP_PKEY_PQDSA 993
#define EVP_PKEY_ED25519PH 997

// Operation codes held in a context's operation field.
#define EVP_PKEY_OP_UNDEFINED 0
#define EVP_PKEY_OP_KEYGEN (1 << 2)
#define EVP_PKEY_OP_SIGN (1 << 3)
#define EVP_PKEY_OP_VERIFY (1 << 4)
#define EVP_PKEY_OP_VERIFYRECOVER (1 << 5)
#define EVP_PKEY_OP_ENCRYPT (1 << 6)
#define EVP_PKEY_OP_DECRYPT (1 << 7)
#define EVP_PKEY_OP_DERIVE (1 << 8)
#define EVP_PKEY_OP_PARAMGEN (1 << 9)
#define EVP_PKEY_OP_TYPE_SIG (EVP_PKEY_OP_SIGN | EVP_PKEY_OP_VERIFY | EVP_PKEY_OP_VERIFYRECOVER)
#define EVP_PKEY_OP_TYPE_CRYPT (EVP_PKEY_OP_ENCRYPT | EVP_PKEY_OP_DECRYPT)
#define EVP_PKEY_OP_TYPE_GEN (EVP_PKEY_OP_KEYGEN | EVP_PKEY_OP_PARAMGEN)

// Control commands (EVP_PKEY_CTX_ctrl). Type-specific commands start at 0x1000.
#define EVP_PKEY_CTRL_MD 1
#define EVP_PKEY_CTRL_PEER_KEY 3
#define EVP_PKEY_ALG_CTRL 0x1000
#define EVP_PKEY_CTRL_EC_PARAMGEN_CURVE_NID (EVP_PKEY_ALG_CTRL + 13)
#define EVP_PKEY_CTRL_HKDF_MODE (EVP_PKEY_ALG_CTRL + 14)
#define EVP_PKEY_CTRL_HKDF_MD (EVP_PKEY_ALG_CTRL + 15)
#define EVP_PKEY_CTRL_HKDF_KEY (EVP_PKEY_ALG_CTRL + 16)
#define EVP_PKEY_CTRL_HKDF_SALT (EVP_PKEY_ALG_CTRL + 17)
#define EVP_PKEY_CTRL_HKDF_INFO (EVP_PKEY_ALG_CTRL + 18)
#define EVP_PKEY_CTRL_HMAC_KEY (EVP_PKEY_ALG_CTRL + 22)

// HKDF modes (EVP_PKEY_CTRL_HKDF_MODE).
#define EVP_PKEY_HKDF_MODE_EXTRACT_AND_EXPAND 0
#define EVP_PKEY_HKDF_MODE_EXTRACT_ONLY 1
#define EVP_PKEY_HKDF_MODE_EXPAND_ONLY 2

// Longest text or key a string control accepts.
#define EVP_PKEY_CTRL_STR_MAX_LEN 32767

// Reasons of the key layer (ERR_LIB_EVP).
#define ERR_R_EVP_LIB 6
#define EVP_R_BUFFER_TOO_SMALL 100
#define EVP_R_COMMAND_NOT_SUPPORTED 101
#define EVP_R_DECODE_ERROR 102
#define EVP_R_DIFFERENT_KEY_TYPES 103
#define EVP_R_DIFFERENT_PARAMETERS 104
#define EVP_R_EXPECTING_AN_EC_KEY 106
#define EVP_R_EXPECTING_AN_RSA_KEY 107
#define EVP_R_INVALID_DIGEST_TYPE 111
#define EVP_R_INVALID_OPERATION 114
#define EVP_R_MISSING_PARAMETERS 118
#define EVP_R_NO_DEFAULT_DIGEST 119
#define EVP_R_NO_KEY_SET 120
#define EVP_R_NO_OPERATION_SET 123
#define EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE 125
#define EVP_R_OPERATION_NOT_INITIALIZED 126
#define EVP_R_UNSUPPORTED_ALGORITHM 128

// ---- keys ---------------------------------------------------------------------------------------

// EVP_PKEY_new returns an empty key of no type with one reference (null when memory runs out);
// EVP_PKEY_free drops a reference and, at zero, frees the payload through its key method; null is
// ignored. EVP_PKEY_up_ref adds a reference and returns 1. EVP_PKEY_id is the key type (EVP_PKEY_*,
// EVP_PKEY_NONE while empty); EVP_PKEY_bits the key's size in bits, 0 when its type has none.
LC_API EVP_PKEY *EVP_PKEY_new(void) KLT_LC_NOEXCEPT;
LC_API void EVP_PKEY_free(EVP_PKEY *pkey) KLT_LC_NOEXCEPT;
LC_API int EVP_PKEY_up_ref(EVP_PKEY *pkey) KLT_LC_NOEXCEPT;
LC_API int EVP_PKEY_id(const EVP_PKEY *pkey) KLT_LC_NOEXCEPT;
LC_API int EVP_PKEY_bits(const EVP_PKEY *pkey) KLT_LC_NOEXCEPT;

// Ownership of the payload passes to the key; 1 only for a non-null payload.
LC_API int EVP_PKEY_assign(EVP_PKEY *pkey, int type, void *key) KLT_LC_NOEXCEPT;
LC_API int EVP_PKEY_assign_RSA(EVP_PKEY *pkey, RSA *key) KLT_LC_NOEXCEPT;
LC_API int EVP_PKEY_assign_DSA(EVP_PKEY *pkey, DSA *key) KLT_LC_NOEXCEPT;
LC_API int EVP_PKEY_assign_DH(EVP_PKEY *pkey, DH *key) KLT_LC_NOEXCEPT;
LC_API int EVP_PKEY_assign_EC_KEY(EVP_PKEY *pkey, EC_KEY *key) KLT_LC_NOEXCEPT;
// Borrowed payloads.
LC_API RSA *EVP_PKEY_get0_RSA(const EVP_PKEY *pkey) KLT_LC_NOEXCEPT;
LC_API EC_KEY *EVP_PKEY_get0_EC_KEY(const EVP_PKEY *pkey) KLT_LC_NOEXCEPT;

// Types 948, 949 and 997 only.
LC_API EVP_PKEY *EVP_PKEY_new_raw_public_key(int type, ENGINE *engine, const uint8_t *in,
                                             size_t len) KLT_LC_NOEXCEPT;
LC_API int EVP_PKEY_get_raw_public_key(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len) KLT_LC_NOEXCEPT;
LC_API int EVP_PKEY_copy_parameters(EVP_PKEY *to, const EVP_PKEY *from) KLT_LC_NOEXCEPT;

// First key method whose name equals name[0..len) (or up to a NUL) ignoring case.
LC_API const EVP_PKEY_ASN1_METHOD *EVP_PKEY_asn1_find_str(ENGINE **engine_out, const char *name,
                                                          int len) KLT_LC_NOEXCEPT;

// An empty HMAC key payload (zero-filled), released with OPENSSL_free; null when memory runs out.
LC_API HMAC_KEY *HMAC_KEY_new(void) KLT_LC_NOEXCEPT;

// ---- parsing ------------------------------------------------------------------------------------

// SubjectPublicKeyInfo (RFC 5280). Bytes after the structure stay in the reader.
LC_API EVP_PKEY *EVP_parse_public_key(CBS *cbs) KLT_LC_NOEXCEPT;
// PrivateKeyInfo / OneAsymmetricKey (RFC 5208, RFC 5958). Bytes after it stay in the reader.
LC_API EVP_PKEY *EVP_parse_private_key(CBS *cbs) KLT_LC_NOEXCEPT;

// ---- key-operation contexts ---------------------------------------------------------------------

// EVP_PKEY_CTX_new returns a context for operations with pkey, holding a new reference to it;
// EVP_PKEY_CTX_new_id one for key type id without a key (key generation). Both return null, with
// EVP_R_UNSUPPORTED_ALGORITHM for a type without operations. EVP_PKEY_CTX_free releases a context and
// its key references (null ignored). EVP_PKEY_CTX_dup returns a copy the caller frees, or null when
// the type cannot copy its contexts or memory runs out.
LC_API EVP_PKEY_CTX *EVP_PKEY_CTX_new(EVP_PKEY *pkey, ENGINE *engine) KLT_LC_NOEXCEPT;
LC_API EVP_PKEY_CTX *EVP_PKEY_CTX_new_id(int id, ENGINE *engine) KLT_LC_NOEXCEPT;
LC_API void EVP_PKEY_CTX_free(EVP_PKEY_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API EVP_PKEY_CTX *EVP_PKEY_CTX_dup(EVP_PKEY_CTX *ctx) KLT_LC_NOEXCEPT;
// keytype -1 accepts any type; optype is a mask of operation codes.
LC_API int EVP_PKEY_CTX_ctrl(EVP_PKEY_CTX *ctx, int keytype, int optype, int cmd, int p1,
                             void *p2) KLT_LC_NOEXCEPT;
LC_API int EVP_PKEY_CTX_set_signature_md(EVP_PKEY_CTX *ctx, const EVP_MD *md) KLT_LC_NOEXCEPT;
LC_API int EVP_PKEY_CTX_md(EVP_PKEY_CTX *ctx, int optype, int cmd, const char *md_name) KLT_LC_NOEXCEPT;
LC_API int EVP_PKEY_CTX_add1_hkdf_info(EVP_PKEY_CTX *ctx, const uint8_t *info,
                                       size_t info_len) KLT_LC_NOEXCEPT;

// Operations: an _init sets the context up for one operation (1, or 0 with
// EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE), and the operation itself fails with
// EVP_R_OPERATION_NOT_INITIALIZED on a context set up for another. EVP_PKEY_keygen stores a new key in
// *out_pkey (allocating it when null; the caller frees it) and frees it again on failure.
// EVP_PKEY_verify returns 1 only for a valid signature of digest. EVP_PKEY_derive_set_peer installs
// peer (a new reference) after the type's checks, 1 or 0 with an error (EVP_R_DIFFERENT_KEY_TYPES...).
LC_API int EVP_PKEY_keygen_init(EVP_PKEY_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API int EVP_PKEY_keygen(EVP_PKEY_CTX *ctx, EVP_PKEY **out_pkey) KLT_LC_NOEXCEPT;
LC_API int EVP_PKEY_verify_init(EVP_PKEY_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API int EVP_PKEY_verify(EVP_PKEY_CTX *ctx, const uint8_t *sig, size_t sig_len, const uint8_t *digest,
                           size_t digest_len) KLT_LC_NOEXCEPT;
LC_API int EVP_PKEY_derive_init(EVP_PKEY_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API int EVP_PKEY_derive_set_peer(EVP_PKEY_CTX *ctx, EVP_PKEY *peer) KLT_LC_NOEXCEPT;
// The shared secret into key (*out_key_len: its room in, the length out); a null key asks for the
// length. 1, or 0 with an error.
LC_API int EVP_PKEY_derive(EVP_PKEY_CTX *ctx, uint8_t *key, size_t *out_key_len) KLT_LC_NOEXCEPT;
LC_API int EVP_PKEY_encapsulate(EVP_PKEY_CTX *ctx, uint8_t *ciphertext, size_t *ciphertext_len,
                                uint8_t *shared_secret, size_t *shared_secret_len) KLT_LC_NOEXCEPT;
LC_API int EVP_PKEY_decapsulate(EVP_PKEY_CTX *ctx, uint8_t *shared_secret, size_t *shared_secret_len,
                                const uint8_t *ciphertext, size_t ciphertext_len) KLT_LC_NOEXCEPT;

// ---- digest signing -----------------------------------------------------------------------------
// Init, then EVP_DigestUpdate calls and a Final, or one EVP_DigestSign / EVP_DigestVerify call.

// out_pctx (may be null) receives the borrowed key-operation context.
LC_API int EVP_DigestSignInit(EVP_MD_CTX *ctx, EVP_PKEY_CTX **out_pctx, const EVP_MD *type, ENGINE *engine,
                              EVP_PKEY *pkey) KLT_LC_NOEXCEPT;
// A null out_sig asks for the maximum length. The context may go on absorbing afterwards.
LC_API int EVP_DigestSignFinal(EVP_MD_CTX *ctx, uint8_t *out_sig, size_t *out_sig_len) KLT_LC_NOEXCEPT;
LC_API int EVP_DigestSign(EVP_MD_CTX *ctx, uint8_t *out_sig, size_t *out_sig_len, const uint8_t *data,
                          size_t data_len) KLT_LC_NOEXCEPT;
LC_API int EVP_DigestVerifyInit(EVP_MD_CTX *ctx, EVP_PKEY_CTX **out_pctx, const EVP_MD *type, ENGINE *engine,
                                EVP_PKEY *pkey) KLT_LC_NOEXCEPT;
// 1 only for a valid signature.
LC_API int EVP_DigestVerifyFinal(EVP_MD_CTX *ctx, const uint8_t *sig, size_t sig_len) KLT_LC_NOEXCEPT;
LC_API int EVP_DigestVerify(EVP_MD_CTX *ctx, const uint8_t *sig, size_t sig_len, const uint8_t *data,
                            size_t len) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
