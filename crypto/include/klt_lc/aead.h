// Authenticated encryption with associated data: one interface over AES-GCM (plain and the
// TLS 1.2 / TLS 1.3 record variants) and ChaCha20-Poly1305.
#pragma once

#include <klt_lc/base.h>

KLT_LC_EXTERN_C_BEGIN

// Reasons pushed with library ERR_LIB_CIPHER (30).
#define CIPHER_R_BAD_DECRYPT 101
#define CIPHER_R_BAD_KEY_LENGTH 102
#define CIPHER_R_BUFFER_TOO_SMALL 103
#define CIPHER_R_CTRL_NOT_IMPLEMENTED 104
#define CIPHER_R_INVALID_NONCE_SIZE 111
#define CIPHER_R_INVALID_OPERATION 112
#define CIPHER_R_OUTPUT_ALIASES_INPUT 115
#define CIPHER_R_TAG_TOO_LARGE 116
#define CIPHER_R_TOO_LARGE 117
#define CIPHER_R_UNSUPPORTED_KEY_SIZE 120
#define CIPHER_R_UNSUPPORTED_NONCE_SIZE 121
#define CIPHER_R_NO_DIRECTION_SET 124
#define CIPHER_R_INVALID_NONCE 125
#define CIPHER_R_SERIALIZATION_INVALID_EVP_AEAD_CTX 141

#define EVP_AEAD_DEFAULT_TAG_LENGTH 0
#define EVP_AEAD_MAX_STATE_SIZE 568

enum evp_aead_direction_t {
  evp_aead_open = 0,
  evp_aead_seal = 1,
};

// Method table; one immutable instance per method.
struct evp_aead_st {
  uint8_t key_len;
  uint8_t nonce_len;
  uint8_t max_overhead;
  uint8_t max_tag_len;
  uint16_t method_id;
  int supports_extra_in;

  int (*init)(EVP_AEAD_CTX *ctx, const uint8_t *key, size_t key_len, size_t tag_len);
  int (*init_with_direction)(EVP_AEAD_CTX *ctx, const uint8_t *key, size_t key_len, size_t tag_len,
                             enum evp_aead_direction_t dir);
  void (*cleanup)(EVP_AEAD_CTX *ctx);
  int (*open)(const EVP_AEAD_CTX *ctx, uint8_t *out, size_t *out_len, size_t max_out_len,
              const uint8_t *nonce, size_t nonce_len, const uint8_t *in, size_t in_len, const uint8_t *ad,
              size_t ad_len);
  int (*seal_scatter)(const EVP_AEAD_CTX *ctx, uint8_t *out, uint8_t *out_tag, size_t *out_tag_len,
                      size_t max_out_tag_len, const uint8_t *nonce, size_t nonce_len, const uint8_t *in,
                      size_t in_len, const uint8_t *extra_in, size_t extra_in_len, const uint8_t *ad,
                      size_t ad_len);
  int (*open_gather)(const EVP_AEAD_CTX *ctx, uint8_t *out, const uint8_t *nonce, size_t nonce_len,
                     const uint8_t *in, size_t in_len, const uint8_t *in_tag, size_t in_tag_len,
                     const uint8_t *ad, size_t ad_len);
  void (*unused_slot_1)(void);
  void (*unused_slot_2)(void);
  int (*serialize_state)(const EVP_AEAD_CTX *ctx, CBB *cbb);
  int (*deserialize_state)(EVP_AEAD_CTX *ctx, CBS *cbs);
};

union evp_aead_ctx_st_state {
  uint8_t opaque[EVP_AEAD_MAX_STATE_SIZE];
  uint64_t alignment;
};

// Caller-owned context; the method keeps its state inline, so nothing here allocates.
struct evp_aead_ctx_st {
  const EVP_AEAD *aead;
  union evp_aead_ctx_st_state state;
  uint8_t tag_len;
};

// The methods, static records that are never freed. AES-GCM takes 12-byte nonces (other lengths are
// accepted, 0 is refused), ChaCha20-Poly1305 (RFC 8439) a 12-byte nonce; both tags of up to 16 bytes. The
// _tls12 and _tls13 variants are AES-GCM with the record nonce rules held in the context: each sealed nonce
// must exceed the last one (TLS 1.2: its bytes 4-11 as a big-endian counter, all-ones refused; TLS 1.3: its
// last 8 bytes XOR those of the first nonce sealed). They need a direction (EVP_AEAD_CTX_init_with_direction)
// and check nothing when opening.
LC_API const EVP_AEAD *EVP_aead_aes_128_gcm(void) KLT_LC_NOEXCEPT;
LC_API const EVP_AEAD *EVP_aead_aes_256_gcm(void) KLT_LC_NOEXCEPT;
LC_API const EVP_AEAD *EVP_aead_aes_128_gcm_tls12(void) KLT_LC_NOEXCEPT;
LC_API const EVP_AEAD *EVP_aead_aes_256_gcm_tls12(void) KLT_LC_NOEXCEPT;
LC_API const EVP_AEAD *EVP_aead_aes_128_gcm_tls13(void) KLT_LC_NOEXCEPT;
LC_API const EVP_AEAD *EVP_aead_aes_256_gcm_tls13(void) KLT_LC_NOEXCEPT;
LC_API const EVP_AEAD *EVP_aead_chacha20_poly1305(void) KLT_LC_NOEXCEPT;

// EVP_AEAD_CTX_zero clears a context so that cleaning it up does nothing. EVP_AEAD_CTX_init sets ctx
// up for aead with the key; tag_len 0 (EVP_AEAD_DEFAULT_TAG_LENGTH) means the method's full tag. It
// returns 1, or 0 with an error (a key of another length, a tag too long, a method that needs a
// direction) and ctx then owns nothing. EVP_AEAD_CTX_init_with_direction is the same for methods that
// seal or open only; methods that do both ignore dir. The context keeps its state inline and holds
// no memory of its own; impl is ignored.
LC_API void EVP_AEAD_CTX_zero(EVP_AEAD_CTX *ctx) KLT_LC_NOEXCEPT;
LC_API int EVP_AEAD_CTX_init(EVP_AEAD_CTX *ctx, const EVP_AEAD *aead, const uint8_t *key, size_t key_len,
                             size_t tag_len, ENGINE *impl) KLT_LC_NOEXCEPT;
LC_API int EVP_AEAD_CTX_init_with_direction(EVP_AEAD_CTX *ctx, const EVP_AEAD *aead, const uint8_t *key,
                                            size_t key_len, size_t tag_len,
                                            enum evp_aead_direction_t dir) KLT_LC_NOEXCEPT;
// Cleans up and releases a context obtained from OPENSSL_malloc; null is ignored.
LC_API void EVP_AEAD_CTX_free(EVP_AEAD_CTX *ctx) KLT_LC_NOEXCEPT;

// Every failure clears all the output room offered and stores 0 as the length.
// EVP_AEAD_CTX_seal encrypts in_len bytes of in into out and appends the tag, *out_len becoming
// in_len plus the tag length; max_out_len is the room at out. out may be in itself but must not
// overlap it otherwise. EVP_AEAD_CTX_seal_scatter writes the ciphertext of in to out (in_len bytes)
// and the ciphertext of extra_in (methods that support it) followed by the tag to out_tag, whose room
// is max_out_tag_len; *out_tag_len is what it wrote. Both return 1, or 0 with an error (room too
// small, overlapping buffers, a bad nonce, a nonce the TLS rules refuse, an input too long).
LC_API int EVP_AEAD_CTX_seal(const EVP_AEAD_CTX *ctx, uint8_t *out, size_t *out_len, size_t max_out_len,
                             const uint8_t *nonce, size_t nonce_len, const uint8_t *in, size_t in_len,
                             const uint8_t *ad, size_t ad_len) KLT_LC_NOEXCEPT;
LC_API int EVP_AEAD_CTX_seal_scatter(const EVP_AEAD_CTX *ctx, uint8_t *out, uint8_t *out_tag,
                                     size_t *out_tag_len, size_t max_out_tag_len, const uint8_t *nonce,
                                     size_t nonce_len, const uint8_t *in, size_t in_len,
                                     const uint8_t *extra_in, size_t extra_in_len, const uint8_t *ad,
                                     size_t ad_len) KLT_LC_NOEXCEPT;
// EVP_AEAD_CTX_open checks and decrypts in (ciphertext then tag) into out, *out_len becoming the
// plaintext length; out may be in itself. EVP_AEAD_CTX_open_gather takes the tag separately and writes
// in_len bytes. Both return 1, or 0 with an error (CIPHER_R_BAD_DECRYPT for a tag that does not
// match); on failure no plaintext is left in out.
LC_API int EVP_AEAD_CTX_open(const EVP_AEAD_CTX *ctx, uint8_t *out, size_t *out_len, size_t max_out_len,
                             const uint8_t *nonce, size_t nonce_len, const uint8_t *in, size_t in_len,
                             const uint8_t *ad, size_t ad_len) KLT_LC_NOEXCEPT;
LC_API int EVP_AEAD_CTX_open_gather(const EVP_AEAD_CTX *ctx, uint8_t *out, const uint8_t *nonce,
                                    size_t nonce_len, const uint8_t *in, size_t in_len, const uint8_t *in_tag,
                                    size_t in_tag_len, const uint8_t *ad, size_t ad_len) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
