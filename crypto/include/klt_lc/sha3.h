// SHA-3 and SHAKE (FIPS 202) on one Keccak-f[1600] sponge.
#pragma once

#include <klt_lc/base.h>

KLT_LC_EXTERN_C_BEGIN

#define SHA3_MAX_BLOCKSIZE 168
#define SHA3_224_DIGEST_LENGTH 28
#define SHA3_256_DIGEST_LENGTH 32
#define SHA3_384_DIGEST_LENGTH 48
#define SHA3_512_DIGEST_LENGTH 64
#define SHAKE128_BLOCKSIZE 168
#define SHAKE256_BLOCKSIZE 136
#define SHA3_PAD_CHAR 0x06
#define SHAKE_PAD_CHAR 0x1F

#define KECCAK1600_STATE_ABSORB 0
#define KECCAK1600_STATE_SQUEEZE 1
#define KECCAK1600_STATE_FINAL 2

typedef struct sha3_state_st {
  uint64_t A[25];  // lane (x, y) is A[5y + x]
  uint64_t block_size;
  uint64_t md_size;
  uint64_t buffered;
  uint8_t buf[SHA3_MAX_BLOCKSIZE];
  uint8_t pad;
  uint8_t state;
} SHA3_STATE;

// SHA3_Init sets up a caller-owned state for SHA3-bit_len (224, 256, 384 or 512), SHAKE_Init for
// SHAKE of that rate (SHAKE128_BLOCKSIZE or SHAKE256_BLOCKSIZE); both return 0 for anything else or a
// null state. FIPS202_Update absorbs len bytes, FIPS202_Finalize pads and absorbs the last block; both
// return 0 once output has started. SHA3_Final writes the digest (md_size bytes) and ends the state;
// 0 for null arguments or a state already finished.
LC_API int SHA3_Init(SHA3_STATE *ctx, size_t bit_len) KLT_LC_NOEXCEPT;
LC_API int SHAKE_Init(SHA3_STATE *ctx, size_t block_size) KLT_LC_NOEXCEPT;
LC_API int FIPS202_Update(SHA3_STATE *ctx, const void *data, size_t len) KLT_LC_NOEXCEPT;
LC_API int FIPS202_Finalize(SHA3_STATE *ctx) KLT_LC_NOEXCEPT;
LC_API int SHA3_Final(uint8_t *md, SHA3_STATE *ctx) KLT_LC_NOEXCEPT;
// One-shot SHAKE output of len bytes; the sponge is spent afterwards (len 0 leaves it absorbing).
LC_API int SHAKE_Final(uint8_t *md, SHA3_STATE *ctx, size_t len) KLT_LC_NOEXCEPT;
// Incremental SHAKE output; successive calls continue one output stream.
LC_API int SHAKE_Squeeze(uint8_t *md, SHA3_STATE *ctx, size_t len) KLT_LC_NOEXCEPT;

// The permutation over 24 rounds with the round constants rc (KLTLC_keccak_iotas).
LC_API void sha3_keccak_f1600(uint64_t A[25], const uint64_t *rc) KLT_LC_NOEXCEPT;
LC_API extern const uint64_t KLTLC_keccak_iotas[24];
// Sponge steps at rate r bytes (a multiple of 8 below 200; other rates stop the process).
// Keccak1600_Absorb XORs in every whole block of in, permuting after each, and returns the bytes left
// over (len mod r). Keccak1600_Squeeze writes len bytes, permuting before each block (before the first
// one only when padded is set, i.e. the last absorbed block has not been permuted yet).
// KeccakF1600_XORBytes and KeccakF1600_ExtractBytes move len (at most one block of) bytes into or out
// of the lanes, little-endian.
LC_API size_t Keccak1600_Absorb(uint64_t A[25], const uint8_t *in, size_t len, size_t r) KLT_LC_NOEXCEPT;
LC_API void Keccak1600_Squeeze(uint64_t A[25], uint8_t *out, size_t len, size_t r,
                               int padded) KLT_LC_NOEXCEPT;
LC_API void KeccakF1600_XORBytes(uint64_t A[25], const uint8_t *in, size_t len) KLT_LC_NOEXCEPT;
LC_API void KeccakF1600_ExtractBytes(const uint64_t A[25], uint8_t *out, size_t len) KLT_LC_NOEXCEPT;
// Four independent sponges side by side (A4 is 4 x 25 lanes, zeroed by the caller).
LC_API void Keccak1600_Absorb_once_x4(uint64_t A4[100], const uint8_t *in0, const uint8_t *in1,
                                      const uint8_t *in2, const uint8_t *in3, size_t inlen, size_t r,
                                      uint8_t pad) KLT_LC_NOEXCEPT;
LC_API void Keccak1600_Squeezeblocks_x4(uint64_t A4[100], uint8_t *out0, uint8_t *out1, uint8_t *out2,
                                        uint8_t *out3, size_t nblocks, size_t r) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
