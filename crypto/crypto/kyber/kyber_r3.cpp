// The round-3 Kyber KEM. Its public-key encryption is exactly the one under ML-KEM (same matrix,
// noise, transforms, encodings and compression), so it runs on the ML-KEM K-PKE; what differs is
// the hashing around it: G over d alone, the message hashed from the coins, and the shared secret
// derived with SHAKE-256 over the pre-key (or z on rejection) and the ciphertext hash. There is no
// check of the public key or of the stored key hash. Secrets are wiped before return.

#include <klt_lc/cpu.h>
#include <klt_lc/kyber.h>
#include <klt_lc/mem.h>
#include <klt_lc/rand.h>

#include "../fipsmodule/ml_kem/mlkem/kem.h"
#include "../internal.h"

namespace {

using namespace klt_lc::mlkem;

// Builds key generation, encapsulation and decapsulation for a run-time k on the ML-KEM K-PKE,
// then exports them under two sets of C names per parameter set. The randomized functions draw
// coins and hand them to the derand ones, which do the hashing around the K-PKE. Decapsulation
// decrypts, repeats the encryption and picks the real pre-key or z without a branch. No state is
// kept between calls; the K-PKE implementation is chosen here from the CPU capability vector
// whenever one is needed.
const Backend &backend() { return backend_for(OPENSSL_ia32cap_P); }

// The secret key is laid out as K-PKE secret, public key, public key hash, z. For k = 3 the parts
// start at 0, 1152, 2336 and 2368 and end at 2400. Decapsulation finds them by the same sums, so
// the two must change together.
int r3_keypair_derand(int k, uint8_t *pk, uint8_t *sk, const uint8_t coins[64]) {
  const size_t pv = 384 * static_cast<size_t>(k), pk_len = ek_bytes(k);
  uint8_t rho_sigma[64];
  hash_g(rho_sigma, coins, 32);
  indcpa_keypair(backend(), k, pk, sk, rho_sigma);
  OPENSSL_cleanse(rho_sigma, sizeof(rho_sigma));
  // The copy and the hash need the finished public key, so they come after indcpa_keypair.
  OPENSSL_memcpy(sk + pv, pk, pk_len);
  hash_h(sk + pv + pk_len, pk, pk_len);
  OPENSSL_memcpy(sk + pv + pk_len + 32, coins + 32, 32);
  return 0;
}

// buf holds the hashed coins, which are the message, followed by the public key hash. G turns it
// into kr: 32 bytes of pre-key, then 32 bytes of encryption randomness.
int r3_enc_derand(int k, uint8_t *ct, uint8_t *ss, const uint8_t *pk, const uint8_t coins[32]) {
  uint8_t buf[64], kr[64];
  hash_h(buf, coins, 32);
  hash_h(buf + 32, pk, ek_bytes(k));
  hash_g(kr, buf, sizeof(buf));
  indcpa_enc(backend(), k, ct, buf, pk, kr + 32);
  // The ciphertext hash overwrites the encryption randomness, so it can only be written once
  // indcpa_enc has used that half.
  hash_h(kr + 32, ct, ct_bytes(k));
  hash_j(ss, 32, kr, sizeof(kr));
  OPENSSL_cleanse(buf, sizeof(buf));
  OPENSSL_cleanse(kr, sizeof(kr));
  return 0;
}

int r3_dec(int k, uint8_t *ss, const uint8_t *ct, const uint8_t *sk) {
  const size_t pv = 384 * static_cast<size_t>(k), pk_len = ek_bytes(k), ct_len = ct_bytes(k);
  const uint8_t *pk = sk + pv;
  const uint8_t *z = sk + pv + pk_len + 32;
  uint8_t buf[64], kr[64];
  // Sized for the largest ciphertext, k = 4: 1408 + 160 = 1568 bytes. Smaller sets use only the
  // first ct_len bytes.
  uint8_t cmp[1568];
  indcpa_dec(backend(), k, buf, ct, sk);
  // The hash stored in the secret key stands in for hashing pk again, so kr matches the sender's
  // only if that stored value is the hash of the same public key.
  OPENSSL_memcpy(buf + 32, sk + pv + pk_len, 32);
  hash_g(kr, buf, sizeof(buf));
  indcpa_enc(backend(), k, cmp, buf, pk, kr + 32);
  const uint8_t fail = mlk_ct_memcmp(ct, cmp, ct_len);
  // Hashes the received ciphertext, not the recomputed one, and does so on both outcomes.
  hash_h(kr + 32, ct, ct_len);
  // On a mismatch the pre-key becomes z, selected without a branch.
  const uint8_t mask = static_cast<uint8_t>(0u - value_barrier_u32(fail & 1));
  // With mask 0xFF the XOR turns kr into z, with 0 it leaves kr alone: 0x5A and 0x3C differ by
  // 0x66, and 0x5A ^ 0x66 = 0x3C.
  for (int i = 0; i < 32; i++) kr[i] = static_cast<uint8_t>(kr[i] ^ (mask & (kr[i] ^ z[i])));
  hash_j(ss, 32, kr, sizeof(kr));
  OPENSSL_cleanse(buf, sizeof(buf));
  OPENSSL_cleanse(kr, sizeof(kr));
  OPENSSL_cleanse(cmp, sizeof(cmp));
  // A mismatch also returns 0; it shows only as a different shared secret.
  return 0;
}

// The first 32 bytes feed G, the last 32 are stored as z.
int r3_keypair(int k, uint8_t *pk, uint8_t *sk) {
  uint8_t coins[64];
  RAND_bytes(coins, 32);
  RAND_bytes(coins + 32, 32);
  r3_keypair_derand(k, pk, sk, coins);
  OPENSSL_cleanse(coins, sizeof(coins));
  return 0;
}

int r3_enc(int k, uint8_t *ct, uint8_t *ss, const uint8_t *pk) {
  uint8_t coins[32];
  RAND_bytes(coins, sizeof(coins));
  r3_enc_derand(k, ct, ss, pk, coins);
  OPENSSL_cleanse(coins, sizeof(coins));
  return 0;
}

}  // namespace

// These C names are also defined by kem_kyber.cpp and the per-set reference units, so one program
// can link either this unit or those.
#define KLT_LC_KYBER_DEFINE(n, k)                                                                            \
  extern "C" int pqcrystals_kyber##n##_ref_keypair_derand(uint8_t *pk, uint8_t *sk,                          \
                                                          const uint8_t *coins) noexcept {                   \
    return r3_keypair_derand(k, pk, sk, coins);                                                              \
  }                                                                                                          \
  extern "C" int pqcrystals_kyber##n##_ref_keypair(uint8_t *pk, uint8_t *sk) noexcept {                      \
    return r3_keypair(k, pk, sk);                                                                            \
  }                                                                                                          \
  extern "C" int pqcrystals_kyber##n##_ref_enc_derand(uint8_t *ct, uint8_t *ss, const uint8_t *pk,           \
                                                      const uint8_t *coins) noexcept {                       \
    return r3_enc_derand(k, ct, ss, pk, coins);                                                              \
  }                                                                                                          \
  extern "C" int pqcrystals_kyber##n##_ref_enc(uint8_t *ct, uint8_t *ss, const uint8_t *pk) noexcept {       \
    return r3_enc(k, ct, ss, pk);                                                                            \
  }                                                                                                          \
  extern "C" int pqcrystals_kyber##n##_ref_dec(uint8_t *ss, const uint8_t *ct, const uint8_t *sk) noexcept { \
    return r3_dec(k, ss, ct, sk);                                                                            \
  }                                                                                                          \
  extern "C" int kyber##n##r3_keygen_deterministic(uint8_t *pk, size_t *, uint8_t *sk, size_t *,             \
                                                   const uint8_t *seed) noexcept {                           \
    return pqcrystals_kyber##n##_ref_keypair_derand(pk, sk, seed) == 0;                                      \
  }                                                                                                          \
  extern "C" int kyber##n##r3_keygen(uint8_t *pk, size_t *, uint8_t *sk, size_t *) noexcept {                \
    return pqcrystals_kyber##n##_ref_keypair(pk, sk) == 0;                                                   \
  }                                                                                                          \
  extern "C" int kyber##n##r3_encaps_deterministic(uint8_t *ct, size_t *, uint8_t *ss, size_t *,             \
                                                   const uint8_t *pk, const uint8_t *seed) noexcept {        \
    return pqcrystals_kyber##n##_ref_enc_derand(ct, ss, pk, seed) == 0;                                      \
  }                                                                                                          \
  extern "C" int kyber##n##r3_encaps(uint8_t *ct, size_t *, uint8_t *ss, size_t *,                           \
                                     const uint8_t *pk) noexcept {                                           \
    return pqcrystals_kyber##n##_ref_enc(ct, ss, pk) == 0;                                                   \
  }                                                                                                          \
  extern "C" int kyber##n##r3_decaps(uint8_t *ss, size_t *, const uint8_t *ct, const uint8_t *sk) noexcept { \
    return pqcrystals_kyber##n##_ref_dec(ss, ct, sk) == 0;                                                   \
  }

// k is n / 256, and it is what fixes the buffer sizes behind each pair of names.
KLT_LC_KYBER_DEFINE(512, 2)
KLT_LC_KYBER_DEFINE(768, 3)
KLT_LC_KYBER_DEFINE(1024, 4)
