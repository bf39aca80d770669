// AES-GCM-SIV building blocks. POLYVAL works on little-endian field elements, so the carry-less
// products need no byte reversal; dot(a, b) = a * b * x^-128 is the GHASH fold without it.

#include <string.h>

#include "../fipsmodule/aes/internal.h"
#include "../fipsmodule/modes/clmul_inl.h"
#include "siv_internal.h"

using namespace ghash_clmul;

// Carried by the functions that use vector intrinsics, because the compiler rejects an
// always-inline intrinsic in a function whose target lacks its instruction set. The extern "C"
// entry points that only forward pointers go without it.
#define SIV_TARGET __attribute__((target("aes,pclmul,avx,sse4.1,ssse3")))

namespace {

SIV_TARGET inline __m128i load(const uint8_t *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
SIV_TARGET inline void store(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

// The field product dot(a, b): one carry-less product gathered in a fresh accumulator, then
// folded. Each call pays for a whole reduction, which aggregate avoids by sharing one among
// several blocks.
SIV_TARGET inline __m128i gfmul(__m128i a, __m128i b) {
  Acc acc{};
  mul_acc(acc, a, b, true);
  return reduce_acc(acc);
}

// Entry i holds H^(i+1), powers being taken under dot, so entry 0 is H itself and n = 6 ends with
// H^6. A shorter table is therefore a prefix of a longer one for the same key. The last turn
// computes one power more than it stores.
SIV_TARGET void power_table(uint8_t *out, const uint8_t h[16], int n) {
  __m128i H = load(h), p = H;
  for (int i = 0; i < n; i++) {
    store(out + 16 * i, p);
    p = gfmul(p, H);
  }
}

// Sums blocks[j] * table[count - 1 - j] (entry numbering from 1 = H), first block XORed with t,
// and reduces once.
SIV_TARGET inline __m128i aggregate(const uint8_t *table, const __m128i *blocks, int count, __m128i t) {
  // Unrolls Horner's rule: for count = 3 the sum is (t ^ b0)*H^3 + b1*H^2 + b2*H, the same value
  // as three steps of t = (t ^ b)*H. Addition is XOR, so the products can be summed before
  // reduction. The table needs at least count entries, and count must be at least 1, since t
  // enters only through block 0.
  Acc acc{};
  for (int j = 0; j < count; j++) {
    __m128i b = j == 0 ? _mm_xor_si128(blocks[j], t) : blocks[j];
    mul_acc(acc, b, load(table + 16 * (count - 1 - j)), j == 0);
  }
  return reduce_acc(acc);
}

// Encrypts n blocks in place with ROUNDS + 1 round keys read from ks. The inner loops take all
// blocks through one round before the next key is loaded, so the independent AES instructions can
// overlap in the pipeline.
template <int ROUNDS>
SIV_TARGET inline void encrypt_n(__m128i *x, int n, const uint8_t *ks) {
  __m128i k = load(ks);
  for (int j = 0; j < n; j++) x[j] = _mm_xor_si128(x[j], k);
  for (int i = 1; i < ROUNDS; i++) {
    k = load(ks + 16 * i);
    for (int j = 0; j < n; j++) x[j] = _mm_aesenc_si128(x[j], k);
  }
  k = load(ks + 16 * ROUNDS);
  for (int j = 0; j < n; j++) x[j] = _mm_aesenclast_si128(x[j], k);
}

// Writes the 11 round keys of AES-128 or the 15 of AES-256 as consecutive 16-byte entries, the
// layout encrypt_n reads. Any bits value other than 128 copies 15 keys. The local schedule is
// wiped because it is key material.
void key_schedule(const uint8_t *key, unsigned bits, uint8_t *out) {
  AES_KEY k;
  aes_hw_set_encrypt_key_strategy(key, bits, &k, 1);
  memcpy(out, k.round_keys, bits == 128 ? 16 * 11 : 16 * 15);
  OPENSSL_cleanse(&k, sizeof(k));
}

// Counter block j: the tag with the top bit of its last byte set, first word + j (mod 2^32).
SIV_TARGET inline __m128i counter_block(__m128i cb, uint32_t j) {
  // The addition works on separate 32-bit lanes, so a first word of 0xffffffff with j = 1 becomes
  // 0 and carries nothing into the second word.
  return _mm_add_epi32(cb, _mm_setr_epi32(int(j), 0, 0, 0));
}

// WIDTH sets only how many counter blocks are encrypted together, not the output. With len = 100
// and WIDTH = 4 there are 6 whole blocks: one batch of four, then two singles. The last 4 bytes
// are neither read nor written, so a partial block is left to the caller.
template <int ROUNDS, int WIDTH>
SIV_TARGET void enc_msg(const uint8_t *in, uint8_t *out, const uint8_t tag[16], const uint8_t *ks,
                        size_t len) {
  size_t blocks = len / 16;
  if (blocks == 0) return;
  // The highest 32-bit lane holds bytes 12 to 15 in little-endian order, so this constant sets the
  // top bit of byte 15.
  __m128i cb = _mm_or_si128(load(tag), _mm_setr_epi32(0, 0, 0, int(0x80000000u)));
  uint32_t c = 0;
  __m128i x[WIDTH];
  while (blocks >= size_t(WIDTH)) {
    for (int j = 0; j < WIDTH; j++) x[j] = counter_block(cb, c + uint32_t(j));
    encrypt_n<ROUNDS>(x, WIDTH, ks);
    // The keystream stays in x and each input block is loaded before its output is stored, so in
    // == out works.
    for (int j = 0; j < WIDTH; j++) store(out + 16 * j, _mm_xor_si128(x[j], load(in + 16 * j)));
    c += WIDTH, in += 16 * WIDTH, out += 16 * WIDTH, blocks -= WIDTH;
  }
  for (; blocks > 0; blocks--, c++, in += 16, out += 16) {
    x[0] = counter_block(cb, c);
    encrypt_n<ROUNDS>(x, 1, ks);
    store(out, _mm_xor_si128(x[0], load(in)));
  }
  // x still holds raw keystream here.
  OPENSSL_cleanse(x, sizeof(x));
}

// Decrypts and hashes in one pass. POLYVAL covers the plaintext, so each block must be decrypted
// before it is hashed. state holds the accumulator in bytes 0 to 15 and the tag that seeds the
// counter in bytes 16 to 31. Only the accumulator is written back and the counter starts at 0 on
// every call, so a message's whole blocks belong in a single call.
template <int ROUNDS>
SIV_TARGET void dec(const uint8_t *in, uint8_t *out, uint8_t *state, const uint8_t *htable6,
                    const uint8_t *ks, size_t len) {
  size_t blocks = len / 16;
  if (blocks == 0) return;
  __m128i t = load(state);
  __m128i cb = _mm_or_si128(load(state + 16), _mm_setr_epi32(0, 0, 0, int(0x80000000u)));
  uint32_t c = 0;
  __m128i x[6];
  while (blocks >= 6) {
    for (int j = 0; j < 6; j++) x[j] = counter_block(cb, c + uint32_t(j));
    encrypt_n<ROUNDS>(x, 6, ks);
    for (int j = 0; j < 6; j++) {
      // x keeps the plaintext so that the hash below needs no reload from out.
      x[j] = _mm_xor_si128(x[j], load(in + 16 * j));
      store(out + 16 * j, x[j]);
    }
    t = aggregate(htable6, x, 6, t);
    c += 6, in += 96, out += 96, blocks -= 6;
  }
  // Entry 0 is H, so up to five leftover blocks take plain Horner steps; 8 blocks run as one batch
  // of six and two singles.
  const __m128i h = load(htable6);
  for (; blocks > 0; blocks--, c++, in += 16, out += 16) {
    x[0] = counter_block(cb, c);
    encrypt_n<ROUNDS>(x, 1, ks);
    x[0] = _mm_xor_si128(x[0], load(in));
    store(out, x[0]);
    t = gfmul(_mm_xor_si128(t, x[0]), h);
  }
  store(state, t);
  OPENSSL_cleanse(x, sizeof(x));
}

// The shift moves the nonce up by four bytes, dropping its last four and freeing the low word for
// the index i. Only 12 nonce bytes count, yet all 16 must be readable.
template <int ROUNDS, int N>
SIV_TARGET void kdf(const uint8_t nonce[16], uint8_t *out, const uint8_t *ks) {
  // B_i = LE32(i) || nonce.
  __m128i n = _mm_slli_si128(load(nonce), 4);
  __m128i x[N];
  for (int i = 0; i < N; i++) x[i] = _mm_insert_epi32(n, i, 0);
  encrypt_n<ROUNDS>(x, N, ks);
  for (int i = 0; i < N; i++) store(out + 16 * i, x[i]);
  OPENSSL_cleanse(x, sizeof(x));
}

}  // namespace

extern "C" void aesgcmsiv_htable_init(uint8_t out_htable[16 * 8], const uint8_t auth_key[16]) noexcept {
  power_table(out_htable, auth_key, 8);
}
extern "C" void aesgcmsiv_htable6_init(uint8_t out_htable[16 * 6], const uint8_t auth_key[16]) noexcept {
  power_table(out_htable, auth_key, 6);
}

extern "C" SIV_TARGET void aesgcmsiv_htable_polyval(const uint8_t htable[16 * 8], const uint8_t *msg,
                                                    size_t len, uint8_t in_out_poly[16]) noexcept {
  size_t n = len / 16;
  if (n == 0) return;
  __m128i t = load(in_out_poly), b[8];
  // The odd blocks go first so that the main loop sees only full groups: 11 blocks are hashed as
  // 3, then 8. It also leaves n a multiple of 8, which the loop needs to reach exactly 0.
  const int k = int(n % 8);
  if (k) {
    for (int j = 0; j < k; j++) b[j] = load(msg + 16 * j);
    t = aggregate(htable, b, k, t);
    msg += 16 * k, n -= size_t(k);
  }
  for (; n > 0; n -= 8, msg += 128) {
    for (int j = 0; j < 8; j++) b[j] = load(msg + 16 * j);
    t = aggregate(htable, b, 8, t);
  }
  store(in_out_poly, t);
}

// Gives the same result as aesgcmsiv_htable_polyval for the same key, without a table but with one
// reduction per block.
extern "C" SIV_TARGET void aesgcmsiv_polyval_horner(uint8_t in_out_poly[16], const uint8_t key[16],
                                                    const uint8_t *in, size_t in_blocks) noexcept {
  if (in_blocks == 0) return;
  __m128i t = load(in_out_poly), h = load(key);
  for (size_t i = 0; i < in_blocks; i++) t = gfmul(_mm_xor_si128(t, load(in + 16 * i)), h);
  store(in_out_poly, t);
}

extern "C" void aes128gcmsiv_aes_ks(const uint8_t key[16], uint8_t out_schedule[16 * 11]) noexcept {
  key_schedule(key, 128, out_schedule);
}
extern "C" void aes256gcmsiv_aes_ks(const uint8_t key[32], uint8_t out_schedule[16 * 15]) noexcept {
  key_schedule(key, 256, out_schedule);
}

extern "C" SIV_TARGET void aes128gcmsiv_ecb_enc_block(const uint8_t in[16], uint8_t out[16],
                                                      const uint8_t schedule[16 * 11]) noexcept {
  __m128i x = load(in);
  encrypt_n<10>(&x, 1, schedule);
  store(out, x);
}
extern "C" SIV_TARGET void aes256gcmsiv_ecb_enc_block(const uint8_t in[16], uint8_t out[16],
                                                      const uint8_t schedule[16 * 15]) noexcept {
  __m128i x = load(in);
  encrypt_n<14>(&x, 1, schedule);
  store(out, x);
}

// The schedule is written before in is read, so the two must not overlap. It stays in out_schedule
// for later calls.
extern "C" void aes128gcmsiv_aes_ks_enc_x1(const uint8_t in[16], uint8_t out[16],
                                           uint8_t out_schedule[16 * 11], const uint8_t key[16]) noexcept {
  key_schedule(key, 128, out_schedule);
  aes128gcmsiv_ecb_enc_block(in, out, out_schedule);
}
extern "C" void aes256gcmsiv_aes_ks_enc_x1(const uint8_t in[16], uint8_t out[16],
                                           uint8_t out_schedule[16 * 15], const uint8_t key[32]) noexcept {
  key_schedule(key, 256, out_schedule);
  aes256gcmsiv_ecb_enc_block(in, out, out_schedule);
}

// Stores four whole blocks. AES-GCM-SIV takes 8 bytes from each, giving a 16-byte authentication
// key and a 16-byte encryption key.
extern "C" void aes128gcmsiv_kdf(const uint8_t nonce[16], uint8_t out[16 * 4],
                                 const uint8_t schedule[16 * 11]) noexcept {
  kdf<10, 4>(nonce, out, schedule);
}
// Six blocks rather than four, because the encryption key is 32 bytes: 6 * 8 = 16 + 32.
extern "C" void aes256gcmsiv_kdf(const uint8_t nonce[16], uint8_t out[16 * 6],
                                 const uint8_t schedule[16 * 15]) noexcept {
  kdf<14, 6>(nonce, out, schedule);
}

extern "C" void aes128gcmsiv_enc_msg_x4(const uint8_t *in, uint8_t *out, const uint8_t tag[16],
                                        const uint8_t schedule[16 * 11], size_t len) noexcept {
  enc_msg<10, 4>(in, out, tag, schedule, len);
}
extern "C" void aes128gcmsiv_enc_msg_x8(const uint8_t *in, uint8_t *out, const uint8_t tag[16],
                                        const uint8_t schedule[16 * 11], size_t len) noexcept {
  enc_msg<10, 8>(in, out, tag, schedule, len);
}
extern "C" void aes256gcmsiv_enc_msg_x4(const uint8_t *in, uint8_t *out, const uint8_t tag[16],
                                        const uint8_t schedule[16 * 15], size_t len) noexcept {
  enc_msg<14, 4>(in, out, tag, schedule, len);
}
extern "C" void aes256gcmsiv_enc_msg_x8(const uint8_t *in, uint8_t *out, const uint8_t tag[16],
                                        const uint8_t schedule[16 * 15], size_t len) noexcept {
  enc_msg<14, 8>(in, out, tag, schedule, len);
}

// htable6 must come from the same authentication key as the accumulator in dec_state;
// aesgcmsiv_htable6_init builds it.
extern "C" void aes128gcmsiv_dec(const uint8_t *in, uint8_t *out, uint8_t dec_state[16 * 6],
                                 const uint8_t htable6[16 * 6], const uint8_t schedule[16 * 11],
                                 size_t len) noexcept {
  dec<10>(in, out, dec_state, htable6, schedule, len);
}
extern "C" void aes256gcmsiv_dec(const uint8_t *in, uint8_t *out, uint8_t dec_state[16 * 6],
                                 const uint8_t htable6[16 * 6], const uint8_t schedule[16 * 15],
                                 size_t len) noexcept {
  dec<14>(in, out, dec_state, htable6, schedule, len);
}
