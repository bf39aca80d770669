// SHA-1 and the SHA-2 family (FIPS 180-4).
#pragma once

#include <klt_lc/base.h>

KLT_LC_EXTERN_C_BEGIN

#define SHA_CBLOCK 64
#define SHA_DIGEST_LENGTH 20
#define SHA1_CHAINING_LENGTH 20
#define SHA224_DIGEST_LENGTH 28
#define SHA256_DIGEST_LENGTH 32
#define SHA256_CBLOCK 64
#define SHA256_CHAINING_LENGTH 32
#define SHA384_DIGEST_LENGTH 48
#define SHA512_DIGEST_LENGTH 64
#define SHA512_224_DIGEST_LENGTH 28
#define SHA512_256_DIGEST_LENGTH 32
#define SHA512_CBLOCK 128
#define SHA512_CHAINING_LENGTH 64

typedef struct sha1_state_st {
  uint32_t h[5];
  uint32_t bits_lo, bits_hi;
  uint8_t block[SHA_CBLOCK];
  uint32_t pending;
} SHA1_STATE;

// Serves SHA-224 and SHA-256; md_len records which one the state was set up for.
typedef struct sha256_state_st {
  uint32_t h[8];
  uint32_t bits_lo, bits_hi;
  uint8_t block[SHA256_CBLOCK];
  uint32_t pending;
  uint32_t md_len;
} SHA256_STATE;

// Serves SHA-384, SHA-512, SHA-512/224 and SHA-512/256.
typedef struct sha512_state_st {
  uint64_t h[8];
  uint64_t bits_lo, bits_hi;
  uint8_t block[SHA512_CBLOCK];
  uint32_t pending;
  uint32_t md_len;
} SHA512_STATE;

// Streaming digests. For each algorithm: Init sets up the caller-owned state, Update absorbs len
// bytes (any number of calls, data may be null when len is 0), Final writes the digest and leaves
// the state to be set up again. They return 1 unless noted below. A Final for another member of the
// family than the state was set up for writes nothing: SHA-224's and SHA-256's return 0, those of
// SHA-384, SHA-512/224 and SHA-512/256 stop the process (SHA512_Final finishes any of its family).
//
// get_state exports the chaining value (big-endian words) and the number of bits absorbed so far;
// it returns 0 and writes nothing while a partial block is pending. Init_from_state resumes from
// such a pair; it returns 0 when n (in bits) is not a multiple of the block size.
LC_API int SHA1_Init(SHA1_STATE *sha) KLT_LC_NOEXCEPT;
LC_API int SHA1_Update(SHA1_STATE *sha, const void *data, size_t len) KLT_LC_NOEXCEPT;
LC_API int SHA1_Final(uint8_t out[SHA_DIGEST_LENGTH], SHA1_STATE *sha) KLT_LC_NOEXCEPT;
LC_API int SHA1_get_state(SHA1_STATE *sha, uint8_t out_h[SHA1_CHAINING_LENGTH],
                          uint64_t *out_n) KLT_LC_NOEXCEPT;
LC_API int SHA1_Init_from_state(SHA1_STATE *sha, const uint8_t h[SHA1_CHAINING_LENGTH],
                                uint64_t n) KLT_LC_NOEXCEPT;

// SHA-224, on the SHA-256 state; get_state exports all eight SHA-256 words.
LC_API int SHA224_Init(SHA256_STATE *sha) KLT_LC_NOEXCEPT;
LC_API int SHA224_Update(SHA256_STATE *sha, const void *data, size_t len) KLT_LC_NOEXCEPT;
// 0 (nothing written, state consumed) unless the state was set up for SHA-224.
LC_API int SHA224_Final(uint8_t out[SHA224_DIGEST_LENGTH], SHA256_STATE *sha) KLT_LC_NOEXCEPT;
LC_API int SHA224_get_state(SHA256_STATE *sha, uint8_t out_h[SHA256_CHAINING_LENGTH],
                            uint64_t *out_n) KLT_LC_NOEXCEPT;
LC_API int SHA224_Init_from_state(SHA256_STATE *sha, const uint8_t h[SHA256_CHAINING_LENGTH],
                                  uint64_t n) KLT_LC_NOEXCEPT;

// SHA-256. The one-shot SHA256 digests len bytes into out and returns out; its temporary state is
// wiped.
LC_API int SHA256_Init(SHA256_STATE *sha) KLT_LC_NOEXCEPT;
LC_API int SHA256_Update(SHA256_STATE *sha, const void *data, size_t len) KLT_LC_NOEXCEPT;
LC_API int SHA256_Final(uint8_t out[SHA256_DIGEST_LENGTH], SHA256_STATE *sha) KLT_LC_NOEXCEPT;
LC_API int SHA256_get_state(SHA256_STATE *sha, uint8_t out_h[SHA256_CHAINING_LENGTH],
                            uint64_t *out_n) KLT_LC_NOEXCEPT;
LC_API int SHA256_Init_from_state(SHA256_STATE *sha, const uint8_t h[SHA256_CHAINING_LENGTH],
                                  uint64_t n) KLT_LC_NOEXCEPT;
LC_API uint8_t *SHA256(const uint8_t *data, size_t len, uint8_t out[SHA256_DIGEST_LENGTH]) KLT_LC_NOEXCEPT;

// SHA-384, on the SHA-512 state; one-shot SHA384 as for SHA-256.
LC_API int SHA384_Init(SHA512_STATE *sha) KLT_LC_NOEXCEPT;
LC_API int SHA384_Update(SHA512_STATE *sha, const void *data, size_t len) KLT_LC_NOEXCEPT;
LC_API int SHA384_Final(uint8_t out[SHA384_DIGEST_LENGTH], SHA512_STATE *sha) KLT_LC_NOEXCEPT;
LC_API int SHA384_get_state(SHA512_STATE *sha, uint8_t out_h[SHA512_CHAINING_LENGTH],
                            uint64_t *out_n) KLT_LC_NOEXCEPT;
LC_API int SHA384_Init_from_state(SHA512_STATE *sha, const uint8_t h[SHA512_CHAINING_LENGTH],
                                  uint64_t n) KLT_LC_NOEXCEPT;
LC_API uint8_t *SHA384(const uint8_t *data, size_t len, uint8_t out[SHA384_DIGEST_LENGTH]) KLT_LC_NOEXCEPT;

// SHA-512; one-shot SHA512 as for SHA-256. SHA512_Final writes as many bytes as the state was set up
// for, so it also finishes the other members of the family.
LC_API int SHA512_Init(SHA512_STATE *sha) KLT_LC_NOEXCEPT;
LC_API int SHA512_Update(SHA512_STATE *sha, const void *data, size_t len) KLT_LC_NOEXCEPT;
LC_API int SHA512_Final(uint8_t *out, SHA512_STATE *sha) KLT_LC_NOEXCEPT;
LC_API int SHA512_get_state(SHA512_STATE *sha, uint8_t out_h[SHA512_CHAINING_LENGTH],
                            uint64_t *out_n) KLT_LC_NOEXCEPT;
LC_API int SHA512_Init_from_state(SHA512_STATE *sha, const uint8_t h[SHA512_CHAINING_LENGTH],
                                  uint64_t n) KLT_LC_NOEXCEPT;
LC_API uint8_t *SHA512(const uint8_t *data, size_t len, uint8_t out[SHA512_DIGEST_LENGTH]) KLT_LC_NOEXCEPT;

// SHA-512/224 and SHA-512/256: SHA-512 with their own initial values, truncated.
LC_API int SHA512_224_Init(SHA512_STATE *sha) KLT_LC_NOEXCEPT;
LC_API int SHA512_224_Update(SHA512_STATE *sha, const void *data, size_t len) KLT_LC_NOEXCEPT;
LC_API int SHA512_224_Final(uint8_t out[SHA512_224_DIGEST_LENGTH], SHA512_STATE *sha) KLT_LC_NOEXCEPT;
LC_API int SHA512_224_get_state(SHA512_STATE *sha, uint8_t out_h[SHA512_CHAINING_LENGTH],
                                uint64_t *out_n) KLT_LC_NOEXCEPT;
LC_API int SHA512_224_Init_from_state(SHA512_STATE *sha, const uint8_t h[SHA512_CHAINING_LENGTH],
                                      uint64_t n) KLT_LC_NOEXCEPT;
LC_API int SHA512_256_Init(SHA512_STATE *sha) KLT_LC_NOEXCEPT;
LC_API int SHA512_256_Update(SHA512_STATE *sha, const void *data, size_t len) KLT_LC_NOEXCEPT;
LC_API int SHA512_256_Final(uint8_t out[SHA512_256_DIGEST_LENGTH], SHA512_STATE *sha) KLT_LC_NOEXCEPT;
LC_API int SHA512_256_get_state(SHA512_STATE *sha, uint8_t out_h[SHA512_CHAINING_LENGTH],
                                uint64_t *out_n) KLT_LC_NOEXCEPT;
LC_API int SHA512_256_Init_from_state(SHA512_STATE *sha, const uint8_t h[SHA512_CHAINING_LENGTH],
                                      uint64_t n) KLT_LC_NOEXCEPT;

// Shared finish of the SHA-512 family: md_len bytes (a multiple of 8, or 28); 0 for a null out.
LC_API int sha512_final_impl(uint8_t *out, size_t md_len, SHA512_STATE *sha) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
