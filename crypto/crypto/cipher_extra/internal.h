#pragma once
// ChaCha20-Poly1305 whole-message routines and their argument blocks (fixed layout).

#include <klt_lc/aead.h>

#include "../internal.h"

KLT_LC_EXTERN_C_BEGIN

struct chacha20_poly1305_seal_data {
  uint8_t key[32];
  uint32_t counter;
  uint8_t nonce[12];
  const uint8_t *extra_in_ciphertext;
  uint64_t extra_in_ciphertext_len;
};
typedef struct chacha20_poly1305_seal_data CHACHA20_POLY1305_SEAL_DATA;

struct chacha20_poly1305_open_data {
  uint8_t key[32];
  uint32_t counter;
  uint8_t nonce[12];
};
typedef struct chacha20_poly1305_open_data CHACHA20_POLY1305_OPEN_DATA;

// Encrypt (or decrypt) and authenticate in one pass; the 16-byte tag comes back in bytes 0-15
// of the block. The open routine does not compare tags.
void chacha20_poly1305_seal(uint8_t *out, const uint8_t *in, size_t in_len, const uint8_t *ad, size_t ad_len,
                            CHACHA20_POLY1305_SEAL_DATA *data) KLT_LC_NOEXCEPT;
void chacha20_poly1305_open(uint8_t *out, const uint8_t *in, size_t in_len, const uint8_t *ad, size_t ad_len,
                            CHACHA20_POLY1305_OPEN_DATA *data) KLT_LC_NOEXCEPT;

// Whether seal and open use the whole-message routines (SSE4.1), else ChaCha20 then Poly1305.
int chacha20_poly1305_use_whole_message(const uint32_t cap[4]) KLT_LC_NOEXCEPT;

// The two paths behind seal and open: 128-bit rows (SSE4.1) and 256-bit block pairs (AVX2 and
// BMI2), callable directly for differential tests; the entry routines choose by
// chacha20_poly1305_use_avx2.
void chacha20_poly1305_seal_sse41(uint8_t *out, const uint8_t *in, size_t in_len, const uint8_t *ad,
                                  size_t ad_len, CHACHA20_POLY1305_SEAL_DATA *data) KLT_LC_NOEXCEPT;
void chacha20_poly1305_open_sse41(uint8_t *out, const uint8_t *in, size_t in_len, const uint8_t *ad,
                                  size_t ad_len, CHACHA20_POLY1305_OPEN_DATA *data) KLT_LC_NOEXCEPT;
void chacha20_poly1305_seal_avx2(uint8_t *out, const uint8_t *in, size_t in_len, const uint8_t *ad,
                                 size_t ad_len, CHACHA20_POLY1305_SEAL_DATA *data) KLT_LC_NOEXCEPT;
void chacha20_poly1305_open_avx2(uint8_t *out, const uint8_t *in, size_t in_len, const uint8_t *ad,
                                 size_t ad_len, CHACHA20_POLY1305_OPEN_DATA *data) KLT_LC_NOEXCEPT;
int chacha20_poly1305_use_avx2(const uint32_t cap[4]) KLT_LC_NOEXCEPT;

// The state of the 256-bit paths' main passes (fixed layout: the assembly addresses it by offset).
struct chacha20_poly1305_pass_state {
  uint32_t words[12];  // ChaCha20 state words 4-15: key, block counter, nonce
  uint64_t h[3];       // Poly1305 accumulator, partially reduced as by the scalar steps
  uint64_t r0, r1;     // clamped r
  uint64_t s1;         // 5 * r1 / 4
};
typedef struct chacha20_poly1305_pass_state CHACHA20_POLY1305_PASS_STATE;

// `passes` main passes of 512 bytes: each takes the eight blocks from st's counter on (which then
// advances by 8), hashes the next 32 Poly1305 blocks of the stream at `hash`, and writes
// out = in ^ keystream. For open, a pass hashes all its blocks before it stores any output, so
// the stream may be in == out; for seal, the last 4 after, so the stream may run 64 bytes into
// the pass's own output. The assembly kernel (AVX2 and BMI2) is what the 256-bit paths run; the
// C++ twin, the 256-bit rows of the shared passes, gives the same bytes for tests.
void chacha20_poly1305_pass_avx2(uint8_t *out, const uint8_t *in, size_t passes, const uint8_t *hash,
                                 CHACHA20_POLY1305_PASS_STATE *st, int seal) KLT_LC_NOEXCEPT;
void chacha20_poly1305_pass_avx2_asm(uint8_t *out, const uint8_t *in, size_t passes, const uint8_t *hash,
                                     CHACHA20_POLY1305_PASS_STATE *st, int seal) KLT_LC_NOEXCEPT;
// One such pass that stores the keystream itself in ks while it hashes `blocks` (at most 32)
// blocks from `hash`: the last part of a message, or its first when nothing is to be hashed yet.
void chacha20_poly1305_keystream_avx2(uint8_t ks[512], const uint8_t *hash, size_t blocks,
                                      CHACHA20_POLY1305_PASS_STATE *st) KLT_LC_NOEXCEPT;
void chacha20_poly1305_keystream_avx2_asm(uint8_t ks[512], const uint8_t *hash, size_t blocks,
                                          CHACHA20_POLY1305_PASS_STATE *st) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
