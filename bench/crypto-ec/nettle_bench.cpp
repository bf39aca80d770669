// Nettle's (hogweed on GMP) ECDSA and ECDH on P-256, P-384 and P-521, beside ecdsa_bench.cpp: the fastest
// peer on these curves. Kept apart from the Botan rows, as oracle_bench.cpp is.

#include <benchmark/benchmark.h>
#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>
#include <nettle/ecdsa.h>

#include <random>

namespace {

// The peer only needs bytes for key and nonce generation here, not good ones.
void fill(void *ctx, size_t len, uint8_t *out) {
  // ctx is the &rng handed over beside fill, so every caller that passes fill must pass a
  // std::mt19937_64 with it.
  auto *rng = static_cast<std::mt19937_64 *>(ctx);
  // One 64-bit draw per output byte, keeping the low 8 bits: 32 bytes cost 32 draws. Signing and
  // key generation inside a timed loop include this cost.
  for (size_t i = 0; i < len; i++) out[i] = static_cast<uint8_t>((*rng)());
}

// Ties the limb storage of a point and a scalar to a scope, so a pair declared in a loop body is
// released at the end of each pass.
struct KeyPair {
  ecc_point pub;
  ecc_scalar priv;
  KeyPair(const ecc_curve *c, std::mt19937_64 &rng) {
    // Both halves get storage sized for the curve first, because ecdsa_generate_keypair writes
    // into it.
    ecc_point_init(&pub, c);
    ecc_scalar_init(&priv, c);
    ecdsa_generate_keypair(&pub, &priv, &rng, fill);
  }
  ~KeyPair() {
    ecc_point_clear(&pub);
    ecc_scalar_clear(&priv);
  }
  // A copied pair would point at the same limbs, and the two destructors would free them twice.
  KeyPair(const KeyPair &) = delete;
  KeyPair &operator=(const KeyPair &) = delete;
};

void sign(benchmark::State &state, const ecc_curve *c) {
  // The fixed seed gives the same key and the same nonce sequence in every run.
  std::mt19937_64 rng(1);
  KeyPair key(c, rng);
  const uint8_t digest[32] = {1, 2, 3};
  dsa_signature sig;
  dsa_signature_init(&sig);
  for (auto _ : state) {
    // The digest stays constant here; the nonce drawn through fill on each pass is what makes the
    // signatures differ. sig is initialised once and overwritten, so its setup is not timed.
    ecdsa_sign(&key.priv, &rng, fill, sizeof(digest), digest, &sig);
    benchmark::DoNotOptimize(sig);
  }
  dsa_signature_clear(&sig);
}

void verify(benchmark::State &state, const ecc_curve *c) {
  std::mt19937_64 rng(2);
  KeyPair key(c, rng);
  const uint8_t digest[32] = {1, 2, 3};
  dsa_signature sig;
  dsa_signature_init(&sig);
  ecdsa_sign(&key.priv, &rng, fill, sizeof(digest), digest, &sig);
  for (auto _ : state) benchmark::DoNotOptimize(ecdsa_verify(&key.pub, sizeof(digest), digest, &sig));
  dsa_signature_clear(&sig);
}

// A fresh key plus one derivation, as ecdsa_bench.cpp's ecdh rows.
void ecdh(benchmark::State &state, const ecc_curve *c) {
  std::mt19937_64 rng(3);
  KeyPair peer(c, rng);
  ecc_point shared;
  ecc_point_init(&shared, c);
  for (auto _ : state) {
    // Allocation, generation and clearing of the pair all fall inside the timed pass. rng carries
    // on from the last pass, so each pair is new.
    KeyPair key(c, rng);
    // The result stays a point in limb form; no step here encodes its x coordinate as bytes.
    ecc_point_mul(&shared, &key.priv, &peer.pub);
    benchmark::DoNotOptimize(shared);
  }
  ecc_point_clear(&shared);
}

// The shared-secret step alone.
void ecdh_derive(benchmark::State &state, const ecc_curve *c) {
  std::mt19937_64 rng(4);
  // Initialised left to right from one generator: peer takes the first draws and key the ones
  // after, so the two pairs differ.
  KeyPair peer(c, rng), key(c, rng);
  ecc_point shared;
  ecc_point_init(&shared, c);
  for (auto _ : state) {
    ecc_point_mul(&shared, &key.priv, &peer.pub);
    benchmark::DoNotOptimize(shared);
  }
  ecc_point_clear(&shared);
}

void BM_nettle_p256_sign(benchmark::State &s) { sign(s, nettle_get_secp_256r1()); }
void BM_nettle_p256_verify(benchmark::State &s) { verify(s, nettle_get_secp_256r1()); }
void BM_nettle_p256_ecdh(benchmark::State &s) { ecdh(s, nettle_get_secp_256r1()); }
void BM_nettle_p256_ecdh_derive(benchmark::State &s) { ecdh_derive(s, nettle_get_secp_256r1()); }
void BM_nettle_p384_sign(benchmark::State &s) { sign(s, nettle_get_secp_384r1()); }
void BM_nettle_p384_verify(benchmark::State &s) { verify(s, nettle_get_secp_384r1()); }
void BM_nettle_p384_ecdh(benchmark::State &s) { ecdh(s, nettle_get_secp_384r1()); }
void BM_nettle_p384_ecdh_derive(benchmark::State &s) { ecdh_derive(s, nettle_get_secp_384r1()); }
void BM_nettle_p521_sign(benchmark::State &s) { sign(s, nettle_get_secp_521r1()); }
void BM_nettle_p521_verify(benchmark::State &s) { verify(s, nettle_get_secp_521r1()); }
void BM_nettle_p521_ecdh(benchmark::State &s) { ecdh(s, nettle_get_secp_521r1()); }
void BM_nettle_p521_ecdh_derive(benchmark::State &s) { ecdh_derive(s, nettle_get_secp_521r1()); }

}  // namespace

BENCHMARK(BM_nettle_p256_sign);
BENCHMARK(BM_nettle_p256_verify);
BENCHMARK(BM_nettle_p256_ecdh);
BENCHMARK(BM_nettle_p256_ecdh_derive);
BENCHMARK(BM_nettle_p384_sign);
BENCHMARK(BM_nettle_p384_verify);
BENCHMARK(BM_nettle_p384_ecdh);
BENCHMARK(BM_nettle_p384_ecdh_derive);
BENCHMARK(BM_nettle_p521_sign);
BENCHMARK(BM_nettle_p521_verify);
BENCHMARK(BM_nettle_p521_ecdh);
BENCHMARK(BM_nettle_p521_ecdh_derive);
