// The library's hashes, HMAC and random bytes. The same inputs go to other libraries in
// oracle_bench.cpp; compare rows with the same size.

#include <benchmark/benchmark.h>
#include <klt_lc/digest.h>
#include <klt_lc/hmac.h>
#include <klt_lc/rand.h>
#include <klt_lc/sha.h>

#include <vector>

#include "bench_sizes.h"
#include "fipsmodule/sha/internal.h"

namespace {

// Times the library's one-shot digests, its HMAC, its bare SHA-256 block functions and its random
// byte source. The digest rows share run_digest and differ only in the EVP_MD they pass. Inputs
// are built before the timed loop, so allocation stays out of the result, and each hashing row
// reports bytes per iteration times iterations as its throughput. DoNotOptimize keeps the compiler
// from dropping work whose result is otherwise unused.
void run_digest(benchmark::State &state, const EVP_MD *md) {
  const std::vector<uint8_t> in(size_t(state.range(0)), 0x61);
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned len;
  for (auto _ : state) {
    EVP_Digest(in.data(), in.size(), out, &len, md, nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_ours_sha256(benchmark::State &state) { run_digest(state, EVP_sha256()); }
void BM_ours_sha512(benchmark::State &state) { run_digest(state, EVP_sha512()); }
void BM_ours_sha3_256(benchmark::State &state) { run_digest(state, EVP_sha3_256()); }

// The SHA-256 block-function variants alone, where this processor has them.
template <void (*Fn)(uint32_t *, const uint8_t *, size_t)>
void BM_ours_sha256_blocks(benchmark::State &state) {
  const std::vector<uint8_t> in(16384, 0x61);
  // The state starts at zero, not at SHA-256's initial values, and carries over between
  // iterations, so each call works on the result of the one before.
  uint32_t h[8] = {0};
  for (auto _ : state) {
    // Fn takes a count of 64-byte blocks, not bytes: 16384 / 64 = 256, with no remainder, so the
    // byte count reported below matches the input exactly.
    Fn(h, in.data(), in.size() / 64);
    benchmark::DoNotOptimize(h);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void BM_ours_hmac_sha256(benchmark::State &state) {
  const std::vector<uint8_t> in(size_t(state.range(0)), 0x61), key(32, 0x4b);
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned len;
  for (auto _ : state) {
    HMAC(EVP_sha256(), key.data(), key.size(), in.data(), in.size(), out, &len);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// Sets no byte count, so this row is read by its time per 32-byte request.
void BM_ours_rand_bytes_32(benchmark::State &state) {
  uint8_t out[32];
  for (auto _ : state) {
    RAND_bytes(out, sizeof(out));
    benchmark::DoNotOptimize(out);
  }
}

}  // namespace

BENCHMARK(BM_ours_sha256)->CRYPTO_BENCH_SIZES;
BENCHMARK(BM_ours_sha512)->CRYPTO_BENCH_SIZES;
BENCHMARK(BM_ours_sha3_256)->CRYPTO_BENCH_SIZES;
BENCHMARK(BM_ours_hmac_sha256)->CRYPTO_BENCH_SIZES;
BENCHMARK(BM_ours_rand_bytes_32);
BENCHMARK_TEMPLATE(BM_ours_sha256_blocks, sha256_block_data_order_nohw);
BENCHMARK_TEMPLATE(BM_ours_sha256_blocks, sha256_block_data_order_ssse3);
BENCHMARK_TEMPLATE(BM_ours_sha256_blocks, sha256_block_data_order_avx);

BENCHMARK_MAIN();
