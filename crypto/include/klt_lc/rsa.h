// RSA keys: the key record, key checks, private-key operation, padding schemes, signing,
// verification, encryption, key generation and DER encodings.
#pragma once

#include <klt_lc/base.h>
#include <klt_lc/bn.h>
#include <klt_lc/stack.h>
#include <klt_lc/thread.h>

// Gathers all that a caller needs to hold an RSA key and use it. Keys come from RSA_new, the
// generator or the DER parsers, and are shared by reference count. The signing and encryption
// calls join two steps: a padding function shapes a block as long as the modulus, and the key's
// numbers or its method table transform it. The verifying and decrypting calls run those steps in
// reverse. The PSS records and control commands carry the same padding choices through encodings
// and EVP contexts.
KLT_LC_EXTERN_C_BEGIN

#ifndef ERR_LIB_RSA
#define ERR_LIB_RSA 4
#endif

// Reasons of library 4.
#define RSA_R_BN_LIB 3
#define RSA_R_INTERNAL_ERROR 68
#define RSA_R_OVERFLOW 69
#define RSA_R_BAD_ENCODING 100
#define RSA_R_BAD_E_VALUE 101
#define RSA_R_BAD_PAD_BYTE 102
#define RSA_R_DECODE_ERROR 102
#define RSA_R_BAD_PAD_BYTE_COUNT 103
#define RSA_R_BAD_RSA_PARAMETERS 104
#define RSA_R_BAD_SIGNATURE 105
#define RSA_R_BAD_VERSION 106
#define RSA_R_BLOCK_TYPE_IS_NOT_01 107
#define RSA_R_CRT_VALUES_INCORRECT 111
#define RSA_R_DATA_LEN_NOT_EQUAL_TO_MOD_LEN 112
#define RSA_R_DATA_TOO_LARGE 113
#define RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE 114
#define RSA_R_DATA_TOO_LARGE_FOR_MODULUS 115
#define RSA_R_DATA_TOO_SMALL 116
#define RSA_R_DIGEST_TOO_BIG_FOR_RSA_KEY 118
#define RSA_R_D_E_NOT_CONGRUENT_TO_1 119
#define RSA_R_EMPTY_PUBLIC_KEY 120
#define RSA_R_ENCODE_ERROR 121
#define RSA_R_FIRST_OCTET_INVALID 122
#define RSA_R_KEY_GENERATION_FAILED 124
#define RSA_R_INVALID_MESSAGE_LENGTH 125
#define RSA_R_KEY_SIZE_TOO_SMALL 126
#define RSA_R_LAST_OCTET_INVALID 127
#define RSA_R_MODULUS_TOO_LARGE 128
#define RSA_R_UNSUPPORTED_ALGORITHM 128
#define RSA_R_NO_PUBLIC_EXPONENT 130
#define RSA_R_NULL_BEFORE_BLOCK_MISSING 131
#define RSA_R_N_NOT_EQUAL_P_Q 132
#define RSA_R_OAEP_DECODING_ERROR 133
#define RSA_R_OUTPUT_BUFFER_TOO_SMALL 135
#define RSA_R_PADDING_CHECK_FAILED 136
#define RSA_R_PKCS_DECODING_ERROR 137
#define RSA_R_SLEN_CHECK_FAILED 138
#define RSA_R_SLEN_RECOVERY_FAILED 139
#define RSA_R_TOO_MANY_ITERATIONS 141
#define RSA_R_UNKNOWN_ALGORITHM_TYPE 142
#define RSA_R_UNKNOWN_PADDING_TYPE 143
#define RSA_R_VALUE_MISSING 144
#define RSA_R_PUBLIC_KEY_VALIDATION_FAILED 146
#define RSA_R_MISMATCHED_SIGNATURE 248
#define RSA_R_INVALID_PSS_SALT_LENGTH 501
#define RSA_R_INVALID_PSS_TRAILER 502

// Padding modes.
#define RSA_PKCS1_PADDING 1
#define RSA_NO_PADDING 3
#define RSA_PKCS1_OAEP_PADDING 4
#define RSA_PKCS1_PSS_PADDING 6

// Salt-length conventions of the PSS functions.
#define RSA_PSS_SALTLEN_DIGEST (-1)
#define RSA_PSS_SALTLEN_AUTO (-2)

// Key flags.
#define RSA_FLAG_OPAQUE 0x01
#define RSA_FLAG_NO_BLINDING 0x08
#define RSA_FLAG_NO_PUBLIC_EXPONENT 0x40
#define RSA_FLAG_LARGE_PUBLIC_EXPONENT 0x80

#define RSA_3 0x3
#define RSA_F4 0x10001

// Largest number of cached blinding records per key.
#define MAX_BLINDINGS_PER_RSA 1024

typedef struct rsa_st RSA;
typedef struct bn_blinding_st BN_BLINDING;

// A key reaches this table through a pointer to const, so one table can serve many keys. The raw
// hooks take in before out, the reverse of RSA_sign_raw and its siblings, and have no out_len,
// which leaves the return value as the only place for a length.
typedef struct rsa_meth_st {
  void *app_data;
  int (*init)(RSA *rsa);
  int (*finish)(RSA *rsa);
  size_t (*size)(const RSA *rsa);
  int (*sign)(int type, const uint8_t *m, unsigned m_length, uint8_t *sigret, unsigned *siglen,
              const RSA *rsa);
  int (*sign_raw)(int max_out, const uint8_t *in, uint8_t *out, RSA *rsa, int padding);
  int (*verify_raw)(int max_out, const uint8_t *in, uint8_t *out, RSA *rsa, int padding);
  int (*decrypt)(int max_out, const uint8_t *in, uint8_t *out, RSA *rsa, int padding);
  int (*encrypt)(int max_out, const uint8_t *in, uint8_t *out, RSA *rsa, int padding);
  // Here out comes before in, one len covers both buffers, and no padding mode is passed: padding
  // is added before the call or stripped after it.
  int (*private_transform)(RSA *rsa, uint8_t *out, const uint8_t *in, size_t len);
  int flags;
} RSA_METHOD;

typedef struct rsa_pss_algorithm_st {
  int nid;
} RSA_PSS_ALGORITHM;

// MGF1 is itself built on a digest, so two identifiers are needed: mgf names the mask function and
// hash the digest inside it.
typedef struct rsa_pss_mgf_st {
  RSA_PSS_ALGORITHM *mgf;
  RSA_PSS_ALGORITHM *hash;
} RSA_PSS_MGF;

// Held by pointer, so an absent field (null) differs from a stored 0. A salt length of 0 is legal
// and is not the RFC 4055 default of 20.
typedef struct rsa_pss_integer_st {
  int64_t value;
} RSA_PSS_INTEGER;

// The fields follow the order of the RFC 4055 sequence. Its defaults are SHA-1, MGF1 with SHA-1,
// salt length 20 and trailer 1.
typedef struct rsassa_pss_params_st {
  RSA_PSS_ALGORITHM *hash;
  RSA_PSS_MGF *mask_gen;
  RSA_PSS_INTEGER *salt_length;
  RSA_PSS_INTEGER *trailer;
} RSASSA_PSS_PARAMS;

struct rsa_st {
  const RSA_METHOD *method;
  BIGNUM *n;
  BIGNUM *e;
  BIGNUM *d;
  BIGNUM *p;
  BIGNUM *q;
  // With iqmp these are the CRT values: d mod (p-1), d mod (q-1) and the inverse of q mod p. For
  // p=11, q=3, e=3, d=7 they are 7, 1 and 4. Decrypting 26 gives 26^7 mod 11 = 5 and 26^1 mod 3 =
  // 2, then 4*(5-2) mod 11 = 1, and 2 + 3*1 = 5. Swapping p and q without recomputing all three
  // breaks this.
  BIGNUM *dmp1;
  BIGNUM *dmq1;
  BIGNUM *iqmp;
  RSASSA_PSS_PARAMS *pss_params;
  CRYPTO_EX_DATA ex_data;
  CRYPTO_refcount_t references;
  int flags;
  CRYPTO_MUTEX lock;
  // A Montgomery context holds constants for one odd modulus, so each must match the n, p or q it
  // was built from. Replacing a number and keeping its context gives wrong results.
  BN_MONT_CTX *mont_n;
  BN_MONT_CTX *mont_p;
  BN_MONT_CTX *mont_q;
  BIGNUM *d_wide;
  BIGNUM *dmp1_wide;
  BIGNUM *dmq1_wide;
  BIGNUM *iqmp_mont;
  size_t num_blindings;
  // Blinding multiplies the input by r^e and the result by the inverse of r, so the private
  // operation never works on the caller's value. With n=33, e=3, d=7, r=2, input 26 becomes 26*8
  // mod 33 = 10, 10^7 mod 33 = 10, and 10*17 mod 33 = 5, the same as unblinded.
  BN_BLINDING **blindings;
  // Runs parallel to blindings: byte i marks whether record i is taken, so both arrays must grow
  // together.
  unsigned char *blindings_inuse;
  uint64_t blinding_generation;
  unsigned frozen : 1;
};

// ---- key record and checks -----------------------------------------------------------------------
LC_API RSA *RSA_new(void) KLT_LC_NOEXCEPT;
LC_API RSA *RSA_new_method(const ENGINE *engine) KLT_LC_NOEXCEPT;
// Drops one reference; the key and its numbers are released with the last one.
LC_API void RSA_free(RSA *rsa) KLT_LC_NOEXCEPT;
// Each reference taken here needs its own RSA_free.
LC_API int RSA_up_ref(RSA *rsa) KLT_LC_NOEXCEPT;
// Length of the modulus in whole bytes, rounded up: 2048 bits give 256, 1025 bits give 129.
// Signatures and ciphertexts have this length.
LC_API unsigned RSA_size(const RSA *rsa) KLT_LC_NOEXCEPT;
LC_API unsigned RSA_bits(const RSA *rsa) KLT_LC_NOEXCEPT;
LC_API int RSA_is_opaque(const RSA *rsa) KLT_LC_NOEXCEPT;
// Tests that the parts agree, for example that n = p*q and that d*e is 1 modulo p-1 and q-1.
LC_API int RSA_check_key(const RSA *rsa) KLT_LC_NOEXCEPT;
// RSA_check_key plus the FIPS public-key validation and, for private keys, a signing round trip.
LC_API int RSA_check_fips(RSA *key) KLT_LC_NOEXCEPT;
LC_API const RSA_METHOD *RSA_get_default_method(void) KLT_LC_NOEXCEPT;

// ---- padding -------------------------------------------------------------------------------------
LC_API int RSA_padding_check_PKCS1_type_1(uint8_t *out, size_t *out_len, size_t max_out, const uint8_t *from,
                                          size_t from_len) KLT_LC_NOEXCEPT;
// Nothing fills the gap in this mode, so from_len has to equal to_len exactly.
LC_API int RSA_padding_add_none(uint8_t *to, size_t to_len, const uint8_t *from,
                                size_t from_len) KLT_LC_NOEXCEPT;
// Hashes seed followed by a 4-byte big-endian counter from 0 and cuts the last block. 100 bytes
// under SHA-256 take four blocks, with 4 bytes used of the last.
LC_API int PKCS1_MGF1(uint8_t *out, size_t len, const uint8_t *seed, size_t seed_len,
                      const EVP_MD *md) KLT_LC_NOEXCEPT;
// mHash has no length argument and must be a full digest of Hash. The salt must fit: a 2048-bit
// key with SHA-256 leaves at most 256-32-2 = 222 bytes.
LC_API int RSA_padding_add_PKCS1_PSS_mgf1(const RSA *rsa, uint8_t *EM, const uint8_t *mHash,
                                          const EVP_MD *Hash, const EVP_MD *mgf1Hash,
                                          int sLen) KLT_LC_NOEXCEPT;
// EM is the block recovered by the public-key operation, not the signature itself.
LC_API int RSA_verify_PKCS1_PSS_mgf1(const RSA *rsa, const uint8_t *mHash, const EVP_MD *Hash,
                                     const EVP_MD *mgf1Hash, const uint8_t *EM, int sLen) KLT_LC_NOEXCEPT;
// OAEP costs two digests plus 2 bytes: with SHA-256 a 256-byte block carries at most 256-66 = 190
// message bytes.
LC_API int RSA_padding_add_PKCS1_OAEP_mgf1(uint8_t *to, size_t to_len, const uint8_t *from, size_t from_len,
                                           const uint8_t *param, size_t param_len, const EVP_MD *md,
                                           const EVP_MD *mgf1md) KLT_LC_NOEXCEPT;
// param and both digests must match those used to encrypt. Callers should not reveal why a check
// failed, since telling the cases apart can let ciphertexts be decrypted.
LC_API int RSA_padding_check_PKCS1_OAEP_mgf1(uint8_t *out, size_t *out_len, size_t max_out,
                                             const uint8_t *from, size_t from_len, const uint8_t *param,
                                             size_t param_len, const EVP_MD *md,
                                             const EVP_MD *mgf1md) KLT_LC_NOEXCEPT;
// Prepends the DER DigestInfo header; for SHA-256 that is 19+32 = 51 bytes. Free *out_msg only
// when *is_alloced is set, as otherwise it may point at digest itself.
LC_API int RSA_add_pkcs1_prefix(uint8_t **out_msg, size_t *out_msg_len, int *is_alloced, int hash_nid,
                                const uint8_t *digest, size_t digest_len) KLT_LC_NOEXCEPT;

// ---- signing, verification, encryption -----------------------------------------------------------
LC_API int RSA_sign(int hash_nid, const uint8_t *digest, size_t digest_len, uint8_t *out, unsigned *out_len,
                    RSA *rsa) KLT_LC_NOEXCEPT;
LC_API int RSA_verify(int hash_nid, const uint8_t *digest, size_t digest_len, const uint8_t *sig,
                      size_t sig_len, RSA *rsa) KLT_LC_NOEXCEPT;
LC_API int RSA_sign_pss_mgf1(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out, const uint8_t *digest,
                             size_t digest_len, const EVP_MD *md, const EVP_MD *mgf1_md,
                             int salt_len) KLT_LC_NOEXCEPT;
LC_API int RSA_verify_pss_mgf1(RSA *rsa, const uint8_t *digest, size_t digest_len, const EVP_MD *md,
                               const EVP_MD *mgf1_md, int salt_len, const uint8_t *sig,
                               size_t sig_len) KLT_LC_NOEXCEPT;
// Pads and transforms in as it stands, adding no DigestInfo. PKCS#1 padding needs at least 11
// bytes, so a 2048-bit key takes up to 245.
LC_API int RSA_sign_raw(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out, const uint8_t *in,
                        size_t in_len, int padding) KLT_LC_NOEXCEPT;
// Gives back the unpadded content; the caller still has to compare it with the expected value.
LC_API int RSA_verify_raw(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out, const uint8_t *in,
                          size_t in_len, int padding) KLT_LC_NOEXCEPT;
LC_API int RSA_encrypt(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out, const uint8_t *in,
                       size_t in_len, int padding) KLT_LC_NOEXCEPT;
LC_API int RSA_decrypt(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out, const uint8_t *in,
                       size_t in_len, int padding) KLT_LC_NOEXCEPT;

// ---- key generation ------------------------------------------------------------------------------
LC_API int RSA_generate_key_ex(RSA *rsa, int bits, const BIGNUM *e_value, BN_GENCB *cb) KLT_LC_NOEXCEPT;
LC_API int RSA_generate_key_ex_maybe_fips(RSA *rsa, int bits, const BIGNUM *e_value, BN_GENCB *cb,
                                          int check_fips) KLT_LC_NOEXCEPT;

// ---- encodings -----------------------------------------------------------------------------------
LC_API RSA *RSA_parse_public_key(CBS *cbs) KLT_LC_NOEXCEPT;
LC_API RSA *RSA_public_key_from_bytes(const uint8_t *in, size_t in_len) KLT_LC_NOEXCEPT;
LC_API int RSA_marshal_public_key(CBB *cbb, const RSA *rsa) KLT_LC_NOEXCEPT;
LC_API int RSA_public_key_to_bytes(uint8_t **out_bytes, size_t *out_len, const RSA *rsa) KLT_LC_NOEXCEPT;
// Reads the PKCS#1 form: a version, then eight integers in the order of the fields n to iqmp.
LC_API RSA *RSA_parse_private_key(CBS *cbs) KLT_LC_NOEXCEPT;
LC_API RSA *RSA_private_key_from_bytes(const uint8_t *in, size_t in_len) KLT_LC_NOEXCEPT;
LC_API int RSA_marshal_private_key(CBB *cbb, const RSA *rsa) KLT_LC_NOEXCEPT;
LC_API int RSA_private_key_to_bytes(uint8_t **out_bytes, size_t *out_len, const RSA *rsa) KLT_LC_NOEXCEPT;

// RSASSA-PSS-params (RFC 4055). RSASSA_PSS_parse_params reads them from params into a new record
// *pss_params the caller frees with RSASSA_PSS_PARAMS_free (null ignored); RSASSA_PSS_PARAMS_create
// builds one from the digests and salt length (none at all for the defaults: *out_params stays null
// and 1 is returned); RSASSA_PSS_PARAMS_get gives them back (the digest methods are static). Each
// returns 1, or 0 with an error (bad DER, an unsupported digest, a negative salt length).
LC_API int RSASSA_PSS_parse_params(CBS *params, RSASSA_PSS_PARAMS **pss_params) KLT_LC_NOEXCEPT;
LC_API int RSASSA_PSS_PARAMS_create(const EVP_MD *sigmd, const EVP_MD *mgf1md, int saltlen,
                                    RSASSA_PSS_PARAMS **out_params) KLT_LC_NOEXCEPT;
LC_API int RSASSA_PSS_PARAMS_get(const RSASSA_PSS_PARAMS *pss, const EVP_MD **md, const EVP_MD **mgf1md,
                                 int *saltlen) KLT_LC_NOEXCEPT;
LC_API void RSASSA_PSS_PARAMS_free(RSASSA_PSS_PARAMS *params) KLT_LC_NOEXCEPT;

// ---- key-layer controls ---------------------------------------------------------------------------
// Control commands of RSA key-operation contexts (EVP_PKEY_ALG_CTRL + n).
#define EVP_PKEY_CTRL_GET_MD 2
#define EVP_PKEY_CTRL_RSA_PADDING 0x1001
// Padding, salt length, digests and label each have a getter beside the setter; the two
// key-generation commands have none.
#define EVP_PKEY_CTRL_GET_RSA_PADDING 0x1002
#define EVP_PKEY_CTRL_RSA_PSS_SALTLEN 0x1003
#define EVP_PKEY_CTRL_GET_RSA_PSS_SALTLEN 0x1004
#define EVP_PKEY_CTRL_RSA_KEYGEN_BITS 0x1005
#define EVP_PKEY_CTRL_RSA_KEYGEN_PUBEXP 0x1006
#define EVP_PKEY_CTRL_RSA_OAEP_MD 0x1007
#define EVP_PKEY_CTRL_GET_RSA_OAEP_MD 0x1008
#define EVP_PKEY_CTRL_RSA_MGF1_MD 0x1009
#define EVP_PKEY_CTRL_GET_RSA_MGF1_MD 0x100A
#define EVP_PKEY_CTRL_RSA_OAEP_LABEL 0x100B
#define EVP_PKEY_CTRL_GET_RSA_OAEP_LABEL 0x100C

// The OAEP label handed to EVP_PKEY_CTRL_RSA_OAEP_LABEL; the context takes ownership of data.
typedef struct {
  // Must be a heap buffer from the library's allocator, and the caller must not free it once the
  // context has taken it.
  uint8_t *data;
  size_t len;
} RSA_PKEY_CTX_LABEL;

// Checks that ctx is an RSA or RSA-PSS context whose operation is among optype, then runs cmd.
LC_API int EVP_RSA_PKEY_CTX_ctrl(EVP_PKEY_CTX *ctx, int optype, int cmd, int p1, void *p2) KLT_LC_NOEXCEPT;
LC_API int EVP_PKEY_CTX_set_rsa_padding(EVP_PKEY_CTX *ctx, int padding) KLT_LC_NOEXCEPT;
// Takes a byte count or an RSA_PSS_SALTLEN value. Select RSA_PKCS1_PSS_PADDING first, because a
// salt length is refused under other paddings.
LC_API int EVP_PKEY_CTX_set_rsa_pss_saltlen(EVP_PKEY_CTX *ctx, int saltlen) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
