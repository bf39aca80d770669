// The runtime's HTTP value types on their hot paths: cloning and collecting a 1 MB body (which must
// share the buffer, not copy it), header map insert and lookup at a signed request's size, and the
// cost the time-out combinator adds to one awaited operation.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/async/runtime.h"
#include "base/async/timer.h"
#include "klt_tamber_async/sleep.h"
#include "klt_tamber_async/timeout.h"
#include "klt_tamber_runtime_api/http/headers.h"
#include "klt_tamber_types/body.h"
#include "klt_tamber_types/byte_stream.h"

namespace {

using klt_tamber_types::SdkBody;

base::Runtime& rt() {
  static auto r = base::Runtime::build({.worker_threads = 1}).value();
  return *r;
}

void BM_BodyCloneAndCollect1MB(benchmark::State& state) {
  SdkBody body = SdkBody::from(std::string(1 << 20, 'x'));
  base::block_on(rt(), [&]() -> base::Task<void> {
    for (auto _ : state) {
      auto clone = body.try_clone();
      auto bytes = co_await klt_tamber_types::byte_stream::collect(*clone);
      benchmark::DoNotOptimize(bytes->data());
    }
  }());
  state.SetBytesProcessed(state.iterations() * (1 << 20));
}
BENCHMARK(BM_BodyCloneAndCollect1MB);

// Reading a 1 MB body that arrives in 16 KiB chunks: the collect has to join them.
struct Chunked : klt_tamber_types::body::BodyStream {
  klt_tamber_types::Bytes whole;
  size_t at = 0;
  explicit Chunked(klt_tamber_types::Bytes b) : whole(std::move(b)) {}
  base::Task<klt_tamber_types::body::Chunk> next() override {
    if (at >= whole.size()) co_return std::optional<klt_tamber_types::Bytes>();
    auto c = whole.slice(at, 16 * 1024);
    at += c.size();
    co_return std::optional<klt_tamber_types::Bytes>(std::move(c));
  }
  bool is_end_stream() const override { return at >= whole.size(); }
  klt_tamber_types::body::SizeHint size_hint() const override { return {}; }
};

void BM_BodyCollectChunked1MB(benchmark::State& state) {
  const klt_tamber_types::Bytes whole(std::string(1 << 20, 'x'));
  base::block_on(rt(), [&]() -> base::Task<void> {
    for (auto _ : state) {
      SdkBody body = SdkBody::from_stream(std::make_unique<Chunked>(whole));
      auto bytes = co_await klt_tamber_types::byte_stream::collect(body);
      benchmark::DoNotOptimize(bytes->data());
    }
  }());
  state.SetBytesProcessed(state.iterations() * (1 << 20));
}
BENCHMARK(BM_BodyCollectChunked1MB);

// The headers of a signed service call.
const std::vector<std::pair<const char*, std::string>> SIGNED = {
    {"content-type", "application/x-blv-json-1.1"},
    {"x-blv-target", "Service.Operation"},
    {"user-agent", "klt-sdk-cpp/1.0 os/linux lang/cpp"},
    {"x-blv-user-agent", "klt-sdk-cpp/1.0 api/svc/1.0"},
    {"klt-sdk-invocation-id", "0f6b3c1e-6f47-4f1c-9c54-2c2f5b5a9d10"},
    {"klt-sdk-request", "attempt=1; max=3"},
    {"x-blv-date", "20261219T093000Z"},
    {"x-blv-security-token", "IQoJb3JpZ2luX2VjEN3//////////wEaCXVzLWVhc3QtMSJH"},
    {"authorization", "Bearer aoaAAAAAGWxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
    {"content-length", "512"},
};

void BM_HeadersInsert(benchmark::State& state) {
  for (auto _ : state) {
    klt_tamber_runtime_api::http::Headers h;
    for (const auto& [n, v] : SIGNED) h.insert(n, std::string(v));
    benchmark::DoNotOptimize(h.size());
  }
  state.SetItemsProcessed(state.iterations() * SIGNED.size());
}
BENCHMARK(BM_HeadersInsert);

void BM_HeadersLookup(benchmark::State& state) {
  klt_tamber_runtime_api::http::Headers h;
  for (const auto& [n, v] : SIGNED) h.insert(n, std::string(v));
  for (auto _ : state) {
    benchmark::DoNotOptimize(h.get("Content-Length"));  // the last one, in another case
    benchmark::DoNotOptimize(h.get("x-missing"));
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_HeadersLookup);

base::Task<int> ready() { co_return 1; }

// The baseline: awaiting the operation directly.
void BM_AwaitDirect(benchmark::State& state) {
  base::block_on(rt(), [&]() -> base::Task<void> {
    for (auto _ : state) benchmark::DoNotOptimize(co_await ready());
  }());
}
BENCHMARK(BM_AwaitDirect);

// The same operation under a time limit on the runtime's timer.
void BM_AwaitUnderTimeout(benchmark::State& state) {
  auto sleep = *klt_tamber_async::rt::sleep::default_async_sleep();
  base::block_on(rt(), [&]() -> base::Task<void> {
    for (auto _ : state) {
      auto r = co_await klt_tamber_async::future::timeout::timeout(
          ready(), sleep->sleep(base::Duration::from_secs(30)));
      benchmark::DoNotOptimize(r);
    }
  }());
}
BENCHMARK(BM_AwaitUnderTimeout);

// The shared race under it, against the base timer, for attributing the cost above.
void BM_BaseRace(benchmark::State& state) {
  base::block_on(rt(), [&]() -> base::Task<void> {
    for (auto _ : state) {
      auto r = co_await base::race(ready(), base::sleep(base::Duration::from_secs(30)));
      benchmark::DoNotOptimize(r);
    }
  }());
}
BENCHMARK(BM_BaseRace);

}  // namespace

BENCHMARK_MAIN();
