// The generic message-digest layer: static method records and caller-owned contexts.
#pragma once

#include <klt_lc/base.h>

KLT_LC_EXTERN_C_BEGIN

#define EVP_MAX_MD_SIZE 64
#define EVP_MAX_MD_BLOCK_SIZE 144
#define EVP_MAX_MD_CHAINING_LENGTH 64

// Marks an extendable-output method (no fixed-length finish).
#define EVP_MD_FLAG_XOF 4

// EVP_MD_CTX flags.
#define EVP_MD_CTX_FLAG_KEEP_PKEY_CTX 0x0400
#define EVP_MD_CTX_HMAC 0x0800

struct evp_md_pctx_ops;

struct env_md_ctx_st {
  const EVP_MD *digest;
  void *md_data;  // digest->ctx_size bytes from OPENSSL_malloc, or NULL
  int (*update)(EVP_MD_CTX *ctx, const void *data, size_t len);
  EVP_PKEY_CTX *pctx;
  const struct evp_md_pctx_ops *pctx_ops;
  uint64_t flags;
};

// Method getters: each returns one fixed address, compared by identity.
LC_API const EVP_MD *EVP_md4(void) KLT_LC_NOEXCEPT;
LC_API const EVP_MD *EVP_md5(void) KLT_LC_NOEXCEPT;
LC_API const EVP_MD *EVP_ripemd160(void) KLT_LC_NOEXCEPT;
LC_API const EVP_MD *EVP_sha1(void) KLT_LC_NOEXCEPT;
LC_API const EVP_MD *EVP_sha224(void) KLT_LC_NOEXCEPT;
LC_API const EVP_MD *EVP_sha256(void) KLT_LC_NOEXCEPT;
LC_API const EVP_MD *EVP_sha384(void) KLT_LC_NOEXCEPT;
LC_API const EVP_MD *EVP_sha512(void) KLT_LC_NOEXCEPT;
LC_API const EVP_MD *EVP_sha512_224(void) KLT_LC_NOEXCEPT;
LC_API const EVP_MD *EVP_sha512_256(void) KLT_LC_NOEXCEPT;
LC_API const EVP_MD *EVP_sha3_224(void) KLT_LC_NOEXCEPT;
LC_API const EVP_MD *EVP_sha3_256(void) KLT_LC_NOEXCEPT;
LC_API const EVP_MD *EVP_sha3_384(void) KLT_LC_NOEXCEPT;
LC_API const EVP_MD *EVP_sha3_512(void) KLT_LC_NOEXCEPT;
LC_API const EVP_MD *EVP_shake128(void) KLT_LC_NOEXCEPT;
LC_API const EVP_MD *EVP_shake256(void) KLT_LC_NOEXCEPT;
LC_API const EVP_MD *EVP_md5_sha1(void) KLT_LC_NOEXCEPT;

// The method of a short or long object name ("SHA256", "sha256WithRSAEncryption"...), or null.
LC_API const EVP_MD *EVP_get_digestbyname(const char *name) KLT_LC_NOEXCEPT;
// A method's NID, digest length, block length and EVP_MD_FLAG_* bits.
LC_API int EVP_MD_type(const EVP_MD *md) KLT_LC_NOEXCEPT;
LC_API size_t EVP_MD_size(const EVP_MD *md) KLT_LC_NOEXCEPT;
LC_API size_t EVP_MD_block_size(const EVP_MD *md) KLT_LC_NOEXCEPT;
LC_API uint32_t EVP_MD_flags(const EVP_MD *md) KLT_LC_NOEXCEPT;

// A caller-owned context. EVP_MD_CTX_init empties it (owning nothing). EVP_DigestInit_ex starts a
// digest with md, allocating the method's state when the method changes (0 when memory runs out);
// engine is ignored. EVP_DigestUpdate absorbs len bytes (0 on a context never started).
// EVP_DigestFinal_ex writes the digest to out (EVP_MD_size bytes), sets *out_len when it is non-null
// and wipes the state, which the next Init reuses; it returns 0 for an unstarted context or an
// extendable-output method. EVP_DigestFinal does the same and then releases the context's memory.
LC_API void EVP_MD_CTX_init(EVP_MD_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API int EVP_DigestInit_ex(EVP_MD_CTX *ctx, const EVP_MD *md, ENGINE *engine) KLT_LC_NOEXCEPT;
LC_API int EVP_DigestUpdate(EVP_MD_CTX *ctx, const void *data, size_t len) KLT_LC_NOEXCEPT;
LC_API int EVP_DigestFinal_ex(EVP_MD_CTX *ctx, uint8_t *out, unsigned *out_len) KLT_LC_NOEXCEPT;
LC_API int EVP_DigestFinal(EVP_MD_CTX *ctx, uint8_t *out, unsigned *out_len) KLT_LC_NOEXCEPT;
// For an extendable-output method *out_len is the requested length (and required).
LC_API int EVP_Digest(const void *data, size_t len, uint8_t *out, unsigned *out_len, const EVP_MD *md,
                      ENGINE *engine) KLT_LC_NOEXCEPT;
LC_API int EVP_MD_CTX_copy_ex(EVP_MD_CTX *out, const EVP_MD_CTX *in) KLT_LC_NOEXCEPT;
// Empties out first without releasing what it held: only for contexts known to be empty.
LC_API int EVP_MD_CTX_copy(EVP_MD_CTX *out, const EVP_MD_CTX *in) KLT_LC_NOEXCEPT;
LC_API int EVP_MD_CTX_cleanup(EVP_MD_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API void EVP_MD_CTX_cleanse(EVP_MD_CTX *ctx) KLT_LC_NOEXCEPT;

// Reasons of the digest library (ERR_LIB_DIGEST).
#define DIGEST_R_INPUT_NOT_INITIALIZED 100

KLT_LC_EXTERN_C_END
