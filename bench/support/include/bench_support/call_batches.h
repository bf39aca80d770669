#pragma once

// Calls timed in batches inside one task on a one-worker runtime, so the numbers are the calls',
// not block_on's; reports allocations per call beside the time.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "base/async/runtime.h"
#include "bench_support/allocations.h"

namespace bench_support {

// `batch(n)` gives a task that makes `n` calls.
template <class Batch>
void run_call_batches(benchmark::State& state, const Batch& batch) {
  constexpr int64_t BATCH = 64;
  base::RuntimeOptions options;
  options.worker_threads = 1;
  auto rt = *base::Runtime::build(options);
  long allocated = 0;
  for (auto _ : state) {
    const long before = allocations();
    auto task = batch(BATCH);
    benchmark::DoNotOptimize(base::block_on(*rt, std::move(task)));
    allocated += allocations() - before;
  }
  state.SetItemsProcessed(state.iterations() * BATCH);
  state.counters["allocs_per_call"] =
      static_cast<double>(allocated) / static_cast<double>(state.iterations() * BATCH);
}

}  // namespace bench_support
