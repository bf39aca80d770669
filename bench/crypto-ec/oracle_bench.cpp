// Botan 2's blinded variable-point multiplication with the affine conversion, on the curves of
// ec_bench.cpp. Kept apart: Botan's names collide with our headers' macros.

#include <benchmark/benchmark.h>
#include <botan/auto_rng.h>
#include <botan/ec_group.h>
#include <botan/point_gfp.h>

#include <vector>

namespace {

void varmul(benchmark::State &state, const char *name) {
  const Botan::EC_Group group(name);
  Botan::AutoSeeded_RNG rng;
  const Botan::PointGFp point = group.get_base_point() * Botan::BigInt(12345);
  Botan::BigInt k = group.random_scalar(rng);
  std::vector<Botan::BigInt> ws;
  for (auto _ : state) {
    const Botan::PointGFp r = group.blinded_var_point_multiply(point, k, rng, ws);
    benchmark::DoNotOptimize(r.get_affine_x());
    k += 1;
  }
}

void BM_botan_p256_varmul(benchmark::State &state) { varmul(state, "secp256r1"); }
void BM_botan_p384_varmul(benchmark::State &state) { varmul(state, "secp384r1"); }
void BM_botan_p521_varmul(benchmark::State &state) { varmul(state, "secp521r1"); }

}  // namespace

BENCHMARK(BM_botan_p256_varmul);
BENCHMARK(BM_botan_p384_varmul);
BENCHMARK(BM_botan_p521_varmul);
