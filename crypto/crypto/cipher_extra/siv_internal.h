/*
 * Declares the steps from which AES-GCM-SIV seal and open are put together. As in RFC 8452, the
 * nonce and the key-generating key give an authentication key and an encryption key; POLYVAL under
 * the first yields a digest that becomes the tag once encrypted, and the tag in turn seeds counter
 * mode. Sealing therefore has to hash the whole plaintext before it encrypts any of it. The caller
 * owns all state and passes tables, schedules and the running POLYVAL value between calls.
 */
#pragma once
// AES-GCM-SIV building blocks (POLYVAL, key schedules, key derivation, counter mode). They need
// AVX, AES-NI and PCLMULQDQ and test nothing: callers check the processor first. Schedules are
// bare sequences of round keys (11 or 15).

#include "../internal.h"

KLT_LC_EXTERN_C_BEGIN

void aesgcmsiv_htable_init(uint8_t out_htable[16 * 8], const uint8_t auth_key[16]) KLT_LC_NOEXCEPT;
void aesgcmsiv_htable6_init(uint8_t out_htable[16 * 6], const uint8_t auth_key[16]) KLT_LC_NOEXCEPT;
// in_out_poly is read as well as written, so one hash can span several calls; a new hash starts
// from sixteen zero bytes.
void aesgcmsiv_htable_polyval(const uint8_t htable[16 * 8], const uint8_t *msg, size_t len,
                              uint8_t in_out_poly[16]) KLT_LC_NOEXCEPT;
// Takes the key itself instead of a table, and counts its input in 16-byte blocks.
void aesgcmsiv_polyval_horner(uint8_t in_out_poly[16], const uint8_t key[16], const uint8_t *in,
                              size_t in_blocks) KLT_LC_NOEXCEPT;
void aes128gcmsiv_aes_ks(const uint8_t key[16], uint8_t out_schedule[16 * 11]) KLT_LC_NOEXCEPT;
void aes256gcmsiv_aes_ks(const uint8_t key[32], uint8_t out_schedule[16 * 15]) KLT_LC_NOEXCEPT;
void aes128gcmsiv_aes_ks_enc_x1(const uint8_t in[16], uint8_t out[16], uint8_t out_schedule[16 * 11],
                                const uint8_t key[16]) KLT_LC_NOEXCEPT;
void aes256gcmsiv_aes_ks_enc_x1(const uint8_t in[16], uint8_t out[16], uint8_t out_schedule[16 * 15],
                                const uint8_t key[32]) KLT_LC_NOEXCEPT;
void aes128gcmsiv_kdf(const uint8_t nonce[16], uint8_t out[16 * 4],
                      const uint8_t schedule[16 * 11]) KLT_LC_NOEXCEPT;
// RFC 8452 keeps 8 bytes of each encrypted block: six blocks give 48 bytes, a 16-byte
// authentication key and a 32-byte AES key. The 128-bit form needs 32 bytes, hence its four
// blocks.
void aes256gcmsiv_kdf(const uint8_t nonce[16], uint8_t out[16 * 6],
                      const uint8_t schedule[16 * 15]) KLT_LC_NOEXCEPT;
void aes128gcmsiv_ecb_enc_block(const uint8_t in[16], uint8_t out[16],
                                const uint8_t schedule[16 * 11]) KLT_LC_NOEXCEPT;
void aes256gcmsiv_ecb_enc_block(const uint8_t in[16], uint8_t out[16],
                                const uint8_t schedule[16 * 15]) KLT_LC_NOEXCEPT;
void aes128gcmsiv_enc_msg_x4(const uint8_t *in, uint8_t *out, const uint8_t tag[16],
                             const uint8_t schedule[16 * 11], size_t len) KLT_LC_NOEXCEPT;
void aes128gcmsiv_enc_msg_x8(const uint8_t *in, uint8_t *out, const uint8_t tag[16],
                             const uint8_t schedule[16 * 11], size_t len) KLT_LC_NOEXCEPT;
void aes256gcmsiv_enc_msg_x4(const uint8_t *in, uint8_t *out, const uint8_t tag[16],
                             const uint8_t schedule[16 * 15], size_t len) KLT_LC_NOEXCEPT;
void aes256gcmsiv_enc_msg_x8(const uint8_t *in, uint8_t *out, const uint8_t tag[16],
                             const uint8_t schedule[16 * 15], size_t len) KLT_LC_NOEXCEPT;
// dec_state: bytes 0-15 the POLYVAL accumulator (in/out), 16-31 the tag, 32-95 scratch.
void aes128gcmsiv_dec(const uint8_t *in, uint8_t *out, uint8_t dec_state[16 * 6],
                      const uint8_t htable6[16 * 6], const uint8_t schedule[16 * 11],
                      size_t len) KLT_LC_NOEXCEPT;
void aes256gcmsiv_dec(const uint8_t *in, uint8_t *out, uint8_t dec_state[16 * 6],
                      const uint8_t htable6[16 * 6], const uint8_t schedule[16 * 15],
                      size_t len) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
