// Portable constant-time AES. Eight blocks are bit-sliced across eight 128-bit words so that
// SubBytes is a Boolean circuit; no table is indexed by key or data.

#include <string.h>

#include "internal.h"

namespace {

// Runs AES on up to eight blocks at once by turning them into eight bit planes, one for each bit
// position of a byte. An entry point expands the stored key bytes into a bit-sliced schedule,
// transposes its input, runs the rounds on the planes and transposes back. Key set-up must come
// first, because the rounds take both the key bytes and the round count from the key. Transposing
// leaves byte positions alone, so the row and column steps treat each plane alike.
typedef unsigned __int128 aes_word_t;

constexpr aes_word_t rep32(uint32_t v) {
  aes_word_t w = v;
  return w | (w << 32) | (w << 64) | (w << 96);
}
constexpr aes_word_t rep8(uint8_t b) { return rep32(0x01010101u * b); }

inline aes_word_t load_word(const uint8_t *p) {
  aes_word_t w;
  memcpy(&w, p, 16);
  return w;
}
inline void store_word(uint8_t *p, aes_word_t w) { memcpy(p, &w, 16); }

struct Batch {
  aes_word_t w[8];
};

struct Schedule {
  Batch keys[AES_MAXNR + 1];
};

// Exchanges the bits of a under m << s with the bits of b under m through one XOR difference. With
// m = 0x55 and s = 1, the odd bits of a trade places with the even bits of b. Bits shifted over a
// byte border fall outside the masks used here, so bytes do not mix.
inline void swap_bits(aes_word_t &a, aes_word_t &b, aes_word_t m, int s) {
  aes_word_t d = ((a >> s) ^ b) & m;
  b ^= d;
  a ^= d << s;
}

// Its own inverse: afterwards bit j of byte k of word i is bit i of byte k of block j.
void transpose(Batch &b) {
  const aes_word_t m1 = rep8(0x55), m2 = rep8(0x33), m4 = rep8(0x0f);
  swap_bits(b.w[0], b.w[1], m1, 1);
  swap_bits(b.w[2], b.w[3], m1, 1);
  swap_bits(b.w[4], b.w[5], m1, 1);
  swap_bits(b.w[6], b.w[7], m1, 1);
  swap_bits(b.w[0], b.w[2], m2, 2);
  swap_bits(b.w[1], b.w[3], m2, 2);
  swap_bits(b.w[4], b.w[6], m2, 2);
  swap_bits(b.w[5], b.w[7], m2, 2);
  swap_bits(b.w[0], b.w[4], m4, 4);
  swap_bits(b.w[1], b.w[5], m4, 4);
  swap_bits(b.w[2], b.w[6], m4, 4);
  swap_bits(b.w[3], b.w[7], m4, 4);
}

// Slots from n upwards become zero blocks, so no more than 16 * n bytes are read.
void to_batch(Batch &b, const uint8_t *blocks, size_t n) {
  for (size_t i = 0; i < 8; i++) b.w[i] = i < n ? load_word(blocks + 16 * i) : 0;
  transpose(b);
}

// Transposes a copy, leaving the caller's planes intact. n must not exceed 8, the number of slots.
void from_batch(uint8_t *blocks, size_t n, const Batch &in) {
  Batch b = in;
  transpose(b);
  for (size_t i = 0; i < n; i++) store_word(blocks + 16 * i, b.w[i]);
}

// Puts the same round key in all eight slots before transposing, so one XOR per plane keys every
// block. round_count must be Nr here, which gives Nr + 1 round keys.
void expand_schedule(Schedule &s, const AES_KEY *key) {
  for (unsigned r = 0; r <= key->round_count; r++) {
    aes_word_t k = load_word(reinterpret_cast<const uint8_t *>(key->round_keys) + 16 * r);
    for (int i = 0; i < 8; i++) s.keys[r].w[i] = k;
    transpose(s.keys[r]);
  }
}

inline void add_round_key(Batch &b, const Batch &k) {
  for (int i = 0; i < 8; i++) b.w[i] ^= k.w[i];
}

// Boyar-Peralta S-box circuit; inputs and outputs most significant plane first.
void sub_bytes(Batch &b) {
  // A linear layer feeds the shared nonlinear middle (the M terms), and a second linear layer (the
  // L terms) forms the outputs. The four complemented outputs, planes 6, 5, 1 and 0, add the
  // constant 0x63: an all-zero input byte makes every T, M and L zero and so yields 0x63.
  aes_word_t U0 = b.w[7], U1 = b.w[6], U2 = b.w[5], U3 = b.w[4], U4 = b.w[3], U5 = b.w[2], U6 = b.w[1],
             U7 = b.w[0];
  aes_word_t T1 = U0 ^ U3, T2 = U0 ^ U5, T3 = U0 ^ U6, T4 = U3 ^ U5, T5 = U4 ^ U6;
  aes_word_t T6 = T1 ^ T5, T7 = U1 ^ U2, T8 = U7 ^ T6, T9 = U7 ^ T7, T10 = T6 ^ T7;
  aes_word_t T11 = U1 ^ U5, T12 = U2 ^ U5, T13 = T3 ^ T4, T14 = T6 ^ T11, T15 = T5 ^ T11;
  aes_word_t T16 = T5 ^ T12, T17 = T9 ^ T16, T18 = U3 ^ U7, T19 = T7 ^ T18, T20 = T1 ^ T19;
  aes_word_t T21 = U6 ^ U7, T22 = T7 ^ T21, T23 = T2 ^ T22, T24 = T2 ^ T10, T25 = T20 ^ T17;
  aes_word_t T26 = T3 ^ T16, T27 = T1 ^ T12;
  aes_word_t M1 = T13 & T6, M2 = T23 & T8, M3 = T14 ^ M1, M4 = T19 & U7, M5 = M4 ^ M1;
  aes_word_t M6 = T3 & T16, M7 = T22 & T9, M8 = T26 ^ M6, M9 = T20 & T17, M10 = M9 ^ M6;
  aes_word_t M11 = T1 & T15, M12 = T4 & T27, M13 = M12 ^ M11, M14 = T2 & T10, M15 = M14 ^ M11;
  aes_word_t M16 = M3 ^ M2, M17 = M5 ^ T24, M18 = M8 ^ M7, M19 = M10 ^ M15, M20 = M16 ^ M13;
  aes_word_t M21 = M17 ^ M15, M22 = M18 ^ M13, M23 = M19 ^ T25, M24 = M22 ^ M23;
  aes_word_t M25 = M22 & M20, M26 = M21 ^ M25, M27 = M20 ^ M21, M28 = M23 ^ M25;
  aes_word_t M29 = M28 & M27, M30 = M26 & M24, M31 = M20 & M23, M32 = M27 & M31;
  aes_word_t M33 = M27 ^ M25, M34 = M21 & M22, M35 = M24 & M34, M36 = M24 ^ M25;
  aes_word_t M37 = M21 ^ M29, M38 = M32 ^ M33, M39 = M23 ^ M30, M40 = M35 ^ M36;
  aes_word_t M41 = M38 ^ M40, M42 = M37 ^ M39, M43 = M37 ^ M38, M44 = M39 ^ M40;
  aes_word_t M45 = M42 ^ M41;
  aes_word_t M46 = M44 & T6, M47 = M40 & T8, M48 = M39 & U7, M49 = M43 & T16, M50 = M38 & T9;
  aes_word_t M51 = M37 & T17, M52 = M42 & T15, M53 = M45 & T27, M54 = M41 & T10;
  aes_word_t M55 = M44 & T13, M56 = M40 & T23, M57 = M39 & T19, M58 = M43 & T3;
  aes_word_t M59 = M38 & T22, M60 = M37 & T20, M61 = M42 & T1, M62 = M45 & T4, M63 = M41 & T2;
  aes_word_t L0 = M61 ^ M62, L1 = M50 ^ M56, L2 = M46 ^ M48, L3 = M47 ^ M55, L4 = M54 ^ M58;
  aes_word_t L5 = M49 ^ M61, L6 = M62 ^ L5, L7 = M46 ^ L3, L8 = M51 ^ M59, L9 = M52 ^ M53;
  aes_word_t L10 = M53 ^ L4, L11 = M60 ^ L2, L12 = M48 ^ M51, L13 = M50 ^ L0, L14 = M52 ^ M61;
  aes_word_t L15 = M55 ^ L1, L16 = M56 ^ L0, L17 = M57 ^ L1, L18 = M58 ^ L8, L19 = M63 ^ L4;
  aes_word_t L20 = L0 ^ L1, L21 = L1 ^ L7, L22 = L3 ^ L12, L23 = L18 ^ L2, L24 = L15 ^ L9;
  aes_word_t L25 = L6 ^ L10, L26 = L7 ^ L9, L27 = L8 ^ L10, L28 = L11 ^ L14, L29 = L11 ^ L17;
  b.w[7] = L6 ^ L24;
  b.w[6] = ~(L16 ^ L26);
  b.w[5] = ~(L19 ^ L28);
  b.w[4] = L6 ^ L21;
  b.w[3] = L20 ^ L22;
  b.w[2] = L25 ^ L29;
  b.w[1] = ~(L13 ^ L27);
  b.w[0] = ~(L6 ^ L23);
}

// Inverse of the S-box's affine map: bit i = x(i+2) ^ x(i+5) ^ x(i+7) ^ bit i of 0x05.
void inv_affine(Batch &b) {
  // The copy is needed because each output plane reads three input planes, some of which would
  // already be overwritten. As a check, 0x63 maps back to 0x00.
  aes_word_t x[8];
  for (int i = 0; i < 8; i++) x[i] = b.w[i];
  for (int i = 0; i < 8; i++) {
    b.w[i] = x[(i + 2) % 8] ^ x[(i + 5) % 8] ^ x[(i + 7) % 8];
  }
  b.w[0] = ~b.w[0];
  b.w[2] = ~b.w[2];
}

// The S-box is a field inversion followed by the affine map. Undoing the affine map on both sides
// of the forward circuit leaves just the inversion after an inverse affine map, which is the
// inverse S-box, so no second circuit is needed.
void inv_sub_bytes(Batch &b) {
  inv_affine(b);
  sub_bytes(b);
  inv_affine(b);
}

const aes_word_t ROW0 = rep32(0x000000ff), ROW1 = rep32(0x0000ff00), ROW2 = rep32(0x00ff0000),
                 ROW3 = rep32(0xff000000);

inline aes_word_t rotr128(aes_word_t w, int n) { return (w >> n) | (w << (128 - n)); }
inline aes_word_t rotl128(aes_word_t w, int n) { return (w << n) | (w >> (128 - n)); }

// Rotating right by 32 bits moves each column one place down, so row 1 of column 0 comes from
// column 1 (byte 1 takes byte 5). Rows 2 and 3 move by two and three columns.
void shift_rows(Batch &b) {
  for (auto &w : b.w) {
    w = (w & ROW0) | (rotr128(w, 32) & ROW1) | (rotr128(w, 64) & ROW2) | (rotr128(w, 96) & ROW3);
  }
}

void inv_shift_rows(Batch &b) {
  for (auto &w : b.w) {
    w = (w & ROW0) | (rotl128(w, 32) & ROW1) | (rotl128(w, 64) & ROW2) | (rotl128(w, 96) & ROW3);
  }
}

// Byte r of each column takes byte r + 1 (rot1) or r + 2 (rot2) of the same column.
inline aes_word_t rot1(aes_word_t x) {
  return ((x >> 8) & rep32(0x00ffffff)) | ((x << 24) & rep32(0xff000000));
}
inline aes_word_t rot2(aes_word_t x) {
  return ((x >> 16) & rep32(0x0000ffff)) | ((x << 16) & rep32(0xffff0000));
}

// With t = a[r] ^ a[r+1], each output byte is 2t ^ a[r+1] ^ a[r+2] ^ a[r+3]. The array m is 2t:
// planes move up by one, and plane 7 folds back into planes 0, 1, 3 and 4, so t = 0x80 gives 0x1b.
void mix_columns(Batch &b) {
  aes_word_t r[8], t[8];
  for (int i = 0; i < 8; i++) {
    r[i] = rot1(b.w[i]);
    t[i] = b.w[i] ^ r[i];
  }
  aes_word_t m[8] = {t[7], t[0] ^ t[7], t[1], t[2] ^ t[7], t[3] ^ t[7], t[4], t[5], t[6]};
  for (int i = 0; i < 8; i++) b.w[i] = r[i] ^ rot2(t[i]) ^ m[i];
}

// Adds 4 * (a[r] ^ a[r+2]) to each byte, after which the forward mix completes the inverse. The
// array p is that multiple by 4: u = 0x80 gives 0x36, that is planes 1, 2, 4 and 5.
void inv_mix_columns(Batch &b) {
  aes_word_t u[8];
  for (int i = 0; i < 8; i++) u[i] = b.w[i] ^ rot2(b.w[i]);
  aes_word_t p[8] = {u[6],        u[6] ^ u[7], u[0] ^ u[7], u[1] ^ u[6], u[2] ^ u[6] ^ u[7],
                     u[3] ^ u[7], u[4],        u[5]};
  for (int i = 0; i < 8; i++) b.w[i] ^= p[i];
  mix_columns(b);
}

void encrypt_batch(const Schedule &s, unsigned rounds, Batch &b) {
  add_round_key(b, s.keys[0]);
  for (unsigned i = 1; i < rounds; i++) {
    sub_bytes(b);
    shift_rows(b);
    mix_columns(b);
    add_round_key(b, s.keys[i]);
  }
  // The last round has no column mixing.
  sub_bytes(b);
  shift_rows(b);
  add_round_key(b, s.keys[rounds]);
}

// Undoes the encryption steps in exact reverse order. Each round key is added before the inverse
// column mix, so the encryption keys work unchanged and no separate decryption schedule is needed.
void decrypt_batch(const Schedule &s, unsigned rounds, Batch &b) {
  add_round_key(b, s.keys[rounds]);
  inv_shift_rows(b);
  inv_sub_bytes(b);
  for (unsigned i = rounds - 1; i > 0; i--) {
    add_round_key(b, s.keys[i]);
    inv_mix_columns(b);
    inv_shift_rows(b);
    inv_sub_bytes(b);
  }
  add_round_key(b, s.keys[0]);
}

// SubWord on all four words of a 16-byte vector, through the circuit.
void sub_block(uint8_t out[16], const uint8_t in[16]) {
  Batch b;
  to_batch(b, in, 1);
  sub_bytes(b);
  from_batch(out, 1, b);
}

const uint8_t aes_nohw_rcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};

}  // namespace

extern "C" int aes_nohw_set_encrypt_key(const uint8_t *user_key, unsigned bits, AES_KEY *key) noexcept {
  unsigned nk;
  switch (bits) {
    case 128:
      nk = 4;
      break;
    case 192:
      nk = 6;
      break;
    case 256:
      nk = 8;
      break;
    default:
      // The key structure is left untouched for an unsupported length.
      return 1;
  }
  const unsigned nr = nk + 6;
  // Four words per round key: 128 bits gives nr = 10 and 44 words, 256 bits gives nr = 14 and 60
  // words.
  const unsigned total = 4 * (nr + 1);
  uint8_t w[4 * 4 * (AES_MAXNR + 1)];
  memcpy(w, user_key, 4 * nk);
  for (unsigned i = nk; i < total; i++) {
    uint8_t temp[16] = {0};
    memcpy(temp, w + 4 * (i - 1), 4);
    // Every nk-th word is substituted, rotated and given a round constant. 256-bit keys also
    // substitute the word halfway between, without rotation or constant.
    if (i % nk == 0 || (nk == 8 && i % nk == 4)) {
      uint8_t sub[16];
      sub_block(sub, temp);
      if (i % nk == 0) {
        // Rotating after the substitution is equivalent, since the S-box works on single bytes.
        // The constant index peaks at 43 / 4 - 1 = 9, for 128-bit keys.
        temp[0] = sub[1] ^ aes_nohw_rcon[i / nk - 1];
        temp[1] = sub[2];
        temp[2] = sub[3];
        temp[3] = sub[0];
      } else {
        memcpy(temp, sub, 4);
      }
    }
    for (int j = 0; j < 4; j++) w[4 * i + j] = w[4 * (i - nk) + j] ^ temp[j];
  }
  memcpy(key->round_keys, w, 4 * total);
  key->round_count = nr;
  OPENSSL_cleanse(w, sizeof(w));
  return 0;
}

// All input is loaded before any output is written, so in and out may be the same block.
extern "C" void aes_nohw_encrypt(const uint8_t in[16], uint8_t out[16], const AES_KEY *key) noexcept {
  Schedule s;
  expand_schedule(s, key);
  Batch b;
  to_batch(b, in, 1);
  encrypt_batch(s, key->round_count, b);
  from_batch(out, 1, b);
  OPENSSL_cleanse(&s, sizeof(s));
  OPENSSL_cleanse(&b, sizeof(b));
}

extern "C" void aes_nohw_decrypt(const uint8_t in[16], uint8_t out[16], const AES_KEY *key) noexcept {
  Schedule s;
  expand_schedule(s, key);
  Batch b;
  to_batch(b, in, 1);
  decrypt_batch(s, key->round_count, b);
  from_batch(out, 1, b);
  OPENSSL_cleanse(&s, sizeof(s));
  OPENSSL_cleanse(&b, sizeof(b));
}

// Only the last four bytes of ivec count, big-endian and modulo 2^32, with no carry into the first
// twelve. ivec is not updated, so a caller that continues a stream must advance it.
extern "C" void aes_nohw_ctr32_encrypt_blocks(const uint8_t *in, uint8_t *out, uint64_t blocks,
                                              const AES_KEY *key, const uint8_t ivec[16]) noexcept {
  if (blocks == 0) return;
  Schedule s;
  expand_schedule(s, key);
  uint8_t ctrs[8 * 16], ks[8 * 16];
  for (int j = 0; j < 8; j++) memcpy(ctrs + 16 * j, ivec, 16);
  uint32_t c = (uint32_t(ivec[12]) << 24) | (uint32_t(ivec[13]) << 16) | (uint32_t(ivec[14]) << 8) | ivec[15];
  Batch b;
  for (;;) {
    for (uint32_t j = 0; j < 8; j++) {
      // Wraps by unsigned arithmetic: a start of 0xfffffffe continues with 0xffffffff, 0, 1.
      uint32_t v = c + j;
      ctrs[16 * j + 12] = uint8_t(v >> 24);
      ctrs[16 * j + 13] = uint8_t(v >> 16);
      ctrs[16 * j + 14] = uint8_t(v >> 8);
      ctrs[16 * j + 15] = uint8_t(v);
    }
    // 19 blocks run as batches of 8, 8 and 3, and the last batch touches only 48 bytes of in and
    // out.
    size_t n = blocks < 8 ? size_t(blocks) : 8;
    to_batch(b, ctrs, n);
    encrypt_batch(s, key->round_count, b);
    from_batch(ks, n, b);
    for (size_t i = 0; i < 16 * n; i++) out[i] = in[i] ^ ks[i];
    blocks -= n;
    if (blocks == 0) break;
    in += 128;
    out += 128;
    c += 8;
  }
  OPENSSL_cleanse(&s, sizeof(s));
  OPENSSL_cleanse(&b, sizeof(b));
  OPENSSL_cleanse(ks, sizeof(ks));
}
