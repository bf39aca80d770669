// Costs of the async runtime's basic moves.

#include <benchmark/benchmark.h>

#include "base/async.h"

namespace {

using base::Task;

std::shared_ptr<base::Runtime> runtime() {
  static auto rt = base::Runtime::build().value();
  return rt;
}

Task<int> trivial(int v) { co_return v; }

// Spawn a task on its own strand and wait for its result, from inside a task.
void BM_SpawnAndAwait(benchmark::State& state) {
  auto rt = runtime();
  base::block_on(*rt, [&]() -> Task<void> {
    base::JoinSet<int> set(*rt);
    for (auto _ : state) {
      set.spawn(trivial(1));
      benchmark::DoNotOptimize(co_await set.join_next());
    }
  }());
}
BENCHMARK(BM_SpawnAndAwait)->UseRealTime();

// Plain thread waits for a task.
void BM_BlockOn(benchmark::State& state) {
  auto rt = runtime();
  for (auto _ : state) benchmark::DoNotOptimize(base::block_on(*rt, trivial(1)));
}
BENCHMARK(BM_BlockOn)->UseRealTime();

// One item to an echo task and back, over two channels.
template <bool Bounded>
void BM_ChannelRoundTrip(benchmark::State& state) {
  auto rt = runtime();
  auto [to_echo, echo_rx] = base::mpsc::unbounded_channel<int>();
  auto [back_tx, back_rx] = base::mpsc::channel<int>(Bounded ? 1 : 1024);
  base::spawn(*rt, [](base::mpsc::Receiver<int> rx, base::mpsc::Sender<int> tx) -> Task<void> {
    while (auto v = co_await rx.recv()) {
      auto sent = co_await tx.send(*v);
      if (!sent) break;
    }
  }(std::move(echo_rx), std::move(back_tx)));
  base::block_on(*rt, [&]() -> Task<void> {
    for (auto _ : state) {
      (void)to_echo.send(1);
      benchmark::DoNotOptimize(co_await back_rx.recv());
    }
  }());
}
BENCHMARK(BM_ChannelRoundTrip<false>)->Name("BM_ChannelRoundTrip/unbounded")->UseRealTime();
BENCHMARK(BM_ChannelRoundTrip<true>)->Name("BM_ChannelRoundTrip/bounded1")->UseRealTime();

// A value racing a far deadline.
void BM_TimeoutValueWins(benchmark::State& state) {
  auto rt = runtime();
  base::block_on(*rt, [&]() -> Task<void> {
    for (auto _ : state) {
      benchmark::DoNotOptimize(co_await base::timeout(base::Duration::from_secs(60), trivial(1)));
    }
  }());
}
BENCHMARK(BM_TimeoutValueWins)->UseRealTime();

// A round trip through the blocking pool.
void BM_Blocking(benchmark::State& state) {
  auto rt = runtime();
  base::block_on(*rt, [&]() -> Task<void> {
    for (auto _ : state) benchmark::DoNotOptimize(co_await base::blocking([] { return 1; }));
  }());
}
BENCHMARK(BM_Blocking)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
