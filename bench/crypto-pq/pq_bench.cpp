// ML-KEM-768 key generation, encapsulation and decapsulation per path of the polynomial layer
// (the capability vector's AVX2 bit cleared for the portable one), ML-DSA-65 signing and
// verification, and round-3 Kyber-768, in clock cycles per operation (time-stamp counter). After
// the rows, the AVX2 rows beside the cycle counts published for the Kyber reference's AVX2 code,
// in core cycles (the counter's ticks times the core clock measured here). Then the same command
// runs the npm peer under node when it is installed (PQ_PEER_DIR names the folder holding its
// node_modules), converting its times with the measured counter rate.

#include <benchmark/benchmark.h>
#include <klt_lc/cpu.h>
#include <klt_lc/kyber.h>
#include <klt_lc/mldsa.h>
#include <stdio.h>
#include <stdlib.h>
#include <x86intrin.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fipsmodule/ml_kem/mlkem/kem.h"
#include "internal.h"

namespace {

namespace mk = klt_lc::mlkem;

template <typename F>
void cycles(benchmark::State &state, F &&op) {
  uint64_t total = 0;
  for (auto _ : state) {
    const uint64_t t0 = __rdtsc();
    op();
    total += __rdtsc() - t0;
  }
  state.counters["cycles"] =
      benchmark::Counter(static_cast<double>(total), benchmark::Counter::kAvgIterations);
}

void mlkem768(benchmark::State &state, bool avx2, int op) {
  if (avx2 && !CRYPTO_is_AVX2_capable(OPENSSL_ia32cap_P)) {
    state.SkipWithError("no AVX2");
    return;
  }
  mk::MlkemPortableScope use(!avx2);
  std::vector<uint8_t> ek(1184), dk(2400), ct(1088);
  uint8_t seed[64], m[32], ss[32];
  for (int i = 0; i < 64; i++) seed[i] = static_cast<uint8_t>(i);
  memset(m, 9, sizeof(m));
  mk::keypair_derand(3, ek.data(), dk.data(), seed);
  mk::enc_derand(3, ct.data(), ss, ek.data(), m);
  switch (op) {
    case 0:
      cycles(state, [&] {
        seed[0]++;
        mk::keypair_derand(3, ek.data(), dk.data(), seed);
        benchmark::DoNotOptimize(dk.data());
      });
      break;
    case 1:
      cycles(state, [&] {
        m[0]++;
        benchmark::DoNotOptimize(mk::enc_derand(3, ct.data(), ss, ek.data(), m));
      });
      break;
    case 2:
      cycles(state, [&] {
        size_t len = 32;
        benchmark::DoNotOptimize(mk::decapsulate(3, ss, &len, ct.data(), dk.data()));
      });
      break;
    default:
      // A key object's road: the key's hash was checked once, when it was made or parsed.
      if (!mk::decapsulation_key_valid(3, dk.data())) {
        state.SkipWithError("key check failed");
        return;
      }
      cycles(state, [&] {
        size_t len = 32;
        benchmark::DoNotOptimize(mk::decapsulate_checked_key(3, ss, &len, ct.data(), dk.data()));
      });
      break;
  }
}

void mldsa65(benchmark::State &state, bool sign) {
  std::vector<uint8_t> pk(MLDSA65_PUBLIC_KEY_BYTES), sk(MLDSA65_PRIVATE_KEY_BYTES),
      sig(MLDSA65_SIGNATURE_BYTES);
  uint8_t seed[32] = {1};
  ml_dsa_65_keypair_internal(pk.data(), sk.data(), seed);
  std::vector<uint8_t> msg(64, 0x61);
  size_t len = 0;
  ml_dsa_65_sign(sk.data(), sig.data(), &len, msg.data(), msg.size(), nullptr, 0);
  if (sign) {
    cycles(state, [&] {
      msg[0]++;
      benchmark::DoNotOptimize(
          ml_dsa_65_sign(sk.data(), sig.data(), &len, msg.data(), msg.size(), nullptr, 0));
    });
  } else {
    cycles(state, [&] {
      benchmark::DoNotOptimize(
          ml_dsa_65_verify(pk.data(), sig.data(), len, msg.data(), msg.size(), nullptr, 0));
    });
  }
}

void kyber768(benchmark::State &state) {
  std::vector<uint8_t> pk(1184), sk(2400), ct(1088);
  uint8_t ss[32];
  pqcrystals_kyber768_ref_keypair(pk.data(), sk.data());
  pqcrystals_kyber768_ref_enc(ct.data(), ss, pk.data());
  cycles(state, [&] { benchmark::DoNotOptimize(pqcrystals_kyber768_ref_dec(ss, ct.data(), sk.data())); });
}

BENCHMARK_CAPTURE(mlkem768, keygen_portable, false, 0);
BENCHMARK_CAPTURE(mlkem768, encaps_portable, false, 1);
BENCHMARK_CAPTURE(mlkem768, decaps_portable, false, 2);
BENCHMARK_CAPTURE(mlkem768, decaps_key_portable, false, 3);
BENCHMARK_CAPTURE(mlkem768, keygen_avx2, true, 0);
BENCHMARK_CAPTURE(mlkem768, encaps_avx2, true, 1);
BENCHMARK_CAPTURE(mlkem768, decaps_avx2, true, 2);
BENCHMARK_CAPTURE(mlkem768, decaps_key_avx2, true, 3);
BENCHMARK_CAPTURE(mldsa65, sign, true);
BENCHMARK_CAPTURE(mldsa65, verify, false);
BENCHMARK(kyber768)->Name("kyber768_r3/decaps");

// Counter ticks per second, for turning the peer's times into cycles.
double tsc_hz() {
  const auto c0 = std::chrono::steady_clock::now();
  const uint64_t t0 = __rdtsc();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const uint64_t t1 = __rdtsc();
  const auto c1 = std::chrono::steady_clock::now();
  return static_cast<double>(t1 - t0) / std::chrono::duration<double>(c1 - c0).count();
}

// Core clock cycles per counter tick on this core now: a chain of dependent additions runs one a
// cycle. The counter ticks at a fixed rate while the core's clock varies, so published cycle
// counts compare with the rows' ticks times this factor.
double core_cycles_per_tick() {
  double best = 0;
  for (int rep = 0; rep < 20; rep++) {
    uint64_t x = 0;
    constexpr int N = 200000;
    const uint64_t t0 = __rdtsc();
    for (int i = 0; i < N; i++) {
#define STEP \
  x += 1;    \
  __asm__("" : "+r"(x));
      STEP STEP STEP STEP STEP STEP STEP STEP
#undef STEP
    }
    const uint64_t t1 = __rdtsc();
    benchmark::DoNotOptimize(x);
    best = std::max(best, 8.0 * N / static_cast<double>(t1 - t0));
  }
  return best;
}

// The console rows, with each row's cycle counter kept: the median when the run has repetitions.
class CyclesReporter : public benchmark::ConsoleReporter {
 public:
  CyclesReporter() : ConsoleReporter(OO_None) {}
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs) {
      const auto c = r.counters.find("cycles");
      if (r.error_occurred || c == r.counters.end()) continue;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      const std::string name = r.run_name.str();
      if (r.run_type == Run::RT_Aggregate || cycles_.count(name) == 0) cycles_[name] = c->second.value;
    }
  }
  const std::map<std::string, double> &cycles() const { return cycles_; }

 private:
  std::map<std::string, double> cycles_;
};

// Kyber768 on AVX2, Haswell, as published with the reference implementation.
void compare_published(const std::map<std::string, double> &cycles, double core_per_tick) {
  const struct {
    const char *row;
    const char *what;
    double published;
  } rows[] = {{"mlkem768/keygen_avx2", "key generation", 52732},
              {"mlkem768/encaps_avx2", "encapsulation", 67624},
              {"mlkem768/decaps_avx2", "decapsulation", 53156},
              {"mlkem768/decaps_key_avx2", "decapsulation, checked key", 53156}};
  bool header = false;
  for (const auto &r : rows) {
    const auto it = cycles.find(r.row);
    if (it == cycles.end()) continue;
    if (!header) {
      printf("%-28s %10s %12s %10s %7s %7s\n", "ML-KEM-768 AVX2", "ours ticks", "core cycles", "published",
             "ratio", "(ticks)");
      header = true;
    }
    const double core = it->second * core_per_tick;
    printf("%-28s %10.0f %12.0f %10.0f %7.2f %7.2f\n", r.what, it->second, core, r.published,
           core / r.published, it->second / r.published);
  }
}

void run_peer() {
  const char *dir = getenv("PQ_PEER_DIR");
  if (dir == nullptr) {
    printf("npm peer: not run (set PQ_PEER_DIR to a folder with @noble/post-quantum in node_modules)\n");
    return;
  }
  const std::string cmd =
      "node '" + std::string(PQ_PEER_SCRIPT) + "' '" + dir + "' " + std::to_string(tsc_hz());
  fflush(stdout);
  if (system(cmd.c_str()) != 0) printf("npm peer: failed to run\n");
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const double before = core_cycles_per_tick();
  CyclesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double after = core_cycles_per_tick();
  printf("core clock: %.2f core cycles per counter tick (before the rows), %.2f (after)\n", before, after);
  compare_published(reporter.cycles(), (before + after) / 2);
  run_peer();
  return 0;
}
