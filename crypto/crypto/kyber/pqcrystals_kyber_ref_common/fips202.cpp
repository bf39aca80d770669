// SHA-3 and SHAKE of the round-3 Kyber code, on a Keccak-f[1600] of its own (one copy for the
// three parameter sets). Only what the KEM needs: SHAKE-128 absorbed in one go and squeezed in
// whole blocks, one-shot SHAKE-256, SHA3-256 and SHA3-512. No branch or index depends on the data.

#include "fips202.h"

#include <string.h>

namespace {

// Each hash here is a sponge: the absorb XORs input into the first r bytes of a 200-byte state,
// permutes after each full block and pads the last one, and the squeeze reads r bytes per
// permutation back out. Absorbing leaves the padded block unpermuted, so a permutation must come
// before any output; the squeeze helpers see to that, while the fixed-length hashes call it
// directly. The exported functions choose rate and domain byte. For SHAKE-128, absorb once, then
// squeeze as often as needed. The table holds one constant per round.
const uint64_t KeccakF_RoundConstants[24] = {
    0x0000000000000001ull, 0x0000000000008082ull, 0x800000000000808aull, 0x8000000080008000ull,
    0x000000000000808bull, 0x0000000080000001ull, 0x8000000080008081ull, 0x8000000000008009ull,
    0x000000000000008aull, 0x0000000000000088ull, 0x0000000080008009ull, 0x000000008000000aull,
    0x000000008000808bull, 0x800000000000008bull, 0x8000000000008089ull, 0x8000000000008003ull,
    0x8000000000008002ull, 0x8000000000000080ull, 0x000000000000800aull, 0x800000008000000aull,
    0x8000000080008081ull, 0x8000000000008080ull, 0x0000000080000001ull, 0x8000000080008008ull,
};

// Rotates left by n, 0 to 63. Zero needs its own case because a shift by 64 is undefined, and the
// permutation does pass 0 for lane (0, 0).
inline uint64_t rol(uint64_t v, int n) { return n == 0 ? v : (v << n) | (v >> (64 - n)); }

// Builds the lane byte by byte with p[0] lowest, so neither the host's byte order nor the
// alignment of p matters.
inline uint64_t load64(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; i++) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

inline void store64(uint8_t *p, uint64_t v) {
  for (int i = 0; i < 8; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Lane (x, y) is a<x><y> (state[x + 5y]). Each pass runs two rounds, the first from the a lanes
// into the e lanes and the second back, so the lanes stay in variables from load to store.
void KeccakF1600_StatePermute(uint64_t state[25]) {
  uint64_t a00 = state[0];
  uint64_t a10 = state[1];
  uint64_t a20 = state[2];
  uint64_t a30 = state[3];
  uint64_t a40 = state[4];
  uint64_t a01 = state[5];
  uint64_t a11 = state[6];
  uint64_t a21 = state[7];
  uint64_t a31 = state[8];
  uint64_t a41 = state[9];
  uint64_t a02 = state[10];
  uint64_t a12 = state[11];
  uint64_t a22 = state[12];
  uint64_t a32 = state[13];
  uint64_t a42 = state[14];
  uint64_t a03 = state[15];
  uint64_t a13 = state[16];
  uint64_t a23 = state[17];
  uint64_t a33 = state[18];
  uint64_t a43 = state[19];
  uint64_t a04 = state[20];
  uint64_t a14 = state[21];
  uint64_t a24 = state[22];
  uint64_t a34 = state[23];
  uint64_t a44 = state[24];
  uint64_t e00, e10, e20, e30, e40, e01, e11, e21, e31, e41, e02, e12, e22, e32, e42, e03, e13, e23, e33, e43,
      e04, e14, e24, e34, e44;
  uint64_t c[5], d[5], b[5][5];
  // Twelve passes of two rounds. The round count has to stay even, since only the second half of a
  // pass brings the result back to the a lanes that are stored.
  for (int round = 0; round < 24; round += 2) {
    c[0] = a00 ^ a01 ^ a02 ^ a03 ^ a04;
    c[1] = a10 ^ a11 ^ a12 ^ a13 ^ a14;
    c[2] = a20 ^ a21 ^ a22 ^ a23 ^ a24;
    c[3] = a30 ^ a31 ^ a32 ^ a33 ^ a34;
    c[4] = a40 ^ a41 ^ a42 ^ a43 ^ a44;
    // d[x] is c[x - 1] ^ rol(c[x + 1], 1) with indexes modulo 5, so d[0] wraps to c[4] and d[4] to
    // c[0].
    d[0] = c[4] ^ rol(c[1], 1);
    d[1] = c[0] ^ rol(c[2], 1);
    d[2] = c[1] ^ rol(c[3], 1);
    d[3] = c[2] ^ rol(c[4], 1);
    d[4] = c[3] ^ rol(c[0], 1);
    // Three steps in one: lane (x, y) takes d[x], is rotated by its own fixed offset and lands at
    // b[y][(2x + 3y) mod 5]. Lane (1, 2) gives 2 + 6 = 8, so it goes to b[2][3], rotated by 10.
    b[0][0] = rol(a00 ^ d[0], 0);
    b[1][3] = rol(a01 ^ d[0], 36);
    b[2][1] = rol(a02 ^ d[0], 3);
    b[3][4] = rol(a03 ^ d[0], 41);
    b[4][2] = rol(a04 ^ d[0], 18);
    b[0][2] = rol(a10 ^ d[1], 1);
    b[1][0] = rol(a11 ^ d[1], 44);
    b[2][3] = rol(a12 ^ d[1], 10);
    b[3][1] = rol(a13 ^ d[1], 45);
    b[4][4] = rol(a14 ^ d[1], 2);
    b[0][4] = rol(a20 ^ d[2], 62);
    b[1][2] = rol(a21 ^ d[2], 6);
    b[2][0] = rol(a22 ^ d[2], 43);
    b[3][3] = rol(a23 ^ d[2], 15);
    b[4][1] = rol(a24 ^ d[2], 61);
    b[0][1] = rol(a30 ^ d[3], 28);
    b[1][4] = rol(a31 ^ d[3], 55);
    b[2][2] = rol(a32 ^ d[3], 25);
    b[3][0] = rol(a33 ^ d[3], 21);
    b[4][3] = rol(a34 ^ d[3], 56);
    b[0][3] = rol(a40 ^ d[4], 27);
    b[1][1] = rol(a41 ^ d[4], 20);
    b[2][4] = rol(a42 ^ d[4], 39);
    b[3][2] = rol(a43 ^ d[4], 8);
    b[4][0] = rol(a44 ^ d[4], 14);
    // The only non-linear step: each lane is combined with its neighbours x + 1 and x + 2, modulo
    // 5, in the same row. Reading b and writing e keeps every input intact until all lanes are
    // done.
    e00 = b[0][0] ^ (~b[1][0] & b[2][0]);
    e01 = b[0][1] ^ (~b[1][1] & b[2][1]);
    e02 = b[0][2] ^ (~b[1][2] & b[2][2]);
    e03 = b[0][3] ^ (~b[1][3] & b[2][3]);
    e04 = b[0][4] ^ (~b[1][4] & b[2][4]);
    e10 = b[1][0] ^ (~b[2][0] & b[3][0]);
    e11 = b[1][1] ^ (~b[2][1] & b[3][1]);
    e12 = b[1][2] ^ (~b[2][2] & b[3][2]);
    e13 = b[1][3] ^ (~b[2][3] & b[3][3]);
    e14 = b[1][4] ^ (~b[2][4] & b[3][4]);
    e20 = b[2][0] ^ (~b[3][0] & b[4][0]);
    e21 = b[2][1] ^ (~b[3][1] & b[4][1]);
    e22 = b[2][2] ^ (~b[3][2] & b[4][2]);
    e23 = b[2][3] ^ (~b[3][3] & b[4][3]);
    e24 = b[2][4] ^ (~b[3][4] & b[4][4]);
    e30 = b[3][0] ^ (~b[4][0] & b[0][0]);
    e31 = b[3][1] ^ (~b[4][1] & b[0][1]);
    e32 = b[3][2] ^ (~b[4][2] & b[0][2]);
    e33 = b[3][3] ^ (~b[4][3] & b[0][3]);
    e34 = b[3][4] ^ (~b[4][4] & b[0][4]);
    e40 = b[4][0] ^ (~b[0][0] & b[1][0]);
    e41 = b[4][1] ^ (~b[0][1] & b[1][1]);
    e42 = b[4][2] ^ (~b[0][2] & b[1][2]);
    e43 = b[4][3] ^ (~b[0][3] & b[1][3]);
    e44 = b[4][4] ^ (~b[0][4] & b[1][4]);
    // Only lane (0, 0) takes the round constant, and it must do so before the parities below are
    // formed, because c[0] covers e00.
    e00 ^= KeccakF_RoundConstants[round];
    // Second round of the pass, with a and e swapped. A change to an offset or target in the first
    // half has to be repeated here.
    c[0] = e00 ^ e01 ^ e02 ^ e03 ^ e04;
    c[1] = e10 ^ e11 ^ e12 ^ e13 ^ e14;
    c[2] = e20 ^ e21 ^ e22 ^ e23 ^ e24;
    c[3] = e30 ^ e31 ^ e32 ^ e33 ^ e34;
    c[4] = e40 ^ e41 ^ e42 ^ e43 ^ e44;
    d[0] = c[4] ^ rol(c[1], 1);
    d[1] = c[0] ^ rol(c[2], 1);
    d[2] = c[1] ^ rol(c[3], 1);
    d[3] = c[2] ^ rol(c[4], 1);
    d[4] = c[3] ^ rol(c[0], 1);
    b[0][0] = rol(e00 ^ d[0], 0);
    b[1][3] = rol(e01 ^ d[0], 36);
    b[2][1] = rol(e02 ^ d[0], 3);
    b[3][4] = rol(e03 ^ d[0], 41);
    b[4][2] = rol(e04 ^ d[0], 18);
    b[0][2] = rol(e10 ^ d[1], 1);
    b[1][0] = rol(e11 ^ d[1], 44);
    b[2][3] = rol(e12 ^ d[1], 10);
    b[3][1] = rol(e13 ^ d[1], 45);
    b[4][4] = rol(e14 ^ d[1], 2);
    b[0][4] = rol(e20 ^ d[2], 62);
    b[1][2] = rol(e21 ^ d[2], 6);
    b[2][0] = rol(e22 ^ d[2], 43);
    b[3][3] = rol(e23 ^ d[2], 15);
    b[4][1] = rol(e24 ^ d[2], 61);
    b[0][1] = rol(e30 ^ d[3], 28);
    b[1][4] = rol(e31 ^ d[3], 55);
    b[2][2] = rol(e32 ^ d[3], 25);
    b[3][0] = rol(e33 ^ d[3], 21);
    b[4][3] = rol(e34 ^ d[3], 56);
    b[0][3] = rol(e40 ^ d[4], 27);
    b[1][1] = rol(e41 ^ d[4], 20);
    b[2][4] = rol(e42 ^ d[4], 39);
    b[3][2] = rol(e43 ^ d[4], 8);
    b[4][0] = rol(e44 ^ d[4], 14);
    a00 = b[0][0] ^ (~b[1][0] & b[2][0]);
    a01 = b[0][1] ^ (~b[1][1] & b[2][1]);
    a02 = b[0][2] ^ (~b[1][2] & b[2][2]);
    a03 = b[0][3] ^ (~b[1][3] & b[2][3]);
    a04 = b[0][4] ^ (~b[1][4] & b[2][4]);
    a10 = b[1][0] ^ (~b[2][0] & b[3][0]);
    a11 = b[1][1] ^ (~b[2][1] & b[3][1]);
    a12 = b[1][2] ^ (~b[2][2] & b[3][2]);
    a13 = b[1][3] ^ (~b[2][3] & b[3][3]);
    a14 = b[1][4] ^ (~b[2][4] & b[3][4]);
    a20 = b[2][0] ^ (~b[3][0] & b[4][0]);
    a21 = b[2][1] ^ (~b[3][1] & b[4][1]);
    a22 = b[2][2] ^ (~b[3][2] & b[4][2]);
    a23 = b[2][3] ^ (~b[3][3] & b[4][3]);
    a24 = b[2][4] ^ (~b[3][4] & b[4][4]);
    a30 = b[3][0] ^ (~b[4][0] & b[0][0]);
    a31 = b[3][1] ^ (~b[4][1] & b[0][1]);
    a32 = b[3][2] ^ (~b[4][2] & b[0][2]);
    a33 = b[3][3] ^ (~b[4][3] & b[0][3]);
    a34 = b[3][4] ^ (~b[4][4] & b[0][4]);
    a40 = b[4][0] ^ (~b[0][0] & b[1][0]);
    a41 = b[4][1] ^ (~b[0][1] & b[1][1]);
    a42 = b[4][2] ^ (~b[0][2] & b[1][2]);
    a43 = b[4][3] ^ (~b[0][3] & b[1][3]);
    a44 = b[4][4] ^ (~b[0][4] & b[1][4]);
    a00 ^= KeccakF_RoundConstants[round + 1];
  }
  state[0] = a00;
  state[1] = a10;
  state[2] = a20;
  state[3] = a30;
  state[4] = a40;
  state[5] = a01;
  state[6] = a11;
  state[7] = a21;
  state[8] = a31;
  state[9] = a41;
  state[10] = a02;
  state[11] = a12;
  state[12] = a22;
  state[13] = a32;
  state[14] = a42;
  state[15] = a03;
  state[16] = a13;
  state[17] = a23;
  state[18] = a33;
  state[19] = a43;
  state[20] = a04;
  state[21] = a14;
  state[22] = a24;
  state[23] = a34;
  state[24] = a44;
}

// Absorbs the whole input with rate r and domain byte p into a fresh state; the permutation after
// the padding is left to the squeeze.
void keccak_absorb_once(uint64_t s[25], unsigned r, const uint8_t *in, size_t inlen, uint8_t p) {
  for (int i = 0; i < 25; i++) s[i] = 0;
  // Leaves fewer than r bytes for the tail. Input of exactly r bytes is used up here, and the
  // padding then gets a block of its own.
  while (inlen >= r) {
    // r is a multiple of 8, so whole lanes suffice, 21 of them at rate 168. Input never reaches
    // the lanes from r / 8 on; only the permutation changes those.
    for (unsigned i = 0; i < r / 8; i++) s[i] ^= load64(in + 8 * i);
    in += r;
    inlen -= r;
    KeccakF1600_StatePermute(s);
  }
  // Same byte order as load64. In a tail of 10 bytes the last one goes to lane 1 at shift 8, and
  // the domain byte follows at shift 16.
  for (size_t i = 0; i < inlen; i++) s[i / 8] ^= static_cast<uint64_t>(in[i]) << (8 * (i % 8));
  s[inlen / 8] ^= static_cast<uint64_t>(p) << (8 * (inlen % 8));
  // Sets the top bit of byte r - 1, which ends the padding. With a tail of r - 1 bytes the domain
  // byte sits in that same byte, and XOR merges them: 0x1F becomes 0x9F.
  s[(r - 1) / 8] ^= 1ull << 63;
}

// Permutes before each block, which completes the absorb and lets a later call continue the
// stream. out needs room for nblocks * r bytes.
void keccak_squeezeblocks(uint8_t *out, size_t nblocks, uint64_t s[25], unsigned r) {
  while (nblocks > 0) {
    KeccakF1600_StatePermute(s);
    for (unsigned i = 0; i < r / 8; i++) store64(out + 8 * i, s[i]);
    out += r;
    nblocks--;
  }
}

// Delivers outlen bytes from pos on, permuting whenever the current block is spent; returns the
// new position.
unsigned keccak_squeeze(uint8_t *out, size_t outlen, uint64_t s[25], unsigned pos, unsigned r) {
  while (outlen > 0) {
    // pos == r means that the current block is used up, as it is right after an absorb.
    if (pos == r) {
      KeccakF1600_StatePermute(s);
      pos = 0;
    }
    unsigned i = pos;
    // Stops at the end of the block or of the request. From pos 130 at rate 136, a request for 10
    // bytes gets 6 here and 4 after the next permutation.
    for (; i < r && i < pos + outlen; i++) *out++ = static_cast<uint8_t>(s[i / 8] >> (8 * (i % 8)));
    outlen -= i - pos;
    pos = i;
  }
  return pos;
}

// Each rate is 200 bytes less the capacity: 200 - 32 = 168 for SHAKE128, 200 - 128 = 72 for
// SHA3-512. It must be a multiple of 8, since blocks are handled in whole lanes.
constexpr unsigned SHAKE128_RATE = 168, SHAKE256_RATE = 136, SHA3_256_RATE = 136, SHA3_512_RATE = 72;

}  // namespace

extern "C" void pqcrystals_kyber_fips202_ref_shake128_absorb_once(r3_keccak_state *state, const uint8_t *in,
                                                                  size_t inlen) noexcept {
  // 0x1F holds the SHAKE suffix and the first padding bit. The SHA-3 functions pass 0x06, which
  // keeps their outputs apart even at an equal rate.
  keccak_absorb_once(state->s, SHAKE128_RATE, in, inlen, 0x1F);
  state->pos = SHAKE128_RATE;
}

extern "C" void pqcrystals_kyber_fips202_ref_shake128_squeezeblocks(uint8_t *out, size_t nblocks,
                                                                    r3_keccak_state *state) noexcept {
  keccak_squeezeblocks(out, nblocks, state->s, SHAKE128_RATE);
}

extern "C" void pqcrystals_kyber_fips202_ref_shake256_absorb_once(r3_keccak_state *state, const uint8_t *in,
                                                                  size_t inlen) noexcept {
  keccak_absorb_once(state->s, SHAKE256_RATE, in, inlen, 0x1F);
  state->pos = SHAKE256_RATE;
}

extern "C" void pqcrystals_kyber_fips202_ref_shake256(uint8_t *out, size_t outlen, const uint8_t *in,
                                                      size_t inlen) noexcept {
  r3_keccak_state state;
  pqcrystals_kyber_fips202_ref_shake256_absorb_once(&state, in, inlen);
  const size_t nblocks = outlen / SHAKE256_RATE;
  keccak_squeezeblocks(out, nblocks, state.s, SHAKE256_RATE);
  out += nblocks * SHAKE256_RATE;
  outlen -= nblocks * SHAKE256_RATE;
  // pos still equals the rate from the absorb, which also holds after whole blocks, so a remainder
  // starts with a fresh permutation. For 200 bytes, one block of 136 is out already and 64 come
  // from here.
  keccak_squeeze(out, outlen, state.s, state.pos, SHAKE256_RATE);
}

extern "C" void pqcrystals_kyber_fips202_ref_sha3_256(uint8_t h[32], const uint8_t *in,
                                                      size_t inlen) noexcept {
  uint64_t s[25];
  keccak_absorb_once(s, SHA3_256_RATE, in, inlen, 0x06);
  // The digest takes 32 of the 136 bytes in a block, so a single permutation yields all of it.
  KeccakF1600_StatePermute(s);
  for (int i = 0; i < 4; i++) store64(h + 8 * i, s[i]);
}

extern "C" void pqcrystals_kyber_fips202_ref_sha3_512(uint8_t h[64], const uint8_t *in,
                                                      size_t inlen) noexcept {
  uint64_t s[25];
  keccak_absorb_once(s, SHA3_512_RATE, in, inlen, 0x06);
  // Eight of the nine lanes in the 72-byte block form the digest, so one permutation is enough
  // here too.
  KeccakF1600_StatePermute(s);
  for (int i = 0; i < 8; i++) store64(h + 8 * i, s[i]);
}
