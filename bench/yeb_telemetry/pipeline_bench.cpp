// A long-running process's worth of events through the telemetry client to a service that
// answers at once: the pending set stays small and resident memory stays flat.

#include <benchmark/benchmark.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "base/async/runtime.h"
#include "yeb_telemetry/client.h"

namespace {

using namespace yeb_telemetry;
namespace core = yeb_telemetry_core;

struct Answering final : MetricsSender {
  mutable std::atomic<size_t> posted{0};
  base::Task<base::Result<void, base::BoxError>> post_metrics(PostMetricsInput) const override {
    ++posted;
    co_return base::Result<void, base::BoxError>{};
  }
};

// Resident set size in KiB, from the kernel's own count.
long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

void BM_WeekOfEvents(benchmark::State& st) {
  auto rt = *base::Runtime::build(base::RuntimeOptions{.worker_threads = 2});
  auto sender = std::make_shared<Answering>();
  Client c;
  c.metrics_client = sender;
  c.telemetry_is_disabled = [] { return false; };
  auto client = std::make_shared<const Client>(std::move(c));
  const size_t total = static_cast<size_t>(st.range(0));
  long after_1e3 = 0, after_1e4 = 0, after_all = 0;
  size_t max_pending = 0;
  for (auto _ : st) {
    sender->posted = 0;
    for (size_t i = 1; i <= total; ++i) {
      event::AppTelemetryEvent e{
          core::Event::new_(core::events::CliSubcommandExecuted{"doctor", "kitty", "0.3", "zsh", "5.9"})};
      base::block_on(*rt, Client::send_event(client, std::move(e)));
      if (i % 1000 == 0) max_pending = std::max(max_pending, pending_sends());
      if (i == 1000) after_1e3 = rss_kib();
      if (i == 10000) after_1e4 = rss_kib();
    }
    while (sender->posted.load() < total) std::this_thread::yield();
    after_all = rss_kib();
    st.counters["pending_at_end"] = static_cast<double>(pending_sends());
    base::block_on(*rt, finish_telemetry());
  }
  st.counters["rss_kib_after_1e3"] = static_cast<double>(after_1e3);
  st.counters["rss_kib_after_all"] = static_cast<double>(after_all);
  st.counters["rss_kib_after_1e4"] = static_cast<double>(after_1e4);
  st.counters["rss_growth_kib"] = static_cast<double>(after_all - after_1e3);
  st.counters["max_pending"] = static_cast<double>(max_pending);
  st.counters["events_per_s"] =
      benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_WeekOfEvents)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
