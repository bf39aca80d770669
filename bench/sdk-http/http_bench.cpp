// Small GETs over one reused HTTP/1.1 connection and over HTTP/2 with 16 in flight, and a 100 MB
// download, against local servers. libsoup 3 runs beside the engine against the same HTTP/1.1
// server; raw TCP reads of the same download are the ceiling the engine's download is held to.
// Each iteration is a batch of requests; p99 is over the requests of the whole run.

#include <benchmark/benchmark.h>

// g++ 12 misreads the frame allocation of coroutines that return from inside a loop.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <chrono>

#include "base/async.h"
#include "klt_tamber_http_client/client.h"
#include "servers.h"

#ifdef HAVE_SOUP3
#include <libsoup/soup.h>
#endif

namespace {

using namespace klt_tamber_http_client;
using klt_tamber_runtime_api::http::Request;
using Clock = std::chrono::steady_clock;

constexpr int BATCH = 200;
constexpr size_t BIG = 100u << 20;

struct Peers {
  std::string big_body = std::string(BIG, 'x');
  test_servers::H1Server h1{[this](const test_servers::SeenRequest& r) {
    if (r.target == "/big") return test_servers::ok(big_body);
    return test_servers::ok("small response body");
  }};
  test_servers::H2Server h2;
  // Writes the download straight to the socket: what a reader of the bare stream gets.
  test_servers::Listener raw{[this](test_servers::tcp::socket& s) {
    char c;
    boost::system::error_code ec;
    s.read_some(boost::asio::buffer(&c, 1), ec);
    boost::asio::write(s, boost::asio::buffer(big_body), ec);
  }};
};

Peers& peers() {
  static Peers p;
  return p;
}

std::shared_ptr<base::Runtime> runtime() {
  static auto rt = base::Runtime::build({.worker_threads = 2}).value();
  return rt;
}

std::shared_ptr<client::Adapter> adapter(bool nodelay) {
  client::ConnectorBuilder b;
  b.tls = std::make_shared<test_servers::FakeTls>(true);
  b.proxy_config = proxy::ProxyConfig::disabled();
  b.enable_tcp_nodelay = nodelay;
  b.executor = runtime()->executor();
  return b.build();
}

base::Task<size_t> one(std::shared_ptr<client::Adapter> a, std::string url) {
  auto r = co_await a->send(Request("GET", url));
  if (!r) throw std::runtime_error(r.error().debug());
  size_t n = 0;
  for (;;) {
    auto c = co_await r->body().next();
    if (!c) throw std::runtime_error(c.error().display());
    if (!*c) break;
    n += (*c)->size();
  }
  co_return n;
}

base::Task<void> sequential(std::shared_ptr<client::Adapter> a, std::string url, int n,
                            std::vector<double>* lat) {
  for (int i = 0; i < n; ++i) {
    auto t0 = Clock::now();
    co_await one(a, url);
    lat->push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
}

base::Task<void> in_flight(std::shared_ptr<client::Adapter> a, std::string url, int n, int width,
                           std::vector<std::vector<double>>* lat) {
  base::JoinSet<void> set(co_await boost::asio::this_coro::executor);
  for (int w = 0; w < width; ++w) set.spawn(sequential(a, url, n / width, &(*lat)[w]));
  co_await set.join_all();
}

void report(benchmark::State& state, std::vector<double> lat, int64_t requests) {
  state.SetItemsProcessed(requests);
  if (lat.empty()) return;
  std::sort(lat.begin(), lat.end());
  state.counters["p99_us"] = lat[static_cast<size_t>(0.99 * static_cast<double>(lat.size() - 1))];
  state.counters["p50_us"] = lat[lat.size() / 2];
}

void BM_Engine_H1_SmallGet(benchmark::State& state) {
  auto a = adapter(state.range(0) != 0);
  auto url = peers().h1.url("/small");
  std::vector<double> lat;
  base::block_on(*runtime(), one(a, url));  // the connection is open before timing starts
  for (auto _ : state) base::block_on(*runtime(), sequential(a, url, BATCH, &lat));
  report(state, lat, state.iterations() * BATCH);
  state.SetLabel(state.range(0) ? "nodelay on" : "nodelay off");
}
BENCHMARK(BM_Engine_H1_SmallGet)->Arg(0)->Arg(1)->UseRealTime();

void BM_Engine_H2_SmallGet16(benchmark::State& state) {
  auto a = adapter(state.range(0) != 0);
  auto url = peers().h2.url("/small");
  std::vector<std::vector<double>> lat(16);
  base::block_on(*runtime(), one(a, url));
  for (auto _ : state) base::block_on(*runtime(), in_flight(a, url, BATCH, 16, &lat));
  std::vector<double> all;
  for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
  report(state, all, state.iterations() * (BATCH / 16) * 16);
  state.SetLabel(state.range(0) ? "nodelay on" : "nodelay off");
}
BENCHMARK(BM_Engine_H2_SmallGet16)->Arg(0)->Arg(1)->UseRealTime();

void BM_Engine_Download100MB(benchmark::State& state) {
  auto a = adapter(false);
  bool h2 = state.range(0) != 0;
  auto url = h2 ? peers().h2.url("/big/" + std::to_string(BIG)) : peers().h1.url("/big");
  for (auto _ : state) {
    auto n = base::block_on(*runtime(), one(a, url));
    if (n != BIG) state.SkipWithError("short download");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(BIG));
  state.SetLabel(h2 ? "HTTP/2" : "HTTP/1.1");
}
BENCHMARK(BM_Engine_Download100MB)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RawTcp_Download100MB(benchmark::State& state) {
  boost::asio::io_context ctx;
  std::vector<char> buf(64 * 1024);
  for (auto _ : state) {
    test_servers::tcp::socket s(ctx);
    s.connect({boost::asio::ip::make_address("127.0.0.1"), peers().raw.port()});
    boost::asio::write(s, boost::asio::buffer("x", 1));
    size_t n = 0;
    boost::system::error_code ec;
    while (!ec) n += s.read_some(boost::asio::buffer(buf), ec);
    if (n != BIG) state.SkipWithError("short download");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(BIG));
}
BENCHMARK(BM_RawTcp_Download100MB)->UseRealTime()->Unit(benchmark::kMillisecond);

#ifdef HAVE_SOUP3
void BM_Soup_H1_SmallGet(benchmark::State& state) {
  SoupSession* session = soup_session_new();
  auto url = peers().h1.url("/small");
  std::vector<double> lat;
  auto get = [&] {
    SoupMessage* msg = soup_message_new("GET", url.c_str());
    GError* err = nullptr;
    GBytes* b = soup_session_send_and_read(session, msg, nullptr, &err);
    if (b == nullptr) {
      state.SkipWithError(err ? err->message : "soup failed");
      if (err) g_error_free(err);
    } else {
      g_bytes_unref(b);
    }
    g_object_unref(msg);
  };
  get();
  for (auto _ : state) {
    for (int i = 0; i < BATCH; ++i) {
      auto t0 = Clock::now();
      get();
      lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
  }
  report(state, lat, state.iterations() * BATCH);
  g_object_unref(session);
}
BENCHMARK(BM_Soup_H1_SmallGet)->UseRealTime();

void BM_Soup_Download100MB(benchmark::State& state) {
  SoupSession* session = soup_session_new();
  auto url = peers().h1.url("/big");
  for (auto _ : state) {
    SoupMessage* msg = soup_message_new("GET", url.c_str());
    GError* err = nullptr;
    GBytes* b = soup_session_send_and_read(session, msg, nullptr, &err);
    if (b == nullptr || g_bytes_get_size(b) != BIG) state.SkipWithError("soup download failed");
    if (b) g_bytes_unref(b);
    if (err) g_error_free(err);
    g_object_unref(msg);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(BIG));
  g_object_unref(session);
}
BENCHMARK(BM_Soup_Download100MB)->UseRealTime()->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
