// ML-DSA polynomial arithmetic (Montgomery form, radix 2^32), the SHAKE-driven samplers and every
// byte encoding of keys and signatures.

#include <klt_lc/mem.h>
#include <klt_lc/sha3.h>

#include <array>

#include "../../internal.h"
#include "ml_dsa.h"

namespace klt_lc::mldsa {

namespace {

// Reverses the low eight bits, so brv8(1) is 128, brv8(2) is 64 and brv8(3) is 192.
constexpr int brv8(int i) {
  int r = 0;
  for (int b = 0; b < 8; b++) r |= ((i >> b) & 1) << (7 - b);
  return r;
}

// Entry i is 1753^brv8(i) * 2^32 mod Q, centred around zero. The factor 2^32 is there because each
// butterfly multiplies by the entry and then calls ml_dsa_montgomery_reduce, which divides by
// 2^32. Entry 0 stays 0: the forward transform reads 1 up to 255 and the inverse 255 down to 1.
constexpr std::array<int32_t, N> make_zetas() {
  std::array<int32_t, N> z{};
  for (int i = 1; i < N; i++) {
    int64_t v = 1;
    for (int e = 0; e < brv8(i); e++) v = v * 1753 % Q;
    // v is below Q, hence below 2^23, so the shift stays under 2^55 and cannot overflow int64_t.
    v = (v << 32) % Q;
    if (v > (Q - 1) / 2) v -= Q;
    z[i] = static_cast<int32_t>(v);
  }
  return z;
}

constexpr std::array<int32_t, N> kZetas = make_zetas();
// Pins the first entries at compile time, so a slip in the root, the bit order or the centring
// stops the build.
static_assert(kZetas[1] == 25847 && kZetas[2] == -2608894 && kZetas[3] == -518909 && kZetas[4] == 237124);

}  // namespace

const int32_t ml_dsa_zetas[N] = {
#define Z8(i)                                                                                          \
  kZetas[i], kZetas[i + 1], kZetas[i + 2], kZetas[i + 3], kZetas[i + 4], kZetas[i + 5], kZetas[i + 6], \
      kZetas[i + 7]
#define Z64(i) Z8(i), Z8(i + 8), Z8(i + 16), Z8(i + 24), Z8(i + 32), Z8(i + 40), Z8(i + 48), Z8(i + 56)
    Z64(0),
    Z64(64),
    Z64(128),
    Z64(192),
#undef Z64
#undef Z8
};

// The initializers are positional and must follow the field order of the struct. The sizes depend
// on each other: beta is tau * eta (49 * 4 = 196), pk_len is 32 + 320 * k, and sig_len is
// ctilde_len + l * z_poly_len + omega + k, for set 44 32 + 4 * 576 + 80 + 4 = 2420.
void ml_dsa_params_init(ml_dsa_params *p, int set) {
  switch (set) {
    case 44:
      *p = {4, 4, 2, 39, 78, 1u << 17, (Q - 1) / 88, 80, 32, 84, 576, 192, 96, 1312, 2560, 2420};
      break;
    case 65:
      *p = {6, 5, 4, 49, 196, 1u << 19, (Q - 1) / 32, 55, 48, 61, 640, 128, 128, 1952, 4032, 3309};
      break;
    default:
      LC_ASSERT(set == 87);
      *p = {8, 7, 2, 60, 120, 1u << 19, (Q - 1) / 32, 75, 64, 83, 640, 128, 96, 2592, 4896, 4627};
      break;
  }
}

// ---- arithmetic -----------------------------------------------------------------------------------

int32_t ml_dsa_montgomery_reduce(int64_t a) {
  // 58728449 is the inverse of Q modulo 2^32, so t * Q agrees with a in the low 32 bits and the
  // subtraction below leaves a multiple of 2^32. The product is taken unsigned because it may
  // wrap. For |a| up to 2^31 * Q the result is congruent to a * 2^-32 and lies strictly between -Q
  // and Q; a = 2^32 gives t = 0 and result 1.
  const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(a) * 58728449u));
  return static_cast<int32_t>((a - static_cast<int64_t>(t) * Q) >> 32);
}

int32_t ml_dsa_reduce32(int32_t a) {
  // Rounds a / 2^23 to the nearest integer as an estimate of a / Q, since Q is just under 2^23.
  // For a = 5000000, t is 1 and the result -3380417. The result is small but not canonical:
  // 4000000 stays as it is. Inputs within 2^22 of INT32_MAX would overflow the addition.
  const int32_t t = (a + (1 << 22)) >> 23;
  return a - t * Q;
}

// The arithmetic shift yields an all-ones mask for negative a and zero otherwise, so Q is added
// without a branch on the value. -1 becomes 8380416; an input of -Q or less would stay out of [0,
// Q).
int32_t ml_dsa_caddq(int32_t a) { return a + ((a >> 31) & Q); }

// In-place forward transform in eight layers, with output in bit-reversed order, which
// ml_dsa_invntt_tomont expects. There is no reduction between layers: each one adds less than Q to
// the magnitude, so inputs below Q end below 9Q, well inside int32_t.
void ml_dsa_ntt(ml_dsa_poly *p) {
  int32_t *a = p->coeffs;
  int k = 0;
  for (int len = 128; len > 0; len >>= 1) {
    for (int start = 0; start < N; start += 2 * len) {
      const int64_t zeta = ml_dsa_zetas[++k];
      for (int j = start; j < start + len; j++) {
        const int32_t t = ml_dsa_montgomery_reduce(zeta * a[j + len]);
        a[j + len] = a[j] - t;
        a[j] = a[j] + t;
      }
    }
  }
}

// Undoes ml_dsa_ntt by walking the layers and the root table backwards with negated roots. The
// sums are not reduced and can double in each of the eight layers, so input magnitudes must be
// below Q: 256 * Q is 2145386752, just under 2^31.
void ml_dsa_invntt_tomont(ml_dsa_poly *p) {
  int32_t *a = p->coeffs;
  int k = 256;
  for (int len = 1; len < N; len <<= 1) {
    for (int start = 0; start < N; start += 2 * len) {
      const int64_t zeta = -ml_dsa_zetas[--k];
      for (int j = start; j < start + len; j++) {
        const int32_t t = a[j];
        a[j] = t + a[j + len];
        a[j + len] = ml_dsa_montgomery_reduce(zeta * (t - a[j + len]));
      }
    }
  }
  // 41978 is 2^64 / 256 mod Q. It removes the factor 256 gained over eight layers, and after the
  // reduction leaves an extra 2^32, which cancels the 2^-32 from a preceding pointwise product.
  // Results lie strictly between -Q and Q.
  for (int j = 0; j < N; j++) a[j] = ml_dsa_montgomery_reduce(static_cast<int64_t>(41978) * a[j]);
}

// Each output carries a factor 2^-32, which the final scaling of ml_dsa_invntt_tomont takes out
// again.
void ml_dsa_poly_pointwise_montgomery(ml_dsa_poly *c, const ml_dsa_poly *a, const ml_dsa_poly *b) {
  for (int i = 0; i < N; i++)
    c->coeffs[i] = ml_dsa_montgomery_reduce(static_cast<int64_t>(a->coeffs[i]) * b->coeffs[i]);
}

void ml_dsa_polyvec_matrix_pointwise_montgomery(const ml_dsa_params *params, ml_dsa_polyveck *t,
                                                const ml_dsa_matrix *A, const ml_dsa_polyvecl *v) {
  for (int i = 0; i < params->k; i++) {
    // The first product is stored rather than added, so t needs no clearing beforehand.
    ml_dsa_poly_pointwise_montgomery(&t->vec[i], &A->rows[i].vec[0], &v->vec[0]);
    for (int j = 1; j < params->l; j++) {
      ml_dsa_poly tmp;
      ml_dsa_poly_pointwise_montgomery(&tmp, &A->rows[i].vec[j], &v->vec[j]);
      // Sums are left unreduced and can approach l * Q, up to 7Q for the largest set. They must be
      // brought below Q in magnitude before ml_dsa_invntt_tomont, whose additions would otherwise
      // overflow.
      for (int n = 0; n < N; n++) t->vec[i].coeffs[n] += tmp.coeffs[n];
    }
  }
}

// ---- samplers -------------------------------------------------------------------------------------

namespace {

// Returns the new total count, not the number added, so callers assign the result. Each candidate
// takes three bytes with the top bit dropped, giving 23 bits; values of Q or more are skipped
// instead of reduced, which keeps the distribution uniform. Bytes 00 E0 7F give Q - 1 and are
// kept, 01 E0 7F give Q and are skipped.
unsigned rej_uniform(int32_t *a, unsigned ctr, const uint8_t *buf, unsigned buflen) {
  for (unsigned pos = 0; ctr < N && pos + 3 <= buflen; pos += 3) {
    const uint32_t t = buf[pos] | (static_cast<uint32_t>(buf[pos + 1]) << 8) |
                       (static_cast<uint32_t>(buf[pos + 2] & 0x7F) << 16);
    if (t < static_cast<uint32_t>(Q)) a[ctr++] = static_cast<int32_t>(t);
  }
  return ctr;
}

// The rate selects SHAKE128 or SHAKE256. The nonce goes in low byte first, so 0x0102 is absorbed
// as 02 01; another order would change every sampled polynomial.
void absorb_with_nonce(SHA3_STATE *ctx, size_t rate, const uint8_t *seed, size_t seed_len, uint16_t nonce) {
  const uint8_t n[2] = {static_cast<uint8_t>(nonce), static_cast<uint8_t>(nonce >> 8)};
  SHAKE_Init(ctx, rate);
  FIPS202_Update(ctx, seed, seed_len);
  FIPS202_Update(ctx, n, 2);
}

}  // namespace

void ml_dsa_poly_uniform(ml_dsa_poly *a, const uint8_t rho[32], uint16_t nonce) {
  SHA3_STATE ctx;
  uint8_t buf[5 * SHAKE128_BLOCKSIZE + 2];
  absorb_with_nonce(&ctx, SHAKE128_BLOCKSIZE, rho, 32, nonce);
  SHAKE_Squeeze(buf, &ctx, 5 * SHAKE128_BLOCKSIZE);
  // Five blocks of 168 bytes hold 280 candidates for 256 places, so the loop below seldom runs. A
  // block is a multiple of three bytes, so no partial candidate has to be carried into the next
  // one.
  unsigned ctr = rej_uniform(a->coeffs, 0, buf, 5 * SHAKE128_BLOCKSIZE);
  while (ctr < N) {
    SHAKE_Squeeze(buf, &ctx, SHAKE128_BLOCKSIZE);
    ctr = rej_uniform(a->coeffs, ctr, buf, SHAKE128_BLOCKSIZE);
  }
  OPENSSL_cleanse(buf, sizeof(buf));
  OPENSSL_cleanse(&ctx, sizeof(ctx));
}

// Takes the low nibble of each byte first and returns the number written by this call, so callers
// add it to their count. For eta 2, nibble 15 is dropped because 0 to 14 cover the five residues
// evenly; byte 0x7F yields one coefficient, 2 - 7 % 5 = 0. For eta 4, nibbles 0 to 8 map to 4 down
// to -4.
unsigned ml_dsa_rej_eta(size_t eta, int32_t *a, unsigned len, const uint8_t *buf, unsigned buflen) {
  LC_ASSERT((eta == 2) || (eta == 4));
  unsigned ctr = 0;
  for (unsigned pos = 0; ctr < len && pos < buflen; pos++) {
    const uint32_t t0 = buf[pos] & 0x0F;
    const uint32_t t1 = buf[pos] >> 4;
    if (eta == 2) {
      if (t0 < 15) a[ctr++] = 2 - static_cast<int32_t>(t0 % 5);
      // The first nibble may have filled the last place, so the length is tested again before this
      // write.
      if (t1 < 15 && ctr < len) a[ctr++] = 2 - static_cast<int32_t>(t1 % 5);
    } else {
      if (t0 < 9) a[ctr++] = 4 - static_cast<int32_t>(t0);
      if (t1 < 9 && ctr < len) a[ctr++] = 4 - static_cast<int32_t>(t1);
    }
  }
  return ctr;
}

void ml_dsa_poly_uniform_eta(const ml_dsa_params *params, ml_dsa_poly *a, const uint8_t rhoprime[64],
                             uint16_t nonce) {
  SHA3_STATE ctx;
  uint8_t buf[2 * SHAKE256_BLOCKSIZE];
  absorb_with_nonce(&ctx, SHAKE256_BLOCKSIZE, rhoprime, 64, nonce);
  SHAKE_Squeeze(buf, &ctx, sizeof(buf));
  unsigned ctr = ml_dsa_rej_eta(params->eta, a->coeffs, N, buf, sizeof(buf));
  while (ctr < N) {
    SHAKE_Squeeze(buf, &ctx, SHAKE256_BLOCKSIZE);
    // The stream continues where the last squeeze ended, and the output pointer and remaining
    // length move together, so a refill cannot write past N.
    ctr += ml_dsa_rej_eta(params->eta, a->coeffs + ctr, N - ctr, buf, SHAKE256_BLOCKSIZE);
  }
  OPENSSL_cleanse(buf, sizeof(buf));
  OPENSSL_cleanse(&ctx, sizeof(ctx));
}

void ml_dsa_poly_uniform_gamma1(const ml_dsa_params *params, ml_dsa_poly *a, const uint8_t rhoprime[64],
                                uint16_t nonce) {
  SHA3_STATE ctx;
  uint8_t buf[5 * SHAKE256_BLOCKSIZE];
  absorb_with_nonce(&ctx, SHAKE256_BLOCKSIZE, rhoprime, 64, nonce);
  // One squeeze is enough because every bit pattern decodes to a valid coefficient and nothing is
  // rejected. ml_dsa_polyz_unpack reads 576 or 640 of the 680 bytes.
  SHAKE_Final(buf, &ctx, sizeof(buf));
  ml_dsa_polyz_unpack(params, a, buf);
  OPENSSL_cleanse(buf, sizeof(buf));
  OPENSSL_cleanse(&ctx, sizeof(ctx));
}

// Builds a polynomial with exactly tau coefficients of 1 or -1 by an in-place shuffle driven by
// the hash of ctilde.
void ml_dsa_poly_challenge(const ml_dsa_params *params, ml_dsa_poly *c, const uint8_t *ctilde) {
  SHA3_STATE ctx;
  uint8_t buf[SHAKE256_BLOCKSIZE];
  SHAKE_Init(&ctx, SHAKE256_BLOCKSIZE);
  FIPS202_Update(&ctx, ctilde, params->ctilde_len);
  SHAKE_Squeeze(buf, &ctx, sizeof(buf));
  // The first eight bytes supply the signs, one bit per nonzero coefficient. tau is at most 60, so
  // 64 bits suffice, and position bytes start at offset 8.
  uint64_t signs = CRYPTO_load_u64_le(buf);
  unsigned pos = 8;
  OPENSSL_memset(c->coeffs, 0, sizeof(c->coeffs));
  for (unsigned i = N - static_cast<unsigned>(params->tau); i < N; i++) {
    unsigned b;
    do {
      if (pos >= sizeof(buf)) {
        SHAKE_Squeeze(buf, &ctx, sizeof(buf));
        // Later blocks carry no sign bits, so they are used from their first byte.
        pos = 0;
      }
      b = buf[pos++];
    } while (b > i);
    // The old value at b must move to i before b is overwritten, or an earlier nonzero coefficient
    // would be lost. When b equals i, the slot is still zero and simply gets its sign.
    c->coeffs[i] = c->coeffs[b];
    c->coeffs[b] = 1 - 2 * static_cast<int32_t>(signs & 1);
    signs >>= 1;
  }
  OPENSSL_cleanse(&signs, sizeof(signs));
  OPENSSL_cleanse(buf, sizeof(buf));
  OPENSSL_cleanse(&ctx, sizeof(ctx));
}

// ---- encodings ------------------------------------------------------------------------------------

namespace {

// Little-endian bit strings: value i occupies bits w*i .. w*i + w - 1.
void pack_bits(uint8_t *out, const uint32_t *v, int n, int w) {
  uint64_t acc = 0;
  int bits = 0;
  size_t o = 0;
  for (int i = 0; i < n; i++) {
    acc |= static_cast<uint64_t>(v[i]) << bits;
    bits += w;
    while (bits >= 8) {
      out[o++] = static_cast<uint8_t>(acc);
      acc >>= 8;
      bits -= 8;
    }
  }
  if (bits > 0) out[o] = static_cast<uint8_t>(acc);
}

// Inverse of pack_bits. Bytes are loaded only when fewer than w bits remain, so 256 values consume
// exactly 32 * w bytes.
void unpack_bits(uint32_t *v, const uint8_t *in, int n, int w) {
  uint64_t acc = 0;
  int bits = 0;
  size_t p = 0;
  const uint32_t mask = (1u << w) - 1;
  for (int i = 0; i < n; i++) {
    while (bits < w) {
      acc |= static_cast<uint64_t>(in[p++]) << bits;
      bits += 8;
    }
    v[i] = static_cast<uint32_t>(acc) & mask;
    acc >>= w;
    bits -= w;
  }
}

// Stores offset - coefficient when subtract is set (signed ranges), else the coefficient itself.
void pack_poly(uint8_t *out, const ml_dsa_poly *a, int w, int32_t offset, bool subtract) {
  uint32_t v[N];
  // The subtraction turns a signed range into a non-negative one: with offset 2, coefficients 2 to
  // -2 become 0 to 4, which fit in three bits. Coefficients must already be in range, because a
  // negative result would become a huge unsigned value.
  for (int i = 0; i < N; i++) v[i] = static_cast<uint32_t>(subtract ? offset - a->coeffs[i] : a->coeffs[i]);
  pack_bits(out, v, N, w);
  // The temporary can hold secret key coefficients, so it is wiped before the stack space is
  // reused.
  OPENSSL_cleanse(v, sizeof(v));
}

void unpack_poly(ml_dsa_poly *a, const uint8_t *in, int w, int32_t offset, bool subtract) {
  uint32_t v[N];
  unpack_bits(v, in, N, w);
  for (int i = 0; i < N; i++)
    a->coeffs[i] = subtract ? offset - static_cast<int32_t>(v[i]) : static_cast<int32_t>(v[i]);
  OPENSSL_cleanse(v, sizeof(v));
}

// The range -eta to eta has 5 or 9 values, which need 3 or 4 bits.
int eta_bits(const ml_dsa_params *params) {
  LC_ASSERT((params->eta == 2) || (params->eta == 4));
  return params->eta == 2 ? 3 : 4;
}

// The range -gamma1 + 1 to gamma1 has 2 * gamma1 values, exactly 2^18 or 2^20, so no code is
// wasted.
int z_bits(const ml_dsa_params *params) {
  LC_ASSERT((params->gamma1 == (1 << 17)) || (params->gamma1 == (1 << 19)));
  return params->gamma1 == (1 << 17) ? 18 : 20;
}

}  // namespace

void ml_dsa_polyz_unpack(const ml_dsa_params *params, ml_dsa_poly *r, const uint8_t *a) {
  unpack_poly(r, a, z_bits(params), static_cast<int32_t>(params->gamma1), true);
}

void ml_dsa_polyw1_pack(const ml_dsa_params *params, uint8_t *r, const ml_dsa_poly *a) {
  // The high parts run from 0 to 43 for the smaller gamma2 and from 0 to 15 for the larger, hence
  // 6 or 4 bits.
  pack_poly(r, a, params->gamma2 == (Q - 1) / 88 ? 6 : 4, 0, false);
}

void ml_dsa_pack_pk(const ml_dsa_params *params, uint8_t *pk, const uint8_t rho[32],
                    const ml_dsa_polyveck *t1) {
  OPENSSL_memcpy(pk, rho, 32);
  // Ten bits suffice because t1 is at most (Q - 1) >> 13 = 1023; 256 of them fill 320 bytes.
  for (int i = 0; i < params->k; i++) pack_poly(pk + 32 + 320 * i, &t1->vec[i], 10, 0, false);
}

void ml_dsa_unpack_pk(const ml_dsa_params *params, uint8_t rho[32], ml_dsa_polyveck *t1, const uint8_t *pk) {
  OPENSSL_memcpy(rho, pk, 32);
  for (int i = 0; i < params->k; i++) unpack_poly(&t1->vec[i], pk + 32 + 320 * i, 10, 0, false);
}

void ml_dsa_pack_sk(const ml_dsa_params *params, uint8_t *sk, const uint8_t rho[32], const uint8_t tr[64],
                    const uint8_t key[32], const ml_dsa_polyveck *t0, const ml_dsa_polyvecl *s1,
                    const ml_dsa_polyveck *s2) {
  const int eb = eta_bits(params);
  const int32_t eta = static_cast<int32_t>(params->eta);
  // The stored order is rho, key, tr, then s1, s2, t0, which differs from the parameter order.
  // ml_dsa_unpack_sk relies on the same layout.
  OPENSSL_memcpy(sk, rho, 32);
  OPENSSL_memcpy(sk + 32, key, 32);
  OPENSSL_memcpy(sk + 64, tr, 64);
  uint8_t *p = sk + 128;
  for (int i = 0; i < params->l; i++, p += params->eta_poly_len) pack_poly(p, &s1->vec[i], eb, eta, true);
  for (int i = 0; i < params->k; i++, p += params->eta_poly_len) pack_poly(p, &s2->vec[i], eb, eta, true);
  // t0 coefficients lie in -4095 to 4096, so 4096 minus the coefficient fits 13 bits, and a
  // polynomial takes 256 * 13 / 8 = 416 bytes.
  for (int i = 0; i < params->k; i++, p += 416) pack_poly(p, &t0->vec[i], 13, 1 << (D - 1), true);
}

void ml_dsa_unpack_sk(const ml_dsa_params *params, uint8_t rho[32], uint8_t tr[64], uint8_t key[32],
                      ml_dsa_polyveck *t0, ml_dsa_polyvecl *s1, ml_dsa_polyveck *s2, const uint8_t *sk) {
  const int eb = eta_bits(params);
  const int32_t eta = static_cast<int32_t>(params->eta);
  OPENSSL_memcpy(rho, sk, 32);
  OPENSSL_memcpy(key, sk + 32, 32);
  OPENSSL_memcpy(tr, sk + 64, 64);
  const uint8_t *p = sk + 128;
  for (int i = 0; i < params->l; i++, p += params->eta_poly_len) unpack_poly(&s1->vec[i], p, eb, eta, true);
  for (int i = 0; i < params->k; i++, p += params->eta_poly_len) unpack_poly(&s2->vec[i], p, eb, eta, true);
  for (int i = 0; i < params->k; i++, p += 416) unpack_poly(&t0->vec[i], p, 13, 1 << (D - 1), true);
}

void ml_dsa_pack_sig(const ml_dsa_params *params, uint8_t *sig, const ml_dsa_polyvecl *z,
                     const ml_dsa_polyveck *h) {
  // The first ctilde_len bytes are skipped, not written; the caller has to fill them in.
  uint8_t *p = sig + params->ctilde_len;
  for (int i = 0; i < params->l; i++, p += params->z_poly_len)
    pack_poly(p, &z->vec[i], z_bits(params), static_cast<int32_t>(params->gamma1), true);
  // Clears the index slots that stay empty, since ml_dsa_unpack_sig rejects a nonzero byte there.
  OPENSSL_memset(p, 0, params->omega + params->k);
  unsigned n = 0;
  for (int i = 0; i < params->k; i++) {
    for (int j = 0; j < N; j++)
      if (h->vec[i].coeffs[j] != 0) p[n++] = static_cast<uint8_t>(j);
    // Stores the running total rather than the count of this row. Hints at 3 and 200 in row 0 and
    // at 7 in row 1 give index bytes 3, 200, 7 and totals 2, 3. The caller must keep the total
    // within omega, or indices would run into these bytes.
    p[params->omega + i] = static_cast<uint8_t>(n);
  }
}

// Fills the outputs while it checks, so after a return of 1 they are partly written and must not
// be used. The size of the z coefficients is not checked here.
int ml_dsa_unpack_sig(const ml_dsa_params *params, uint8_t *ctilde, ml_dsa_polyvecl *z, ml_dsa_polyveck *h,
                      const uint8_t *sig) {
  OPENSSL_memcpy(ctilde, sig, params->ctilde_len);
  const uint8_t *p = sig + params->ctilde_len;
  for (int i = 0; i < params->l; i++, p += params->z_poly_len) ml_dsa_polyz_unpack(params, &z->vec[i], p);
  unsigned k = 0;
  for (int i = 0; i < params->k; i++) {
    OPENSSL_memset(h->vec[i].coeffs, 0, sizeof(h->vec[i].coeffs));
    const unsigned count = p[params->omega + i];
    // Totals may not fall from one row to the next, and the omega bound must be tested before the
    // loop reads p[j], because the value comes straight from the signature.
    if (count < k || count > params->omega) return 1;
    for (unsigned j = k; j < count; j++) {
      // Indices ascend strictly within a polynomial, so every signature has one encoding.
      if (j > k && p[j] <= p[j - 1]) return 1;
      h->vec[i].coeffs[p[j]] = 1;
    }
    k = count;
  }
  // Index slots after the last total must be zero, as ml_dsa_pack_sig leaves them; otherwise the
  // same hints could be written in several ways.
  for (unsigned j = k; j < params->omega; j++)
    if (p[j] != 0) return 1;
  return 0;
}

}  // namespace klt_lc::mldsa
