// Variable-point scalar multiplication with the conversion to affine form (one field inversion and
// the coordinate products), the work of one ECDH derivation, in both forms. oracle_bench.cpp runs
// Botan's blinded variable-point multiplication on the same curves.

#include <benchmark/benchmark.h>
#include <string.h>

#include "fipsmodule/ec/internal.h"

namespace {

// Any reduced triple runs the same instructions as a point of the curve (the routines are
// constant-time and never test the point), so the points here are fixed patterns.
uint64_t g256[12], g384[18], g521[27];
void fill(uint64_t *pt, size_t n) {
  for (size_t i = 0; i < 3 * n; i++) pt[i] = 0x9e3779b97f4a7c15 * (i + 7);
  for (size_t c = 0; c < 3; c++) pt[c * n + n - 1] >>= 12;
}

template <size_t N, class Mul>
void scalarmul(benchmark::State &state, Mul mul, const uint64_t *point,
               void (*inv)(uint64_t *, const uint64_t *)) {
  uint64_t k[N], r[3 * N], zi[N];
  for (size_t i = 0; i < N; i++) k[i] = 0x243f6a8885a308d3 * (i + 1);
  k[N - 1] >>= 8;
  for (auto _ : state) {
    mul(r, k, point);
    inv(zi, r + 2 * N);
    benchmark::DoNotOptimize(zi);
    k[0]++;
  }
}

void BM_ours_p256_varmul(benchmark::State &state) {
  fill(g256, 4);
  scalarmul<4>(state, p256_montjscalarmul, g256, bignum_montinv_p256);
}
void BM_ours_p256_varmul_alt(benchmark::State &state) {
  fill(g256, 4);
  scalarmul<4>(state, p256_montjscalarmul_alt, g256, bignum_montinv_p256);
}

void BM_ours_p384_varmul(benchmark::State &state) {
  fill(g384, 6);
  scalarmul<6>(state, p384_montjscalarmul, g384, bignum_montinv_p384);
}
void BM_ours_p384_varmul_alt(benchmark::State &state) {
  fill(g384, 6);
  scalarmul<6>(state, p384_montjscalarmul_alt, g384, bignum_montinv_p384);
}
void BM_ours_p521_varmul(benchmark::State &state) {
  fill(g521, 9);
  scalarmul<9>(state, p521_jscalarmul, g521, bignum_inv_p521);
}

}  // namespace

BENCHMARK(BM_ours_p256_varmul);
BENCHMARK(BM_ours_p256_varmul_alt);
BENCHMARK(BM_ours_p384_varmul);
BENCHMARK(BM_ours_p384_varmul_alt);
BENCHMARK(BM_ours_p521_varmul);
BENCHMARK_MAIN();
