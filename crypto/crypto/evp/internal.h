// The key layer's records and the places where key types plug in.
//
// HOW A KEY TYPE PLUGS IN
//
// A key type contributes at most two static records, both declared below with fixed names:
//   - a key method (EVP_PKEY_ASN1_METHOD): decoding, encoding, raw bytes, size, parameters and the
//     release of the payload that EVP_PKEY.key holds;
//   - an operation method (EVP_PKEY_METHOD): what an EVP_PKEY_CTX does for the type (keygen, sign,
//     verify, derive, controls, KEM).
// The lists that hold them, their order and every check around the hooks live in this directory
// and never change when a type is added.
//
// A type defines the records listed for it below, with the same names, in a file of its own folder
// that includes this header (its extern declarations give the const records external linkage);
// `type`/`pkey_id`, `oid`, `oid_len` and `name` are what the lists are searched by.
//
//   type (NID)      key method (list position)   operation method (list, position)   also
//   RSA 6 (and 19)  rsa_asn1_meth        (1)     EVP_PKEY_rsa_pkey_meth()     (fips 1)
//   RSA-PSS 912     rsa_pss_asn1_meth    (2)     EVP_PKEY_rsa_pss_pkey_meth() (fips 2)
//   EC 408          ec_asn1_meth         (3)     EVP_PKEY_ec_pkey_meth()      (fips 3)
//   DSA 116         dsa_asn1_meth        (4)     dsa_pkey_meth                (const 3)
//   Ed25519 949     ed25519_asn1_meth    (5)     EVP_PKEY_ed25519_pkey_meth() (fips 6)
//   X25519 948      x25519_asn1_meth     (6)     x25519_pkey_meth             (const 1)
//   PQ DSA 993      pqdsa_asn1_meth      (7)     EVP_PKEY_pqdsa_pkey_meth()   (fips 8) PQDSA_find_asn1_by_nid
//   KEM 970         kem_asn1_meth        (8)     EVP_PKEY_kem_pkey_meth()     (fips 7) KEM_find_asn1_by_nid
//   HMAC 855        hmac_asn1_meth       (9)     EVP_PKEY_hmac_pkey_meth()    (fips 5)    built here
//   DH 28           dh_asn1_meth         (10)    dh_pkey_meth                 (const 2)
//   Ed25519ph 997   ed25519ph_asn1_meth  (11)    EVP_PKEY_ed25519ph_pkey_meth() (fips 9)
//   HKDF 969        none                         EVP_PKEY_hkdf_pkey_meth()    (fips 4)    built here
//
// Payload layouts the generic code reads: none, except that a PQ DSA payload (PQDSA_KEY) must
// start with the pointer to its parameter set, whose first field is the set's NID; digest signing
// reads it to send pure ML-DSA keys down the whole-message route.
//
// Left to the types' own code: EVP_PKEY_set1_EC_KEY (needs EC_KEY_up_ref), and
// evp_pkey_set_cb_translate / trans_cb (need BN_GENCB): trans_cb stores (event, n) in
// ctx->keygen_info and returns ctx->generate_callback(ctx).
//
// The "fips" operation methods are getters: each fills zero-initialised static storage once under
// CRYPTO_once and returns its address (define the getter, its storage and its init together; a
// slot the init does not write stays null). The "const" ones are constant records. Key methods are
// constant records.
//
// Names used in other descriptions of these records: EVP_PKEY.key is sometimes called `pkey` and
// EVP_PKEY.key_method `ameth`; EVP_PKEY_CTX.method `pmeth`, .key `pkey`, .peer_key `peerkey`; the
// key method's `type` is `pkey_id`, `name` is `pem_str`, and its hooks `opaque`, `size`, `bits`,
// `missing_parameters`, `copy_parameters`, `cmp_parameters`, `free` are `pkey_opaque`,
// `pkey_size`, `pkey_bits`, `param_missing`, `param_copy`, `param_cmp`, `pkey_free`.
//
// Write the records with designated initializers ({.type = ..., .pub_decode = ...}): every hook
// defaults to null, so a record names only the hooks it has.
//
// Digest signing over a digest (`sign` / `verify` hooks) finishes on a copy of the digest
// context, which duplicates the key context: such a method needs `copy`. Methods with only
// `sign_message` / `verify_message` get the whole message in one call and need no digest.
//
// Rules for hooks: return 1 for success and 0 for failure (ctrl hooks may return other values, see
// EVP_PKEY_CTX_ctrl), push their own error records, never throw, and release the payload only in
// `free`. A decoder gets a fresh key already bound to its method (type set, key null) and stores
// its payload in key->key. Errors of this layer use ERR_LIB_EVP and the EVP_R_* reasons of
// <klt_lc/evp.h>.
#pragma once

#include <klt_lc/bytestring.h>
#include <klt_lc/evp.h>
#include <klt_lc/hmac.h>

#include "../internal.h"

KLT_LC_EXTERN_C_BEGIN

// ---- keys ---------------------------------------------------------------------------------------

struct evp_pkey_st {
  CRYPTO_refcount_t references;  // 1 at creation; only the atomic operations change it
  int type;                      // NID of the key type, 0 while unset
  void *key;                     // owned payload, released only through key_method->free
  const EVP_PKEY_ASN1_METHOD *key_method;
};

#define EVP_PKEY_ASN1_OID_MAX 11

struct evp_pkey_asn1_method_st {
  int type;
  uint8_t oid[EVP_PKEY_ASN1_OID_MAX];  // DER contents of the algorithm OID (no tag, no length)
  uint8_t oid_len;                     // 0: the type has no OID
  const char *name;                    // for lookup by name, ignoring case
  const char *info = nullptr;          // informational only

  // key: a fresh key bound to this method. oid: the OID contents; params: the rest of the
  // AlgorithmIdentifier after the OID; key_bits: the BIT STRING after its unused-bits byte.
  int (*pub_decode)(EVP_PKEY *key, CBS *oid, CBS *params, CBS *key_bits) = nullptr;
  // Writes a whole SubjectPublicKeyInfo.
  int (*pub_encode)(CBB *out, const EVP_PKEY *key) = nullptr;
  // 1 when equal, 0 when not, negative on error.
  int (*pub_cmp)(const EVP_PKEY *a, const EVP_PKEY *b) = nullptr;
  // priv: the privateKey OCTET STRING contents; pub: the [1] public key contents (version 2 only)
  // or null.
  int (*priv_decode)(EVP_PKEY *key, CBS *oid, CBS *params, CBS *priv, CBS *pub) = nullptr;
  // Write a whole PrivateKeyInfo (version 1) or OneAsymmetricKey with the public key (version 2).
  int (*priv_encode)(CBB *out, const EVP_PKEY *key) = nullptr;
  int (*priv_encode_v2)(CBB *out, const EVP_PKEY *key) = nullptr;
  int (*set_priv_raw)(EVP_PKEY *key, const uint8_t *priv, size_t priv_len, const uint8_t *pub,
                      size_t pub_len) = nullptr;
  int (*set_pub_raw)(EVP_PKEY *key, const uint8_t *in, size_t len) = nullptr;
  // A null out reports the length in *out_len; otherwise *out_len is the room and receives the
  // length written.
  int (*get_priv_raw)(const EVP_PKEY *key, uint8_t *out, size_t *out_len) = nullptr;
  int (*get_pub_raw)(const EVP_PKEY *key, uint8_t *out, size_t *out_len) = nullptr;
  int (*opaque)(const EVP_PKEY *key) = nullptr;
  int (*size)(const EVP_PKEY *key) = nullptr;  // largest signature or output, in bytes
  int (*bits)(const EVP_PKEY *key) = nullptr;
  int (*missing_parameters)(const EVP_PKEY *key) = nullptr;
  int (*copy_parameters)(EVP_PKEY *to, const EVP_PKEY *from) = nullptr;
  int (*cmp_parameters)(const EVP_PKEY *a, const EVP_PKEY *b) = nullptr;  // 1 equal, 0 different
  void (*free)(EVP_PKEY *key) = nullptr;
};

// The eleven key methods in list order (see the table above).
#define ASN1_EVP_PKEY_METHODS 11
extern const EVP_PKEY_ASN1_METHOD rsa_asn1_meth;
extern const EVP_PKEY_ASN1_METHOD rsa_pss_asn1_meth;
extern const EVP_PKEY_ASN1_METHOD ec_asn1_meth;
extern const EVP_PKEY_ASN1_METHOD dsa_asn1_meth;
extern const EVP_PKEY_ASN1_METHOD ed25519_asn1_meth;
extern const EVP_PKEY_ASN1_METHOD x25519_asn1_meth;
extern const EVP_PKEY_ASN1_METHOD pqdsa_asn1_meth;
extern const EVP_PKEY_ASN1_METHOD kem_asn1_meth;
extern const EVP_PKEY_ASN1_METHOD hmac_asn1_meth;
extern const EVP_PKEY_ASN1_METHOD dh_asn1_meth;
extern const EVP_PKEY_ASN1_METHOD ed25519ph_asn1_meth;

// The list itself; *out_count receives 11.
LC_API const EVP_PKEY_ASN1_METHOD *const *KLTLC_non_fips_pkey_evp_asn1_methods(size_t *out_count)
    KLT_LC_NOEXCEPT;

// Lookups by parameter-set NID (ML-DSA-44/65/87, ML-KEM-512/768/1024); null when not known.
LC_API const EVP_PKEY_ASN1_METHOD *PQDSA_find_asn1_by_nid(int nid) KLT_LC_NOEXCEPT;
LC_API const EVP_PKEY_ASN1_METHOD *KEM_find_asn1_by_nid(int nid) KLT_LC_NOEXCEPT;

// Releases the payload through the current method, then installs method and its type.
LC_API void evp_pkey_set_method(EVP_PKEY *pkey, const EVP_PKEY_ASN1_METHOD *method) KLT_LC_NOEXCEPT;
// Releases any payload, then binds the key method found by name (when given) or by type. A null
// pkey only checks that the type exists. Unknown: reason 128, "algorithm %d".
LC_API int pkey_set_type(EVP_PKEY *pkey, int type, const char *name, int name_len) KLT_LC_NOEXCEPT;

// ---- HMAC keys ----------------------------------------------------------------------------------

struct hmac_key_st {
  uint8_t *key;  // OPENSSL_malloc'd, or null when empty
  uint64_t key_len;
};

LC_API int hmac_set_key(EVP_PKEY *pkey, const uint8_t *priv, size_t priv_len, const uint8_t *pub,
                        size_t pub_len) KLT_LC_NOEXCEPT;
LC_API int hmac_get_key(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len) KLT_LC_NOEXCEPT;
LC_API int hmac_size(const EVP_PKEY *pkey) KLT_LC_NOEXCEPT;
LC_API void hmac_key_free(EVP_PKEY *pkey) KLT_LC_NOEXCEPT;

// ---- operation methods and contexts -------------------------------------------------------------

struct evp_pkey_method_st {
  int pkey_id;
  int (*init)(EVP_PKEY_CTX *ctx) = nullptr;  // creates ctx->data; <= 0 fails context creation
  int (*copy)(EVP_PKEY_CTX *dst, EVP_PKEY_CTX *src) = nullptr;  // dst is zeroed apart from the generic fields
  void (*cleanup)(EVP_PKEY_CTX *ctx) = nullptr;                 // releases ctx->data
  int (*keygen)(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey) = nullptr;
  int (*sign_init)(EVP_PKEY_CTX *ctx) = nullptr;
  // Signs a digest. A null sig asks for the largest length in *sig_len.
  int (*sign)(EVP_PKEY_CTX *ctx, uint8_t *sig, size_t *sig_len, const uint8_t *tbs, size_t tbs_len) = nullptr;
  int (*sign_message)(EVP_PKEY_CTX *ctx, uint8_t *sig, size_t *sig_len, const uint8_t *tbs,
                      size_t tbs_len) = nullptr;
  int (*verify_init)(EVP_PKEY_CTX *ctx) = nullptr;
  int (*verify)(EVP_PKEY_CTX *ctx, const uint8_t *sig, size_t sig_len, const uint8_t *tbs,
                size_t tbs_len) = nullptr;
  int (*verify_message)(EVP_PKEY_CTX *ctx, const uint8_t *sig, size_t sig_len, const uint8_t *tbs,
                        size_t tbs_len) = nullptr;
  int (*verify_recover)(EVP_PKEY_CTX *ctx, uint8_t *out, size_t *out_len, const uint8_t *sig,
                        size_t sig_len) = nullptr;
  int (*encrypt)(EVP_PKEY_CTX *ctx, uint8_t *out, size_t *out_len, const uint8_t *in,
                 size_t in_len) = nullptr;
  int (*decrypt)(EVP_PKEY_CTX *ctx, uint8_t *out, size_t *out_len, const uint8_t *in,
                 size_t in_len) = nullptr;
  int (*derive)(EVP_PKEY_CTX *ctx, uint8_t *key, size_t *key_len) = nullptr;
  int (*paramgen)(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey) = nullptr;
  int (*ctrl)(EVP_PKEY_CTX *ctx, int type, int p1, void *p2) = nullptr;
  int (*ctrl_str)(EVP_PKEY_CTX *ctx, const char *type, const char *value) = nullptr;
  int (*keygen_deterministic)(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey, const uint8_t *seed,
                              size_t *seed_len) = nullptr;
  int (*encapsulate_deterministic)(EVP_PKEY_CTX *ctx, uint8_t *ciphertext, size_t *ciphertext_len,
                                   uint8_t *shared_secret, size_t *shared_secret_len, const uint8_t *seed,
                                   size_t *seed_len) = nullptr;
  int (*encapsulate)(EVP_PKEY_CTX *ctx, uint8_t *ciphertext, size_t *ciphertext_len, uint8_t *shared_secret,
                     size_t *shared_secret_len) = nullptr;
  int (*decapsulate)(EVP_PKEY_CTX *ctx, uint8_t *shared_secret, size_t *shared_secret_len,
                     const uint8_t *ciphertext, size_t ciphertext_len) = nullptr;
};

struct evp_pkey_ctx_st {
  const EVP_PKEY_METHOD *method;
  ENGINE *engine;      // stored and copied, never used
  EVP_PKEY *key;       // one reference held, or null
  EVP_PKEY *peer_key;  // one reference held, or null
  int operation;       // EVP_PKEY_OP_*, 0 for none
  void *data;          // the method's state, made by init, released by cleanup
  void *app_data;
  int (*generate_callback)(EVP_PKEY_CTX *ctx);  // optional key-generation progress
  int keygen_info[2];                           // last progress event and its count
};

// The nine once-built operation methods, in list order (see the table above).
#define FIPS_EVP_PKEY_METHODS 9
LC_API const EVP_PKEY_METHOD *EVP_PKEY_rsa_pkey_meth(void) KLT_LC_NOEXCEPT;
LC_API const EVP_PKEY_METHOD *EVP_PKEY_rsa_pss_pkey_meth(void) KLT_LC_NOEXCEPT;
LC_API const EVP_PKEY_METHOD *EVP_PKEY_ec_pkey_meth(void) KLT_LC_NOEXCEPT;
LC_API const EVP_PKEY_METHOD *EVP_PKEY_hkdf_pkey_meth(void) KLT_LC_NOEXCEPT;
LC_API const EVP_PKEY_METHOD *EVP_PKEY_hmac_pkey_meth(void) KLT_LC_NOEXCEPT;
LC_API const EVP_PKEY_METHOD *EVP_PKEY_ed25519_pkey_meth(void) KLT_LC_NOEXCEPT;
LC_API const EVP_PKEY_METHOD *EVP_PKEY_kem_pkey_meth(void) KLT_LC_NOEXCEPT;
LC_API const EVP_PKEY_METHOD *EVP_PKEY_pqdsa_pkey_meth(void) KLT_LC_NOEXCEPT;
LC_API const EVP_PKEY_METHOD *EVP_PKEY_ed25519ph_pkey_meth(void) KLT_LC_NOEXCEPT;

// The three constant operation methods, in list order.
#define NON_FIPS_EVP_PKEY_METHODS 3
extern const EVP_PKEY_METHOD x25519_pkey_meth;
extern const EVP_PKEY_METHOD dh_pkey_meth;
extern const EVP_PKEY_METHOD dsa_pkey_meth;

// The lists; *out_count receives 9 and 3.
LC_API const EVP_PKEY_METHOD *const *KLTLC_fips_evp_pkey_methods(size_t *out_count) KLT_LC_NOEXCEPT;
LC_API const EVP_PKEY_METHOD *const *KLTLC_non_fips_pkey_evp_methods(size_t *out_count) KLT_LC_NOEXCEPT;

// State of an HKDF context (ctx->data).
typedef struct {
  int mode;
  const EVP_MD *md;
  uint8_t *key;
  size_t key_len;
  uint8_t *salt;
  size_t salt_len;
  CBB info;
} HKDF_PKEY_CTX;

// State of an HMAC context (ctx->data).
typedef struct {
  const EVP_MD *md;
  HMAC_CTX ctx;
  uint8_t *key;  // pending key for keygen
  size_t key_len;
} HMAC_PKEY_CTX;

// The digest layer's HMAC mode: keys the HMAC_CTX held by md_ctx->pctx (EVP_DigestInit_ex) and
// feeds it (the update entry).
LC_API int evp_md_ctx_hmac_init(EVP_MD_CTX *md_ctx) KLT_LC_NOEXCEPT;
LC_API int hmac_update(EVP_MD_CTX *md_ctx, const void *data, size_t len) KLT_LC_NOEXCEPT;

// Free and duplicate for a digest context's key-operation context.
LC_API const struct evp_md_pctx_ops *EVP_MD_pctx_ops(void) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
