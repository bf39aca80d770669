// The same operations with libsodium and Botan 2, for comparison in the same run. Kept apart from the
// library's headers, whose prefixed names would clash with the oracles' macros.

#include <benchmark/benchmark.h>
#include <botan/curve25519.h>
#include <botan/ed25519.h>
#include <botan/pubkey.h>
#include <botan/system_rng.h>
#include <sodium.h>

#include <cstdlib>
#include <vector>

namespace {

// Times X25519 key generation and shared-secret derivation, then Ed25519 signing and verification,
// first with libsodium and then with Botan. The static object of this type initialises libsodium
// during static initialisation, before main, so the benchmark bodies call the library without a
// check of their own. Keys, messages and, for verification, signatures are made ahead of the
// loops; the key generation rows instead draw a new private key in every timed pass.
struct SodiumInit {
  SodiumInit() {
    // A repeated call returns 1, so only a negative result means failure.
    if (sodium_init() < 0) abort();
  }
} sodium_init_once;

void BM_Sodium_X25519_Keygen(benchmark::State &state) {
  uint8_t pub[32], priv[32];
  for (auto _ : state) {
    // The draw belongs to the measured work. Raw random bytes serve as a private key because the
    // multiplication clamps the scalar itself.
    randombytes_buf(priv, sizeof(priv));
    crypto_scalarmult_base(pub, priv);
    benchmark::DoNotOptimize(pub);
  }
}
BENCHMARK(BM_Sodium_X25519_Keygen);

void BM_Sodium_X25519_Shared(benchmark::State &state) {
  uint8_t priv[32], peer_priv[32], peer_pub[32], out[32];
  randombytes_buf(priv, sizeof(priv));
  randombytes_buf(peer_priv, sizeof(peer_priv));
  crypto_scalarmult_base(peer_pub, peer_priv);
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto_scalarmult(out, priv, peer_pub));
  }
}
BENCHMARK(BM_Sodium_X25519_Shared);

void BM_Sodium_Ed25519_Sign(benchmark::State &state) {
  // The remaining 31 seed bytes are zero. The key is the same in every run, but differs from that
  // of the Botan rows, whose seed holds 7 in all 32 bytes.
  uint8_t seed[32] = {7}, pk[32], sk[64], sig[64];
  crypto_sign_seed_keypair(pk, sk, seed);
  std::vector<uint8_t> msg(size_t(state.range(0)), 0x61);
  for (auto _ : state) {
    // The null argument is the optional length output, which a detached signature of fixed 64
    // bytes does not need.
    benchmark::DoNotOptimize(crypto_sign_detached(sig, nullptr, msg.data(), msg.size(), sk));
  }
}
BENCHMARK(BM_Sodium_Ed25519_Sign)->Arg(64)->Arg(1024);

void BM_Sodium_Ed25519_Verify(benchmark::State &state) {
  uint8_t seed[32] = {7}, pk[32], sk[64], sig[64];
  crypto_sign_seed_keypair(pk, sk, seed);
  std::vector<uint8_t> msg(size_t(state.range(0)), 0x61);
  crypto_sign_detached(sig, nullptr, msg.data(), msg.size(), sk);
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto_sign_verify_detached(sig, msg.data(), msg.size(), pk));
  }
}
BENCHMARK(BM_Sodium_Ed25519_Verify)->Arg(64)->Arg(1024);

void BM_Botan_X25519_Keygen(benchmark::State &state) {
  uint8_t pub[32], priv[32];
  for (auto _ : state) {
    Botan::system_rng().randomize(priv, sizeof(priv));
    Botan::curve25519_basepoint(pub, priv);
    benchmark::DoNotOptimize(pub);
  }
}
BENCHMARK(BM_Botan_X25519_Keygen);

void BM_Botan_X25519_Shared(benchmark::State &state) {
  uint8_t priv[32], peer_priv[32], peer_pub[32], out[32];
  Botan::system_rng().randomize(priv, sizeof(priv));
  Botan::system_rng().randomize(peer_priv, sizeof(peer_priv));
  Botan::curve25519_basepoint(peer_pub, peer_priv);
  for (auto _ : state) {
    Botan::curve25519_donna(out, priv, peer_pub);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Botan_X25519_Shared);

void BM_Botan_Ed25519_Sign(benchmark::State &state) {
  // A vector of 32 bytes is taken as the seed, from which the key pair is derived.
  Botan::Ed25519_PrivateKey key(Botan::secure_vector<uint8_t>(32, 7));
  // "Pure" signs the message itself with no prehash, the same scheme as crypto_sign_detached.
  Botan::PK_Signer signer(key, Botan::system_rng(), "Pure");
  std::vector<uint8_t> msg(size_t(state.range(0)), 0x61);
  for (auto _ : state) {
    // Each pass returns a new vector, so its allocation is timed too, while the libsodium row
    // writes to a stack buffer.
    auto sig = signer.sign_message(msg, Botan::system_rng());
    benchmark::DoNotOptimize(sig.data());
  }
}
BENCHMARK(BM_Botan_Ed25519_Sign)->Arg(64)->Arg(1024);

void BM_Botan_Ed25519_Verify(benchmark::State &state) {
  Botan::Ed25519_PrivateKey key(Botan::secure_vector<uint8_t>(32, 7));
  Botan::PK_Signer signer(key, Botan::system_rng(), "Pure");
  std::vector<uint8_t> msg(size_t(state.range(0)), 0x61);
  const auto sig = signer.sign_message(msg, Botan::system_rng());
  // The private key object also carries the public half, so the verifier can be built from it.
  Botan::PK_Verifier verifier(key, "Pure");
  for (auto _ : state) {
    benchmark::DoNotOptimize(verifier.verify_message(msg, sig));
  }
}
BENCHMARK(BM_Botan_Ed25519_Verify)->Arg(64)->Arg(1024);

}  // namespace
