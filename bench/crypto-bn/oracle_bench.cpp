// Botan 2 and GMP measurements for comparison in the same run.

#include <benchmark/benchmark.h>
#include <botan/auto_rng.h>
#include <botan/bigint.h>
#include <botan/numthry.h>
#include <botan/pow_mod.h>
#include <botan/pubkey.h>
#include <botan/rsa.h>
#include <gmp.h>

#include <vector>

#include "oracle.h"

namespace bn_bench_oracle {

// Registers RSA signing and verification with Botan, and modular exponentiation with both GMP and
// Botan. Calling these functions measures nothing: the work is in the lambdas, which the benchmark
// runner calls later. Each lambda owns copies of its input bytes and turns them into the library's
// own numbers or keys before its loop, which keeps parsing out of the timings.
void register_botan_rsa(const std::vector<uint8_t> &private_der, size_t bits) {
  // Only plain bytes are captured and the key is parsed inside each run: the registry outlives Botan's
  // locked memory pool, and anything of Botan's freed after that pool is gone crashes the process at exit.
  const std::vector<uint8_t> der = private_der;
  const std::string sign_name = "botan/rsa" + std::to_string(bits) + "/sign_pkcs1_sha256";
  const std::string verify_name = "botan/rsa" + std::to_string(bits) + "/verify_pkcs1_sha256";
  benchmark::RegisterBenchmark(sign_name.c_str(), [der](benchmark::State &state) {
    // The DER is a bare RSAPrivateKey without a PKCS #8 wrapper, so there is no algorithm
    // identifier to pass on.
    const Botan::RSA_PrivateKey key(Botan::AlgorithmIdentifier(),
                                    Botan::secure_vector<uint8_t>(der.begin(), der.end()));
    Botan::AutoSeeded_RNG rng;
    // EMSA3 is Botan's name for PKCS #1 v1.5 signature padding. The signer hashes its input, so
    // the 32 bytes below are a message and each pass includes one SHA-256.
    Botan::PK_Signer signer(key, rng, "EMSA3(SHA-256)");
    const std::vector<uint8_t> msg(32, 1);
    for (auto _ : state) benchmark::DoNotOptimize(signer.sign_message(msg, rng));
  })->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(verify_name.c_str(), [der](benchmark::State &state) {
    const Botan::RSA_PrivateKey key(Botan::AlgorithmIdentifier(),
                                    Botan::secure_vector<uint8_t>(der.begin(), der.end()));
    Botan::AutoSeeded_RNG rng;
    Botan::PK_Signer signer(key, rng, "EMSA3(SHA-256)");
    const std::vector<uint8_t> msg(32, 1);
    const auto sig = signer.sign_message(msg, rng);
    Botan::PK_Verifier verifier(key, "EMSA3(SHA-256)");
    for (auto _ : state) benchmark::DoNotOptimize(verifier.verify_message(msg, sig));
  })->Unit(benchmark::kMicrosecond);
}

void register_modexp(const std::vector<uint8_t> &base, const std::vector<uint8_t> &exp,
                     const std::vector<uint8_t> &mod, size_t bits) {
  const std::string gmp_name = "gmp/powm_sec/" + std::to_string(bits);
  const std::string botan_name = "botan/power_mod/" + std::to_string(bits);
  benchmark::RegisterBenchmark(gmp_name.c_str(), [=](benchmark::State &state) {
    mpz_t b, e, m, r;
    mpz_inits(b, e, m, r, nullptr);
    // Reads the bytes most significant first in words of one byte, so 01 02 becomes 258.
    mpz_import(b, base.size(), 1, 1, 0, 0, base.data());
    mpz_import(e, exp.size(), 1, 1, 0, 0, exp.data());
    mpz_import(m, mod.size(), 1, 1, 0, 0, mod.data());
    for (auto _ : state) {
      // This function requires an odd modulus and a positive exponent, so callers must supply such
      // operands.
      mpz_powm_sec(r, b, e, m);
      benchmark::DoNotOptimize(r);
    }
    mpz_clears(b, e, m, r, nullptr);
  })->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(botan_name.c_str(), [=](benchmark::State &state) {
    const Botan::BigInt b(base.data(), base.size()), e(exp.data(), exp.size()), m(mod.data(), mod.size());
    // Only the three numbers go in, so whatever Botan prepares for the modulus is timed in every
    // pass.
    for (auto _ : state) benchmark::DoNotOptimize(Botan::power_mod(b, e, m));
  })->Unit(benchmark::kMicrosecond);
}

}  // namespace bn_bench_oracle
