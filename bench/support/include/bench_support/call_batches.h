#pragma once

// Calls timed in batches inside one task on a one-worker runtime, so the numbers are the calls',
// not block_on's; reports allocations per call and the process's processor time per call (every
// thread's, so a loaded machine's waits for a core do not count) beside the time.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "base/async/runtime.h"
#include "bench_support/allocations.h"

namespace bench_support {

// User and system time of the whole process so far.
inline double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto secs = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

// `batch(n)` gives a task that makes `n` calls.
template <class Batch>
void run_call_batches(benchmark::State& state, const Batch& batch) {
  constexpr int64_t BATCH = 64;
  base::RuntimeOptions options;
  options.worker_threads = 1;
  auto rt = *base::Runtime::build(options);
  long allocated = 0;
  const double cpu_before = process_cpu_seconds();
  for (auto _ : state) {
    const long before = allocations();
    auto task = batch(BATCH);
    benchmark::DoNotOptimize(base::block_on(*rt, std::move(task)));
    allocated += allocations() - before;
  }
  const double calls = static_cast<double>(state.iterations() * BATCH);
  state.counters["process_cpu_us_per_call"] = (process_cpu_seconds() - cpu_before) * 1e6 / calls;
  state.SetItemsProcessed(state.iterations() * BATCH);
  state.counters["allocs_per_call"] = static_cast<double>(allocated) / calls;
}

// `n` calls one after another: `call()` gives a task whose result must hold a value (anything else
// aborts the benchmark), and `size(value)` is summed so no answer can be optimised away.
template <class Call, class Size>
base::Task<size_t> calls(int64_t n, Call call, Size size) {
  size_t total = 0;
  for (int64_t i = 0; i < n; ++i) {
    auto task = call();
    auto out = co_await std::move(task);
    if (!out) std::abort();
    total += size(*out);
  }
  co_return total;
}

// Times `call()` in batches, as run_call_batches does.
template <class Call, class Size>
void run_calls(benchmark::State& state, Call call, Size size) {
  run_call_batches(state, [&](int64_t n) { return calls(n, call, size); });
}

}  // namespace bench_support
