// Keccak-p[1600, 24] (FIPS 202) and the sponge's absorb and squeeze steps. Constant time: no branch
// or address depends on the state.

#include <klt_lc/sha3.h>

#include "internal.h"

static_assert(sizeof(SHA3_STATE) == 400, "SHA3_STATE layout");
static_assert(offsetof(SHA3_STATE, buf) == 224, "SHA3_STATE layout");

extern "C" const uint64_t KLTLC_keccak_iotas[24] = {
    0x0000000000000001, 0x0000000000008082, 0x800000000000808a, 0x8000000080008000, 0x000000000000808b,
    0x0000000080000001, 0x8000000080008081, 0x8000000000008009, 0x000000000000008a, 0x0000000000000088,
    0x0000000080008009, 0x000000008000000a, 0x000000008000808b, 0x800000000000008b, 0x8000000000008089,
    0x8000000000008003, 0x8000000000008002, 0x8000000000000080, 0x000000000000800a, 0x800000008000000a,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008,
};

namespace {

// Rotation offsets, indexed by lane 5y + x.
constexpr int kRho[25] = {0,  1,  62, 28, 27, 36, 44, 6,  55, 20, 3,  10, 43,
                          25, 39, 41, 45, 15, 21, 8,  18, 2,  61, 56, 14};

// Source lane of each destination lane under pi, (x, y) -> (y, 2x + 3y): lane (x, y) comes from
// (3(y - 3x) mod 5, x), since 3 is the inverse of 2 mod 5.
constexpr int pi_src(int x, int y) { return 5 * x + ((y - 3 * x) % 5 + 5) * 3 % 5; }

// One round from `in` to `out` (theta, rho, pi, chi, iota). C holds the column parities of `in` on
// entry and those of `out` on exit: they are gathered while `out` is written, so theta never reads
// the state back. Every index and rotation is a constant, so nothing depends on the state; rho, pi
// and chi run one output row at a time, so only that row's five rotated lanes are live at once.
__attribute__((always_inline)) inline void keccak_round(const uint64_t in[25], uint64_t out[25],
                                                        uint64_t C[5], uint64_t rc) {
  uint64_t D[5];
#pragma GCC unroll 5
  for (int x = 0; x < 5; x++) D[x] = C[(x + 4) % 5] ^ CRYPTO_rotl_u64(C[(x + 1) % 5], 1);
#pragma GCC unroll 5
  for (int y = 0; y < 5; y++) {
    uint64_t B[5];
#pragma GCC unroll 5
    for (int x = 0; x < 5; x++) {
      const int i = pi_src(x, y);
      B[x] = CRYPTO_rotl_u64(in[i] ^ D[i % 5], kRho[i]);
    }
#pragma GCC unroll 5
    for (int x = 0; x < 5; x++) {
      uint64_t v = B[x] ^ (~B[(x + 1) % 5] & B[(x + 2) % 5]);
      if (y == 0 && x == 0) v ^= rc;
      out[5 * y + x] = v;
      C[x] = y == 0 ? v : C[x] ^ v;
    }
  }
}

// Two rounds a pass, from S into T and back. The rounds work on local copies the compiler can keep
// mostly in registers (the caller's state may alias the round constants).
__attribute__((always_inline)) inline void keccak_f1600(uint64_t A[25], const uint64_t *rc) {
  uint64_t S[25], T[25], C[5];
#pragma GCC unroll 25
  for (int i = 0; i < 25; i++) S[i] = A[i];
#pragma GCC unroll 5
  for (int x = 0; x < 5; x++) C[x] = S[x] ^ S[x + 5] ^ S[x + 10] ^ S[x + 15] ^ S[x + 20];
  for (int round = 0; round < 24; round += 2) {
    keccak_round(S, T, C, rc[round]);
    keccak_round(T, S, C, rc[round + 1]);
  }
#pragma GCC unroll 25
  for (int i = 0; i < 25; i++) A[i] = S[i];
}

}  // namespace

extern "C" void sha3_keccak_f1600_nohw(uint64_t A[25], const uint64_t *rc) noexcept { keccak_f1600(A, rc); }

// The same rounds where the processor has ANDN and RORX: chi's and-not and the rotations then take
// one instruction each and leave their sources intact.
extern "C" __attribute__((target("bmi,bmi2"))) void sha3_keccak_f1600_bmi2(uint64_t A[25],
                                                                           const uint64_t *rc) noexcept {
  keccak_f1600(A, rc);
}

extern "C" void sha3_keccak_f1600(uint64_t A[25], const uint64_t *rc) noexcept {
  if (sha3_keccak_use_bmi2(OPENSSL_ia32cap_P)) {
    sha3_keccak_f1600_bmi2(A, rc);
  } else {
    sha3_keccak_f1600_nohw(A, rc);
  }
}

extern "C" void KeccakF1600_XORBytes(uint64_t A[25], const uint8_t *in, size_t len) noexcept {
  LC_ASSERT(len <= SHA3_MAX_BLOCKSIZE);
  size_t i = 0;
  for (; len >= 8; i++, len -= 8, in += 8) A[i] ^= CRYPTO_load_u64_le(in);
  if (len != 0) {
    uint8_t last[8] = {0};
    memcpy(last, in, len);
    A[i] ^= CRYPTO_load_u64_le(last);
  }
}

extern "C" void KeccakF1600_ExtractBytes(const uint64_t A[25], uint8_t *out, size_t len) noexcept {
  LC_ASSERT(len <= SHA3_MAX_BLOCKSIZE);
  size_t i = 0;
  for (; len >= 8; i++, len -= 8, out += 8) CRYPTO_store_u64_le(out, A[i]);
  if (len != 0) {
    uint8_t last[8];
    CRYPTO_store_u64_le(last, A[i]);
    memcpy(out, last, len);
  }
}

extern "C" size_t Keccak1600_Absorb(uint64_t A[25], const uint8_t *in, size_t len, size_t r) noexcept {
  LC_ASSERT(r < (25 * sizeof(A[0])) && (r % 8) == 0);
  // A zero rate would never consume input; callers refuse it before coming here.
  LC_ASSERT(r != 0);
  while (len >= r) {
    KeccakF1600_XORBytes(A, in, r);
    sha3_keccak_f1600(A, KLTLC_keccak_iotas);
    in += r;
    len -= r;
  }
  return len;
}

extern "C" void Keccak1600_Squeeze(uint64_t A[25], uint8_t *out, size_t len, size_t r, int padded) noexcept {
  LC_ASSERT(r < (25 * sizeof(A[0])) && (r % 8) == 0);
  LC_ASSERT(r != 0 || len == 0);
  bool first = true;
  while (len != 0) {
    if (!first || padded) sha3_keccak_f1600(A, KLTLC_keccak_iotas);
    first = false;
    const size_t n = len < r ? len : r;
    KeccakF1600_ExtractBytes(A, out, n);
    out += n;
    len -= n;
  }
}

extern "C" void Keccak1600_Absorb_once_x4(uint64_t A4[100], const uint8_t *in0, const uint8_t *in1,
                                          const uint8_t *in2, const uint8_t *in3, size_t inlen, size_t r,
                                          uint8_t pad) noexcept {
  LC_ASSERT(r <= SHA3_MAX_BLOCKSIZE);
  LC_ASSERT((r % 8) == 0 && r != 0);
  const uint8_t *in[4] = {in0, in1, in2, in3};
  while (inlen >= r) {
    for (int k = 0; k < 4; k++) {
      KeccakF1600_XORBytes(A4 + 25 * k, in[k], r);
      in[k] += r;
    }
    for (int k = 0; k < 4; k++) sha3_keccak_f1600(A4 + 25 * k, KLTLC_keccak_iotas);
    inlen -= r;
  }
  uint8_t blocks[4][SHA3_MAX_BLOCKSIZE];
  for (int k = 0; k < 4; k++) {
    memset(blocks[k], 0, sizeof(blocks[k]));
    OPENSSL_memcpy(blocks[k], in[k], inlen);
    blocks[k][inlen] |= pad;
    blocks[k][r - 1] |= 0x80;
    KeccakF1600_XORBytes(A4 + 25 * k, blocks[k], r);
  }
  OPENSSL_cleanse(blocks, sizeof(blocks));
}

extern "C" void Keccak1600_Squeezeblocks_x4(uint64_t A4[100], uint8_t *out0, uint8_t *out1, uint8_t *out2,
                                            uint8_t *out3, size_t nblocks, size_t r) noexcept {
  uint8_t *out[4] = {out0, out1, out2, out3};
  for (; nblocks > 0; nblocks--) {
    for (int k = 0; k < 4; k++) {
      sha3_keccak_f1600(A4 + 25 * k, KLTLC_keccak_iotas);
      KeccakF1600_ExtractBytes(A4 + 25 * k, out[k], r);
      out[k] += r;
    }
  }
}
