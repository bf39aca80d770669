// ECDSA signing and verification of a digest, and ECDH (a fresh key plus one derivation), on P-256,
// P-384 and P-521 through the library's API. oracle_bench.cpp runs the same operations with Botan.

#include <benchmark/benchmark.h>
#include <klt_lc/ecdh.h>
#include <klt_lc/ecdsa.h>

namespace {

// The caller owns the returned key and releases it with EC_KEY_free. The group is set before
// generation because the private scalar is drawn below that group's order.
EC_KEY *new_key(const EC_GROUP *g) {
  EC_KEY *key = EC_KEY_new();
  EC_KEY_set_group(key, g);
  EC_KEY_generate_key(key);
  return key;
}

void sign(benchmark::State &state, const EC_GROUP *g) {
  EC_KEY *key = new_key(g);
  uint8_t digest[32] = {1, 2, 3};
  for (auto _ : state) {
    // Each signature is a new heap object, so its allocation and release are timed along with the
    // signing.
    ECDSA_SIG *sig = ECDSA_do_sign(digest, sizeof(digest), key);
    benchmark::DoNotOptimize(sig);
    ECDSA_SIG_free(sig);
    // Gives the next pass another digest; the byte wraps from 255 to 0, so the inputs repeat after
    // 256 signatures.
    digest[0]++;
  }
  EC_KEY_free(key);
}

void verify(benchmark::State &state, const EC_GROUP *g) {
  EC_KEY *key = new_key(g);
  const uint8_t digest[32] = {1, 2, 3};
  // Signed once before the loop, so the rows time verification alone, on the same digest and
  // signature each pass.
  ECDSA_SIG *sig = ECDSA_do_sign(digest, sizeof(digest), key);
  for (auto _ : state) benchmark::DoNotOptimize(ECDSA_do_verify(digest, sizeof(digest), sig, key));
  ECDSA_SIG_free(sig);
  EC_KEY_free(key);
}

void ecdh(benchmark::State &state, const EC_GROUP *g) {
  EC_KEY *peer = new_key(g);
  for (auto _ : state) {
    EC_KEY *key = new_key(g);
    // Room for the longest x coordinate: P-521 needs 66 bytes (521 bits rounded up to 528), P-384
    // needs 48 and P-256 needs 32.
    uint8_t out[66];
    // Passed by address, so it is set back to the full capacity on every pass.
    size_t len = sizeof(out);
    benchmark::DoNotOptimize(ECDH_compute_shared_secret(out, &len, EC_KEY_get0_public_key(peer), key));
    EC_KEY_free(key);
  }
  EC_KEY_free(peer);
}

// The shared-secret step alone: both keys made once, outside the timed loop.
void ecdh_derive(benchmark::State &state, const EC_GROUP *g) {
  EC_KEY *peer = new_key(g);
  EC_KEY *key = new_key(g);
  for (auto _ : state) {
    uint8_t out[66];
    size_t len = sizeof(out);
    benchmark::DoNotOptimize(ECDH_compute_shared_secret(out, &len, EC_KEY_get0_public_key(peer), key));
  }
  EC_KEY_free(key);
  EC_KEY_free(peer);
}

// BENCHMARK registers a function of the state alone, so each wrapper fixes one curve for a shared
// body.
void BM_ours_p256_sign(benchmark::State &s) { sign(s, EC_group_p256()); }
void BM_ours_p256_verify(benchmark::State &s) { verify(s, EC_group_p256()); }
void BM_ours_p256_ecdh(benchmark::State &s) { ecdh(s, EC_group_p256()); }
void BM_ours_p256_ecdh_derive(benchmark::State &s) { ecdh_derive(s, EC_group_p256()); }
void BM_ours_p384_sign(benchmark::State &s) { sign(s, EC_group_p384()); }
void BM_ours_p384_verify(benchmark::State &s) { verify(s, EC_group_p384()); }
void BM_ours_p384_ecdh(benchmark::State &s) { ecdh(s, EC_group_p384()); }
void BM_ours_p384_ecdh_derive(benchmark::State &s) { ecdh_derive(s, EC_group_p384()); }
void BM_ours_p521_sign(benchmark::State &s) { sign(s, EC_group_p521()); }
void BM_ours_p521_verify(benchmark::State &s) { verify(s, EC_group_p521()); }
void BM_ours_p521_ecdh(benchmark::State &s) { ecdh(s, EC_group_p521()); }
void BM_ours_p521_ecdh_derive(benchmark::State &s) { ecdh_derive(s, EC_group_p521()); }

}  // namespace

// The function's name becomes the row's name, which is why it carries library, curve and
// operation.
BENCHMARK(BM_ours_p256_sign);
BENCHMARK(BM_ours_p256_verify);
BENCHMARK(BM_ours_p256_ecdh);
BENCHMARK(BM_ours_p256_ecdh_derive);
BENCHMARK(BM_ours_p384_sign);
BENCHMARK(BM_ours_p384_verify);
BENCHMARK(BM_ours_p384_ecdh);
BENCHMARK(BM_ours_p384_ecdh_derive);
BENCHMARK(BM_ours_p521_sign);
BENCHMARK(BM_ours_p521_verify);
BENCHMARK(BM_ours_p521_ecdh);
BENCHMARK(BM_ours_p521_ecdh_derive);
