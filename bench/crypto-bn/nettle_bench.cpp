// Nettle's RSA (on GMP) on the same keys, for comparison in the same run: its signing is the
// timing-resistant form with blinding, as ours is.

#include <benchmark/benchmark.h>
#include <nettle/rsa.h>
#include <nettle/sha2.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "oracle.h"

namespace bn_bench_oracle {
namespace {

// Blinding values need no quality in a benchmark, only bytes.
void bench_random(void *ctx, size_t length, uint8_t *dst) {
  // ctx is the generator whose address the callers pass to the signing function. Each output byte
  // uses up one 64-bit draw and keeps its low 8 bits.
  auto *rng = static_cast<std::mt19937_64 *>(ctx);
  for (size_t i = 0; i < length; i++) dst[i] = uint8_t((*rng)());
}

// Owns both halves of an RSA key parsed from DER. The structures hold GMP numbers, so they are
// initialised before parsing and cleared in the destructor; copying is deleted because two copies
// would clear the same storage.
struct NettleKey {
  rsa_public_key pub;
  rsa_private_key key;
  explicit NettleKey(const std::vector<uint8_t> &der) {
    rsa_public_key_init(&pub);
    rsa_private_key_init(&key);
    // The 0 sets no limit on the key size. The function returns 0 for input it cannot parse.
    if (!rsa_keypair_from_der(&pub, &key, 0, der.size(), der.data())) abort();
  }
  ~NettleKey() {
    rsa_public_key_clear(&pub);
    rsa_private_key_clear(&key);
  }
  NettleKey(const NettleKey &) = delete;
  NettleKey &operator=(const NettleKey &) = delete;
};

}  // namespace

void register_nettle_rsa(const std::vector<uint8_t> &private_der, size_t bits) {
  // Each lambda captures its own copy of the bytes and parses them when it runs, ahead of its
  // timed loop.
  const std::vector<uint8_t> der = private_der;
  const std::string sign_name = "nettle/rsa" + std::to_string(bits) + "/sign_pkcs1_sha256";
  const std::string verify_name = "nettle/rsa" + std::to_string(bits) + "/verify_pkcs1_sha256";
  benchmark::RegisterBenchmark(sign_name.c_str(), [der](benchmark::State &state) {
    NettleKey k(der);
    std::mt19937_64 rng(1);
    const std::vector<uint8_t> digest(SHA256_DIGEST_SIZE, 1);
    mpz_t sig;
    // The signature number must be initialised before signing writes to it, and is reused by all
    // passes.
    mpz_init(sig);
    for (auto _ : state) {
      // Signing takes the public key as well, since blinding uses the public exponent. A return of
      // 0 means failure.
      if (!rsa_sha256_sign_digest_tr(&k.pub, &k.key, &rng, bench_random, digest.data(), sig)) abort();
      benchmark::DoNotOptimize(sig);
    }
    mpz_clear(sig);
  })->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(verify_name.c_str(), [der](benchmark::State &state) {
    NettleKey k(der);
    std::mt19937_64 rng(1);
    const std::vector<uint8_t> digest(SHA256_DIGEST_SIZE, 1);
    mpz_t sig;
    mpz_init(sig);
    if (!rsa_sha256_sign_digest_tr(&k.pub, &k.key, &rng, bench_random, digest.data(), sig)) abort();
    for (auto _ : state) {
      // Only the public half is used here; the private one served to make the signature above.
      if (!rsa_sha256_verify_digest(&k.pub, digest.data(), sig)) abort();
    }
    mpz_clear(sig);
  })->Unit(benchmark::kMicrosecond);
}

}  // namespace bn_bench_oracle
