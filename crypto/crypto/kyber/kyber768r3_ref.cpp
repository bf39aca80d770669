// Round-3 Kyber-768 (k = 3): the shared round-3 code instantiated for this set, with its own
// twiddle table, under the pqcrystals_kyber768_ref_ names.

#include <klt_lc/kyber.h>
#include <klt_lc/rand.h>

#include "kyber_r3_ref.h"

namespace r3 = klt_lc::kyber_r3;
using r3::poly;
using r3::polyvec;

namespace {
// 2^16 17^BitRev7(i) mod q, centred.
constexpr int16_t zeta(int i) {
  int rev = 0;
  for (int b = 0; b < 7; b++) rev |= ((i >> b) & 1) << (6 - b);
  int v = 1;
  for (int e = 0; e < rev; e++) v = v * 17 % r3::KYBER_Q;
  v = v * 65536 % r3::KYBER_Q;
  return static_cast<int16_t>(v > r3::KYBER_Q / 2 ? v - r3::KYBER_Q : v);
}
static_assert(zeta(0) == -1044 && zeta(1) == -758 && zeta(7) == 202 && zeta(64) == -1103 &&
              zeta(127) == 1628);
}  // namespace

#define Z8(i) \
  zeta(i), zeta(i + 1), zeta(i + 2), zeta(i + 3), zeta(i + 4), zeta(i + 5), zeta(i + 6), zeta(i + 7)
extern "C" const int16_t pqcrystals_kyber768_ref_zetas[128] = {
    Z8(0),  Z8(8),  Z8(16), Z8(24), Z8(32), Z8(40),  Z8(48),  Z8(56),
    Z8(64), Z8(72), Z8(80), Z8(88), Z8(96), Z8(104), Z8(112), Z8(120),
};
#undef Z8

#define ZETAS pqcrystals_kyber768_ref_zetas

extern "C" void pqcrystals_kyber768_ref_ntt(int16_t *r) noexcept { r3::ntt(r, ZETAS); }
extern "C" void pqcrystals_kyber768_ref_invntt(int16_t *r) noexcept { r3::invntt(r, ZETAS); }
extern "C" void pqcrystals_kyber768_ref_poly_basemul_montgomery(poly *r, const poly *a,
                                                                const poly *b) noexcept {
  r3::poly_basemul_montgomery(r, a, b, ZETAS);
}
extern "C" void pqcrystals_kyber768_ref_polyvec_ntt(polyvec<3> *r) noexcept { r3::polyvec_ntt(r, ZETAS); }
extern "C" void pqcrystals_kyber768_ref_polyvec_basemul_acc_montgomery(poly *r, const polyvec<3> *a,
                                                                       const polyvec<3> *b) noexcept {
  r3::polyvec_basemul_acc_montgomery(r, a, b, ZETAS);
}
extern "C" void pqcrystals_kyber768_ref_poly_compress(uint8_t *r, const poly *a) noexcept {
  r3::poly_compress<3>(r, a);
}
extern "C" void pqcrystals_kyber768_ref_poly_decompress(poly *r, const uint8_t *a) noexcept {
  r3::poly_decompress<3>(r, a);
}
extern "C" void pqcrystals_kyber768_ref_polyvec_compress(uint8_t *r, const polyvec<3> *a) noexcept {
  r3::polyvec_compress(r, a);
}
extern "C" void pqcrystals_kyber768_ref_polyvec_decompress(polyvec<3> *r, const uint8_t *a) noexcept {
  r3::polyvec_decompress(r, a);
}
extern "C" void pqcrystals_kyber768_ref_polyvec_tobytes(uint8_t *r, const polyvec<3> *a) noexcept {
  r3::polyvec_tobytes(r, a);
}
extern "C" void pqcrystals_kyber768_ref_polyvec_frombytes(polyvec<3> *r, const uint8_t *a) noexcept {
  r3::polyvec_frombytes(r, a);
}
extern "C" void pqcrystals_kyber768_ref_poly_frommsg(poly *r, const uint8_t *msg) noexcept {
  r3::poly_frommsg(r, msg);
}
extern "C" void pqcrystals_kyber768_ref_poly_tomsg(uint8_t *msg, const poly *a) noexcept {
  r3::poly_tomsg(msg, a);
}
extern "C" void pqcrystals_kyber768_ref_gen_matrix(polyvec<3> *a, const uint8_t *seed,
                                                   int transposed) noexcept {
  r3::gen_matrix<3>(a, seed, transposed);
}
extern "C" void pqcrystals_kyber768_ref_indcpa_keypair_derand(uint8_t *pk, uint8_t *sk,
                                                              const uint8_t *coins) noexcept {
  r3::indcpa_keypair_derand<3>(pk, sk, coins, ZETAS);
}
extern "C" void pqcrystals_kyber768_ref_indcpa_enc(uint8_t *c, const uint8_t *m, const uint8_t *pk,
                                                   const uint8_t *coins) noexcept {
  r3::indcpa_enc<3>(c, m, pk, coins, ZETAS);
}
extern "C" void pqcrystals_kyber768_ref_indcpa_dec(uint8_t *m, const uint8_t *c, const uint8_t *sk) noexcept {
  r3::indcpa_dec<3>(m, c, sk, ZETAS);
}

extern "C" int pqcrystals_kyber768_ref_keypair_derand(uint8_t *pk, uint8_t *sk,
                                                      const uint8_t *coins) noexcept {
  return r3::keypair_derand<3>(pk, sk, coins, ZETAS);
}
extern "C" int pqcrystals_kyber768_ref_keypair(uint8_t *pk, uint8_t *sk) noexcept {
  uint8_t coins[64];
  RAND_bytes(coins, 32);
  RAND_bytes(coins + 32, 32);
  const int r = pqcrystals_kyber768_ref_keypair_derand(pk, sk, coins);
  OPENSSL_cleanse(coins, sizeof(coins));
  return r;
}
extern "C" int pqcrystals_kyber768_ref_enc_derand(uint8_t *ct, uint8_t *ss, const uint8_t *pk,
                                                  const uint8_t *coins) noexcept {
  return r3::enc_derand<3>(ct, ss, pk, coins, ZETAS);
}
extern "C" int pqcrystals_kyber768_ref_enc(uint8_t *ct, uint8_t *ss, const uint8_t *pk) noexcept {
  uint8_t coins[32];
  RAND_bytes(coins, sizeof(coins));
  const int r = pqcrystals_kyber768_ref_enc_derand(ct, ss, pk, coins);
  OPENSSL_cleanse(coins, sizeof(coins));
  return r;
}
extern "C" int pqcrystals_kyber768_ref_dec(uint8_t *ss, const uint8_t *ct, const uint8_t *sk) noexcept {
  return r3::dec<3>(ss, ct, sk, ZETAS);
}
