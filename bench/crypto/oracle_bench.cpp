// The same measurements with Botan 2 (hashes, HMAC) and libsodium (SHA-256, SHA-512, random bytes).
// Kept apart from core_bench.cpp: their names collide with our headers' macros.

#include <benchmark/benchmark.h>
#include <botan/hash.h>
#include <botan/mac.h>
#include <sodium.h>

#include <vector>

#include "bench_sizes.h"

namespace {

// Runs Botan and libsodium over inputs filled as in core_bench.cpp, with the same sizes and HMAC
// key, so that rows can be set side by side. Botan works through an object made once by name and
// reused for each message, while libsodium's hashes are single calls into a stack buffer. The file
// registers its rows but defines no main, so it has to be linked with something that supplies one,
// as core_bench.cpp does.
void run_botan_hash(benchmark::State &state, const char *name) {
  // Throws if this Botan build has no algorithm of that name, so hash is never null below.
  auto hash = Botan::HashFunction::create_or_throw(name);
  const std::vector<uint8_t> in(size_t(state.range(0)), 0x61);
  std::vector<uint8_t> out(hash->output_length());
  for (auto _ : state) {
    hash->update(in.data(), in.size());
    // final() also resets the object, which is why the next iteration can start with update()
    // straight away.
    hash->final(out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_botan_sha256(benchmark::State &state) { run_botan_hash(state, "SHA-256"); }
void BM_botan_sha512(benchmark::State &state) { run_botan_hash(state, "SHA-512"); }
void BM_botan_sha3_256(benchmark::State &state) { run_botan_hash(state, "SHA-3(256)"); }

void BM_botan_hmac_sha256(benchmark::State &state) {
  auto mac = Botan::MessageAuthenticationCode::create_or_throw("HMAC(SHA-256)");
  const std::vector<uint8_t> in(size_t(state.range(0)), 0x61), key(32, 0x4b);
  // HMAC with SHA-256 gives 32 bytes, and final() writes them through a bare pointer, so this size
  // must follow the algorithm named above.
  std::vector<uint8_t> out(32);
  for (auto _ : state) {
    // Keyed per message, as the one-shot HMAC of the library is.
    mac->set_key(key.data(), key.size());
    mac->update(in.data(), in.size());
    mac->final(out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_sodium_sha256(benchmark::State &state) {
  const std::vector<uint8_t> in(size_t(state.range(0)), 0x61);
  uint8_t out[crypto_hash_sha256_BYTES];
  for (auto _ : state) {
    crypto_hash_sha256(out, in.data(), in.size());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_sodium_sha512(benchmark::State &state) {
  const std::vector<uint8_t> in(size_t(state.range(0)), 0x61);
  uint8_t out[crypto_hash_sha512_BYTES];
  for (auto _ : state) {
    crypto_hash_sha512(out, in.data(), in.size());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_sodium_randombytes_32(benchmark::State &state) {
  // Returns 0 on the first success, 1 if the library is already initialised and -1 on failure. The
  // benchmark library may enter this function several times, so 1 is an ordinary result and only a
  // negative one skips the row.
  if (sodium_init() < 0) {
    state.SkipWithError("sodium_init failed");
    return;
  }
  uint8_t out[32];
  for (auto _ : state) {
    randombytes_buf(out, sizeof(out));
    benchmark::DoNotOptimize(out);
  }
}

}  // namespace

BENCHMARK(BM_botan_sha256)->CRYPTO_BENCH_SIZES;
BENCHMARK(BM_sodium_sha256)->CRYPTO_BENCH_SIZES;
BENCHMARK(BM_botan_sha512)->CRYPTO_BENCH_SIZES;
BENCHMARK(BM_sodium_sha512)->CRYPTO_BENCH_SIZES;
BENCHMARK(BM_botan_sha3_256)->CRYPTO_BENCH_SIZES;
BENCHMARK(BM_botan_hmac_sha256)->CRYPTO_BENCH_SIZES;
BENCHMARK(BM_sodium_randombytes_32);
