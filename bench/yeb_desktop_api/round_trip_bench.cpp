// One page-request round trip on each road, with 1 and 16 requests in flight: the script-message
// road (base64 text in and out) and the api-scheme road (raw message bytes in and out), both
// through the request entry with its time limit and the dispatcher.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <vector>

#include "base/async/join_set.h"
#include "base/async/runtime.h"
#include "base/base64.h"
#include "yeb_desktop_api/handler.h"
#include "yeb_desktop_api_testing/uniform_handler.h"

namespace {
using namespace yeb_desktop_api;

using Native = testing::SucceedingHandler;

std::string ping_bytes() {
  ::yeb::ClientOriginatedMessage m;
  m.set_id(42);
  m.mutable_ping_request();
  std::string b;
  m.SerializeToString(&b);
  return b;
}

base::Task<size_t> script_road(std::shared_ptr<EventHandler> native, std::string text) {
  auto req = request_from_b64(text);
  // Named: g++ 12's optimised builds free a temporary context's text through a stale pointer.
  RequestContext ctx;
  auto reply = co_await api_request(native, std::move(ctx), std::move(*req));
  co_return response_to_b64(std::move(*reply)).size();
}

base::Task<size_t> scheme_road(std::shared_ptr<EventHandler> native, std::string body) {
  ::yeb::ClientOriginatedMessage req;
  req.ParseFromString(body);
  RequestContext ctx;
  auto reply = co_await api_request(native, std::move(ctx), std::move(req));
  std::string out;
  reply->SerializeToString(&out);
  co_return out.size();
}

template <bool Script>
void BM_RoundTrip(benchmark::State& st) {
  static auto rt = base::Runtime::build().value();
  auto native = std::make_shared<Native>();
  const std::string bytes = ping_bytes();
  const std::string input = Script ? base::base64::encode(bytes) : bytes;
  const int in_flight = int(st.range(0));
  for (auto _ : st) {
    size_t total = base::block_on(*rt, [](auto n, std::string in, int k) -> base::Task<size_t> {
      base::JoinSet<size_t> set(co_await boost::asio::this_coro::executor);
      for (int i = 0; i < k; ++i) set.spawn(Script ? script_road(n, in) : scheme_road(n, in));
      size_t sum = 0;
      while (auto r = co_await set.join_next()) {
        if (*r) sum += **r;
      }
      co_return sum;
    }(native, input, in_flight));
    benchmark::DoNotOptimize(total);
  }
  st.SetItemsProcessed(st.iterations() * in_flight);
}

double p99(const std::vector<double>& v) {
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  return s[std::min(s.size() - 1, size_t(double(s.size()) * 0.99))];
}

BENCHMARK(BM_RoundTrip<true>)
    ->Name("script_road")
    ->Arg(1)
    ->Arg(16)
    ->Repetitions(30)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("p99", p99);
BENCHMARK(BM_RoundTrip<false>)
    ->Name("scheme_road")
    ->Arg(1)
    ->Arg(16)
    ->Repetitions(30)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("p99", p99);

}  // namespace

BENCHMARK_MAIN();
