// Botan 2's blinded variable-point multiplication with the affine conversion, on the curves of
// ec_bench.cpp, and its ECDSA and ECDH beside ecdsa_bench.cpp. Kept apart: Botan's names collide with
// our headers' macros.

#include <benchmark/benchmark.h>
#include <botan/auto_rng.h>
#include <botan/ec_group.h>
#include <botan/ecdh.h>
#include <botan/ecdsa.h>
#include <botan/point_gfp.h>
#include <botan/pubkey.h>

#include <vector>

namespace {

void varmul(benchmark::State &state, const char *name) {
  const Botan::EC_Group group(name);
  Botan::AutoSeeded_RNG rng;
  // A fixed point other than the generator, so the rows measure multiplication of an arbitrary
  // point. The product is computed once, before timing starts.
  const Botan::PointGFp point = group.get_base_point() * Botan::BigInt(12345);
  Botan::BigInt k = group.random_scalar(rng);
  // Scratch integers lent to every multiplication; kept outside the loop so that later passes can
  // reuse their storage.
  std::vector<Botan::BigInt> ws;
  for (auto _ : state) {
    const Botan::PointGFp r = group.blinded_var_point_multiply(point, k, rng, ws);
    // The product is held in projective coordinates; asking for the affine x forces the
    // conversion, with its field inversion, into the timed part.
    benchmark::DoNotOptimize(r.get_affine_x());
    // Moves on to another scalar each pass for the price of one small addition, instead of timing
    // a fresh random draw.
    k += 1;
  }
}

void BM_botan_p256_varmul(benchmark::State &state) { varmul(state, "secp256r1"); }
void BM_botan_p384_varmul(benchmark::State &state) { varmul(state, "secp384r1"); }
void BM_botan_p521_varmul(benchmark::State &state) { varmul(state, "secp521r1"); }

// Raw digests: Botan takes the leftmost order bits itself, as ours does.
void sign(benchmark::State &state, const char *name) {
  const Botan::EC_Group group(name);
  Botan::AutoSeeded_RNG rng;
  Botan::ECDSA_PrivateKey key(rng, group);
  // "Raw" means the input is signed as it stands, with no hash applied first.
  Botan::PK_Signer signer(key, rng, "Raw");
  // 32 bytes are 256 bits, no longer than the order of any of the three curves, so no digest bits
  // are cut off.
  std::vector<uint8_t> digest(32, 1);
  for (auto _ : state) {
    // The signature comes back as a new vector, so its allocation is part of the row.
    benchmark::DoNotOptimize(signer.sign_message(digest, rng));
    digest[0]++;
  }
}

void verify(benchmark::State &state, const char *name) {
  const Botan::EC_Group group(name);
  Botan::AutoSeeded_RNG rng;
  Botan::ECDSA_PrivateKey key(rng, group);
  Botan::PK_Signer signer(key, rng, "Raw");
  const std::vector<uint8_t> digest(32, 1);
  const std::vector<uint8_t> sig = signer.sign_message(digest, rng);
  // Must name the same "Raw" scheme as the signer above, or the signature would be checked against
  // a different input. The private key also serves as the public key here.
  Botan::PK_Verifier verifier(key, "Raw");
  for (auto _ : state) benchmark::DoNotOptimize(verifier.verify_message(digest, sig));
}

void ecdh(benchmark::State &state, const char *name) {
  const Botan::EC_Group group(name);
  Botan::AutoSeeded_RNG rng;
  Botan::ECDH_PrivateKey peer(rng, group);
  // The peer's point in encoded form. derive_key takes these bytes, so decoding the point is part
  // of every timed derivation.
  const std::vector<uint8_t> peer_pub = peer.public_value();
  for (auto _ : state) {
    Botan::ECDH_PrivateKey key(rng, group);
    // The agreement object is bound to one private key, so a fresh key needs a fresh object, and
    // its setup is timed too.
    Botan::PK_Key_Agreement ka(key, rng, "Raw");
    // With "Raw" no derivation function runs and the shared secret is returned whole; the length 0
    // does not shorten it.
    benchmark::DoNotOptimize(ka.derive_key(0, peer_pub));
  }
}

// The shared-secret step alone: both keys made once, outside the timed loop.
void ecdh_derive(benchmark::State &state, const char *name) {
  const Botan::EC_Group group(name);
  Botan::AutoSeeded_RNG rng;
  Botan::ECDH_PrivateKey peer(rng, group);
  const std::vector<uint8_t> peer_pub = peer.public_value();
  Botan::ECDH_PrivateKey key(rng, group);
  Botan::PK_Key_Agreement ka(key, rng, "Raw");
  // Only decoding the peer's point, the multiplication and the returned buffer are left in the
  // loop.
  for (auto _ : state) benchmark::DoNotOptimize(ka.derive_key(0, peer_pub));
}

void BM_botan_p256_sign(benchmark::State &s) { sign(s, "secp256r1"); }
void BM_botan_p256_verify(benchmark::State &s) { verify(s, "secp256r1"); }
void BM_botan_p256_ecdh(benchmark::State &s) { ecdh(s, "secp256r1"); }
void BM_botan_p256_ecdh_derive(benchmark::State &s) { ecdh_derive(s, "secp256r1"); }
void BM_botan_p384_sign(benchmark::State &s) { sign(s, "secp384r1"); }
void BM_botan_p384_verify(benchmark::State &s) { verify(s, "secp384r1"); }
void BM_botan_p384_ecdh(benchmark::State &s) { ecdh(s, "secp384r1"); }
void BM_botan_p384_ecdh_derive(benchmark::State &s) { ecdh_derive(s, "secp384r1"); }
void BM_botan_p521_sign(benchmark::State &s) { sign(s, "secp521r1"); }
void BM_botan_p521_verify(benchmark::State &s) { verify(s, "secp521r1"); }
void BM_botan_p521_ecdh(benchmark::State &s) { ecdh(s, "secp521r1"); }
void BM_botan_p521_ecdh_derive(benchmark::State &s) { ecdh_derive(s, "secp521r1"); }

}  // namespace

BENCHMARK(BM_botan_p256_sign);
BENCHMARK(BM_botan_p256_verify);
BENCHMARK(BM_botan_p256_ecdh);
BENCHMARK(BM_botan_p256_ecdh_derive);
BENCHMARK(BM_botan_p384_sign);
BENCHMARK(BM_botan_p384_verify);
BENCHMARK(BM_botan_p384_ecdh);
BENCHMARK(BM_botan_p384_ecdh_derive);
BENCHMARK(BM_botan_p521_sign);
BENCHMARK(BM_botan_p521_verify);
BENCHMARK(BM_botan_p521_ecdh);
BENCHMARK(BM_botan_p521_ecdh_derive);
// These rows time the bare point multiplication, without the key handling of the ECDH rows.
BENCHMARK(BM_botan_p256_varmul);
BENCHMARK(BM_botan_p384_varmul);
BENCHMARK(BM_botan_p521_varmul);
