// X25519 key generation and shared secret, Ed25519 signing and verification, through the library's
// functions (the form the processor selects) and through each form of the curve routines.

#include <benchmark/benchmark.h>
#include <klt_lc/curve25519.h>

#include <vector>

#include "curve25519/internal.h"

namespace {

// DoNotOptimize makes the key count as used, so the compiler cannot drop the work as dead.
void BM_X25519_Keygen(benchmark::State &state) {
  uint8_t pub[32], priv[32];
  for (auto _ : state) {
    X25519_keypair(pub, priv);
    benchmark::DoNotOptimize(pub);
  }
}
BENCHMARK(BM_X25519_Keygen);

// Both key pairs are made before the loop, so only the shared secret is timed.
void BM_X25519_Shared(benchmark::State &state) {
  uint8_t pub[32], priv[32], peer_pub[32], peer_priv[32], out[32];
  X25519_keypair(pub, priv);
  X25519_keypair(peer_pub, peer_priv);
  for (auto _ : state) {
    benchmark::DoNotOptimize(X25519(out, priv, peer_pub));
  }
}
BENCHMARK(BM_X25519_Shared);

// Calls the curve routine directly, so the flag and not the processor decides which form is timed.
// The point is u = 9, the standard X25519 base point, which lets the result be compared with the
// fixed-base routine below.
void BM_X25519_Ladder(benchmark::State &state, bool mulx) {
  uint64_t k[4] = {1, 2, 3, 4}, u[4] = {9, 0, 0, 0}, out[4];
  for (auto _ : state) {
    (mulx ? curve25519_x25519 : curve25519_x25519_alt)(out, k, u);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK_CAPTURE(BM_X25519_Ladder, mulx, true);
BENCHMARK_CAPTURE(BM_X25519_Ladder, alt, false);

// Uses the same scalar as the ladder but takes no point, since the base point is built into the
// routine.
void BM_X25519_Base(benchmark::State &state, bool mulx) {
  uint64_t k[4] = {1, 2, 3, 4}, out[4];
  for (auto _ : state) {
    (mulx ? curve25519_x25519base : curve25519_x25519base_alt)(out, k);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK_CAPTURE(BM_X25519_Base, mulx, true);
BENCHMARK_CAPTURE(BM_X25519_Base, alt, false);

// A fixed seed and a constant fill byte give every run the same key and message. The benchmark
// argument sets the message length in bytes.
void BM_Ed25519_Sign(benchmark::State &state) {
  uint8_t seed[32] = {7}, pub[32], priv[64], sig[64];
  ED25519_keypair_from_seed(pub, priv, seed);
  std::vector<uint8_t> msg(size_t(state.range(0)), 0x61);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ed25519_sign_internal(ED25519_ALG, sig, msg.data(), msg.size(), priv, nullptr, 0));
  }
}
// Two lengths help to separate the fixed cost of the curve work from the cost of hashing the
// message.
BENCHMARK(BM_Ed25519_Sign)->Arg(64)->Arg(1024);

void BM_Ed25519_Verify(benchmark::State &state) {
  uint8_t seed[32] = {7}, pub[32], priv[64], sig[64];
  ED25519_keypair_from_seed(pub, priv, seed);
  std::vector<uint8_t> msg(size_t(state.range(0)), 0x61);
  // Verification needs a genuine signature, because a bad one could be refused early and make the
  // timing too low.
  ed25519_sign_internal(ED25519_ALG, sig, msg.data(), msg.size(), priv, nullptr, 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ed25519_verify_internal(ED25519_ALG, msg.data(), msg.size(), sig, pub, nullptr, 0));
  }
}
BENCHMARK(BM_Ed25519_Verify)->Arg(64)->Arg(1024);

// The key pair follows from the seed alone, so no random number generation is included in the
// time.
void BM_Ed25519_Keygen(benchmark::State &state) {
  uint8_t seed[32] = {7}, pub[32], priv[64];
  for (auto _ : state) {
    ED25519_keypair_from_seed(pub, priv, seed);
    benchmark::DoNotOptimize(pub);
  }
}
BENCHMARK(BM_Ed25519_Keygen);

void BM_Ed25519_DoubleScalar(benchmark::State &state, bool mulx) {
  uint64_t n[4] = {1, 2, 3, 4}, m[4] = {5, 6, 7, 8}, p[8], out[8];
  // p must be a point on the curve, so it is computed from n instead of being filled with
  // arbitrary words. Both runs use the alt routine here and so start from the same input.
  edwards25519_scalarmulbase_alt(p, n);
  for (auto _ : state) {
    (mulx ? edwards25519_scalarmuldouble : edwards25519_scalarmuldouble_alt)(out, n, p, m);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK_CAPTURE(BM_Ed25519_DoubleScalar, mulx, true);
BENCHMARK_CAPTURE(BM_Ed25519_DoubleScalar, alt, false);

}  // namespace

BENCHMARK_MAIN();
