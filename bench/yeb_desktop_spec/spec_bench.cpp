#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_spec_host/fake_spec_host.h"
#include "torvo_test_harness/temp_dir.h"
#include "yeb_desktop/protocol/spec.h"
#include "yeb_https/shared_client.h"

namespace {

namespace spec = yeb_desktop::protocol::spec;

// `n` sorted names; `offset` shifts the range so two sources overlap by half.
std::vector<std::string> names(size_t n, size_t offset) {
  std::vector<std::string> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "spec-%06zu", i + offset);
    out.emplace_back(buf);
  }
  return out;
}

// Two local sources with 10,000 names each (half of them shared), and a client that trusts them.
struct World {
  torvo_test_harness::TempDir dir;
  fake_spec_host::Authority authority{dir.path()};
  std::shared_ptr<base::Runtime> rt = base::Runtime::build().value();
  std::string first_index = spec::to_json({names(10000, 0), names(100, 0)});
  std::string second_index = spec::to_json({names(10000, 5000), names(100, 50)});
  fake_spec_host::Host first{authority, [this](const fake_spec_host::Request& r) {
                               if (r.path() == "/index.json") return fake_spec_host::Reply::ok(first_index);
                               return fake_spec_host::Reply::ok(std::string(2000, 'x'),
                                                                "application/javascript");
                             }};
  fake_spec_host::Host second{
      authority, [this](const fake_spec_host::Request&) { return fake_spec_host::Reply::ok(second_index); }};
  std::optional<yeb_https::Client> client;
  std::unique_ptr<spec::SpecService> service;

  World() {
    ::setenv("Y_CUSTOM_CERT", authority.ca_file().c_str(), 1);
    client = *yeb_https::shared_client::build_client({});
    spec::SpecConfig c;
    c.cdns = {{first.origin(), spec::AuthType::Public}, {second.origin(), spec::AuthType::Public}};
    c.public_client = [cl = client] { return cl; };
    service = std::make_unique<spec::SpecService>(std::move(c));
    // Fill the cache once: the benchmarks measure what a request costs after that.
    (void)base::block_on(*rt, service->merged_index_json(*client));
  }
};

World& world() {
  static World w;
  return w;
}

void BM_ParseIndex10k(benchmark::State& state) {
  const std::string body = world().first_index;
  for (auto _ : state) benchmark::DoNotOptimize(spec::parse_spec_index(body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ParseIndex10k);

// The page's index request: lock, merge 2 x 10,000 names into 15,000, sort and write.
void BM_MergedIndex10k(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state)
    benchmark::DoNotOptimize(base::block_on(*w.rt, w.service->merged_index_json(*w.client)));
}
BENCHMARK(BM_MergedIndex10k)->Unit(benchmark::kMillisecond);

// One spec file: the source lookup over both indexes and an HTTPS GET from the local source.
void BM_SpecFetchLocal(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    // Named first: g++ 12 mishandles a braced request passed straight into the coroutine.
    yeb_desktop::protocol::SchemeRequest request{"GET", "spec://localhost/spec-000001.js", {}, {}};
    auto r = base::block_on(*w.rt, w.service->handle(std::move(request)));
    if (!r || r->status != 200) state.SkipWithError("the fetch failed");
  }
}
BENCHMARK(BM_SpecFetchLocal)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
