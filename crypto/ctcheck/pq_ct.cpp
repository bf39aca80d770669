// Constant-time checks of the post-quantum routines: ML-KEM and round-3 Kyber decapsulation, ML-KEM
// on both paths of its polynomial layer (the AVX2 bit of the capability vector cleared for the
// portable one), so every AVX2 routine that sees secrets is covered (secret: the secret vector, z,
// and everything derived from them, the re-encryption comparison included), and ML-DSA signing
// (secret: the signing key, the secret vectors and the per-signature randomness). Public parts of
// the keys stay defined.

#include <klt_lc/cpu.h>
#include <klt_lc/kyber.h>
#include <string.h>

#include <initializer_list>
#include <vector>

#include "ct_check.h"
#include "fipsmodule/ml_dsa/ml_dsa.h"
#include "fipsmodule/ml_kem/mlkem/kem.h"
#include "internal.h"

// The declassification points of key generation and signing: what leaves them is public by design.
void klt_lc::mldsa::ml_dsa_declassify(const void *p, size_t n) {
  ctcheck::declassify(const_cast<void *>(p), n);
}
void klt_lc::mlkem::mlkem_declassify(const void *p, size_t n) {
  ctcheck::declassify(const_cast<void *>(p), n);
}

namespace {

using ctcheck::declassify;
using ctcheck::secret;
namespace mk = klt_lc::mlkem;
namespace md = klt_lc::mldsa;

// The paths of the polynomial layer: portable always, AVX2 where the vector has it.
std::vector<bool> avx2_paths() {
  std::vector<bool> out = {false};
  if ((OPENSSL_ia32cap_P[2] >> 5) & 1) out.push_back(true);
  return out;
}

int decaps_one(int k, bool tamper) {
  const size_t pv = 384 * static_cast<size_t>(k);
  std::vector<uint8_t> ek(mk::ek_bytes(k)), dk(mk::dk_bytes(k)), ct(mk::ct_bytes(k));
  uint8_t seed[64], m[32], ss_e[32], ss_d[32];
  for (int i = 0; i < 64; i++) seed[i] = static_cast<uint8_t>(i * 3 + k);
  memset(m, 0x24, sizeof(m));
  mk::keypair_derand(k, ek.data(), dk.data(), seed);
  if (mk::enc_derand(k, ct.data(), ss_e, ek.data(), m) != 0) return 1;
  if (tamper) ct[17] ^= 4;
  secret(dk.data(), pv);
  secret(dk.data() + dk.size() - 32, 32);
  size_t len = sizeof(ss_d);
  const int r = mk::decapsulate(k, ss_d, &len, ct.data(), dk.data());
  declassify(ss_d, sizeof(ss_d));
  declassify(dk.data(), dk.size());
  if (r != 0) return 1;
  return (memcmp(ss_d, ss_e, 32) == 0) == tamper ? 1 : 0;
}

CT_CHECK(mlkem_decapsulation) {
  int failures = 0;
  for (bool avx2 : avx2_paths()) {
    mk::MlkemPortableScope use(!avx2);
    for (int k = 2; k <= 4; k++) failures += decaps_one(k, false) + decaps_one(k, true);
  }
  return failures;
}

// Key generation with a secret seed and encapsulation with a secret message, on both paths.
CT_CHECK(mlkem_keygen_and_encapsulation) {
  int failures = 0;
  for (bool avx2 : avx2_paths()) {
    mk::MlkemPortableScope use(!avx2);
    for (int k = 2; k <= 4; k++) {
      std::vector<uint8_t> ek(mk::ek_bytes(k)), dk(mk::dk_bytes(k)), ct(mk::ct_bytes(k));
      uint8_t seed[64], m[32], ss[32], ss2[32];
      memset(seed, 0x61 + k, sizeof(seed));
      memset(m, 0x17, sizeof(m));
      secret(seed, sizeof(seed));
      mk::keypair_derand(k, ek.data(), dk.data(), seed);
      declassify(ek.data(), ek.size());
      secret(m, sizeof(m));
      const int r = mk::enc_derand(k, ct.data(), ss, ek.data(), m);
      declassify(ct.data(), ct.size());
      declassify(ss, sizeof(ss));
      declassify(dk.data(), dk.size());
      size_t len = sizeof(ss2);
      failures +=
          r != 0 || mk::decapsulate(k, ss2, &len, ct.data(), dk.data()) != 0 || memcmp(ss, ss2, 32) != 0;
    }
  }
  return failures;
}

CT_CHECK(kyber_r3_decapsulation) {
  std::vector<uint8_t> pk(1184), sk(2400), ct(1088);
  uint8_t coins[64], enc[32], ss_e[32], ss_d[32];
  memset(coins, 0x31, sizeof(coins));
  memset(enc, 0x42, sizeof(enc));
  pqcrystals_kyber768_ref_keypair_derand(pk.data(), sk.data(), coins);
  pqcrystals_kyber768_ref_enc_derand(ct.data(), ss_e, pk.data(), enc);
  int failures = 0;
  for (bool tamper : {false, true}) {
    if (tamper) ct[5] ^= 1;
    secret(sk.data(), 1152);
    secret(sk.data() + sk.size() - 32, 32);
    pqcrystals_kyber768_ref_dec(ss_d, ct.data(), sk.data());
    declassify(ss_d, sizeof(ss_d));
    declassify(sk.data(), sk.size());
    failures += (memcmp(ss_d, ss_e, 32) == 0) == tamper;
  }
  return failures;
}

CT_CHECK(mldsa_signing) {
  int failures = 0;
  for (int set : {44, 65, 87}) {
    md::ml_dsa_params p;
    md::ml_dsa_params_init(&p, set);
    std::vector<uint8_t> pk(p.pk_len), sk(p.sk_len), sig(p.sig_len);
    uint8_t seed[32], rnd[32];
    memset(seed, set, sizeof(seed));
    memset(rnd, 0x77, sizeof(rnd));
    md::ml_dsa_keypair_internal(&p, pk.data(), sk.data(), seed);
    const uint8_t msg[] = "constant time";
    const uint8_t pre[2] = {0, 0};
    secret(sk.data() + 32, 32);                // key
    secret(sk.data() + 128, sk.size() - 128);  // s1, s2, t0
    secret(rnd, sizeof(rnd));
    size_t len = 0;
    md::ml_dsa_sign_internal(&p, sig.data(), &len, msg, sizeof(msg), pre, 2, rnd, sk.data(), 0);
    declassify(sig.data(), sig.size());
    declassify(sk.data(), sk.size());
    failures += md::ml_dsa_verify_internal(&p, sig.data(), len, msg, sizeof(msg), pre, 2, pk.data(), 0) != 0;
  }
  return failures;
}

}  // namespace
