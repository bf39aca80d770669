// Botan 2's HMAC-SHA-256 on the inputs of evp_bench.cpp, keyed per message. Kept apart: Botan's
// names collide with our headers' macros.

#include <benchmark/benchmark.h>
#include <botan/mac.h>

#include <vector>

namespace {

void BM_botan_hmac_sha256_keyed(benchmark::State &state) {
  auto mac = Botan::MessageAuthenticationCode::create_or_throw("HMAC(SHA-256)");
  const std::vector<uint8_t> key(32, 0x4b), in(size_t(state.range(0)), 0x61);
  uint8_t out[32];
  for (auto _ : state) {
    mac->set_key(key.data(), key.size());
    mac->update(in.data(), in.size());
    mac->final(out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_botan_hmac_sha256_keyed)->Arg(64)->Arg(1024)->Arg(16384);
