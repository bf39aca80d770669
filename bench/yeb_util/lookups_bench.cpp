// Lookups that run on hot paths: the focused terminal on every caret refresh, the log filter on
// every enabled call site.
#include <benchmark/benchmark.h>

#include "yeb_log/filter.h"
#include "yeb_util/terminal.h"

namespace {

void BM_TerminalFromBundleId(benchmark::State& state) {
  const char* ids[] = {"com.googlecode.iterm2", "com.microsoft.VSCode", "com.jetbrains.pycharm.ce",
                       "com.example.unknown", "com.mitchellh.ghostty"};
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(yeb_util::terminal::Terminal::from_bundle_id(ids[i++ % 5]));
  }
}
BENCHMARK(BM_TerminalFromBundleId);

void BM_FilterEnabled(benchmark::State& state) {
  auto f =
      yeb_log::EnvFilter::from_text("warn,yeb_desktop=info,yeb_util::directories=debug,yeb_request=trace");
  for (auto _ : state) {
    benchmark::DoNotOptimize(f->enabled(base::log::Level::Debug, "yeb_util::directories::inner"));
    benchmark::DoNotOptimize(f->enabled(base::log::Level::Info, "other::module"));
  }
}
BENCHMARK(BM_FilterEnabled);

}  // namespace

BENCHMARK_MAIN();
