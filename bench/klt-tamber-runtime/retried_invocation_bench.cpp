// What a retry adds to one service call: an ad-hoc operation on the default plugins over a
// connector that answers at once, once answering on the first attempt and once after a transient
// 503 (the standard strategy classifies it, takes quota, backs off zero and retries). Both run in
// the same process, so their difference is the retried attempt's cost.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/async/runtime.h"
#include "bench_support/call_batches.h"
#include "klt_tamber_runtime/client/orchestrator/operation.h"
#include "klt_tamber_runtime/client/retries/classifiers.h"
#include "klt_tamber_runtime_api/client/http.h"
#include "klt_tamber_types/retry_config.h"

namespace {

namespace api = klt_tamber_runtime_api::client;
namespace op = klt_tamber_runtime::client::orchestrator::operation;
using klt_tamber_runtime_api::http::Request;
using klt_tamber_runtime_api::http::Response;
using klt_tamber_types::SdkBody;

struct In {
  static constexpr std::string_view TYPE_PATH = "bench::In";
  void debug_fmt(base::Formatter& f) const { f.write("In"); }
};
struct Out {
  static constexpr std::string_view TYPE_PATH = "bench::Out";
  size_t size = 0;
  void debug_fmt(base::Formatter& f) const { f.write("Out"); }
};
struct Failed final : base::Error {
  static constexpr std::string_view TYPE_PATH = "bench::Failed";
  std::string display() const override { return "failed"; }
  void debug_fmt(base::Formatter& f) const override { f.write("Failed"); }
};
using OrchError = api::orchestrator::OrchestratorError<Failed>;

// Every `period`-th request gets a 503; the others a 200.
struct Connector : api::http::HttpConnector {
  std::shared_ptr<std::atomic<uint64_t>> n = std::make_shared<std::atomic<uint64_t>>(0);
  uint64_t period = 0;  // 0: never fails
  void debug_fmt(base::Formatter& f) const override { f.write("Connector"); }
  api::http::HttpConnectorFuture call(Request) const override {
    const bool fail = period != 0 && n->fetch_add(1, std::memory_order_relaxed) % period == 0;
    return api::http::HttpConnectorFuture::ready(
        Response(fail ? 503 : 200, SdkBody::from(klt_tamber_types::Bytes::from_static("{}"))));
  }
};
struct Client : api::http::HttpClient {
  explicit Client(api::http::SharedHttpConnector c) : connector(std::move(c)) {}
  api::http::SharedHttpConnector connector;
  void debug_fmt(base::Formatter& f) const override { f.write("Client"); }
  api::http::SharedHttpConnector http_connector(
      const api::http::HttpConnectorSettings&,
      const api::runtime_components::RuntimeComponents&) const override {
    return connector;
  }
};

op::Operation<In, Out, Failed> operation(bool retried) {
  Connector c;
  c.period = retried ? 2 : 0;
  api::runtime_components::RuntimeComponentsBuilder b("bench_transport");
  b.set_http_client(Client(api::http::SharedHttpConnector::new_(std::move(c))))
      .push_retry_classifier(klt_tamber_runtime::client::retries::classifiers::HttpStatusCodeClassifier{});
  auto retry = klt_tamber_types::retry::RetryConfig::standard();
  retry.with_max_attempts(2).with_initial_backoff(base::Duration::zero());
  return op::OperationBuilder<In, Out, Failed>()
      .service_name(retried ? "bench-retried" : "bench-plain")
      .operation_name("Op")
      .endpoint_url("https://service.example")
      .no_auth()
      .standard_retry(retry)
      .serializer([](In) -> base::Result<Request, base::BoxError> {
        return Request("POST", "/", SdkBody::from(klt_tamber_types::Bytes::from_static("{\"a\":1}")));
      })
      .deserializer([](const Response& r) -> base::Result<Out, OrchError> {
        if (!r.status().is_success()) return base::err(OrchError::operation(Failed{}));
        return Out{r.body().bytes().value_or("").size()};
      })
      .runtime_plugin(api::runtime_plugin::StaticRuntimePlugin().with_runtime_components(std::move(b)))
      .build();
}

// Many invocations inside one task, so the numbers are the runtime's, not block_on's.
base::Task<size_t> invocations(const op::Operation<In, Out, Failed>& o, int64_t n) {
  size_t total = 0;
  for (int64_t i = 0; i < n; ++i) {
    auto task = o.invoke(In{});
    auto out = co_await std::move(task);
    if (!out) std::abort();
    total += out->size;
  }
  co_return total;
}

void run(benchmark::State& state, bool retried) {
  const auto o = operation(retried);
  bench_support::run_call_batches(state, [&](int64_t n) { return invocations(o, n); });
}

void BM_DefaultPluginsPlainInvocation(benchmark::State& state) { run(state, false); }
BENCHMARK(BM_DefaultPluginsPlainInvocation)->UseRealTime();

void BM_DefaultPluginsRetriedInvocation(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_DefaultPluginsRetriedInvocation)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
