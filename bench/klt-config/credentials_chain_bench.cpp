// How long the default credentials chain takes to say "not loaded" on a desktop far from any
// cloud: with instance metadata switched off, and with it on but refused on loopback, beside a
// bare TCP connect to the same refused port in the same run.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/async/runtime.h"
#include "klt_config/default_provider/credentials.h"

namespace {

base::Runtime& rt() {
  static auto r = base::Runtime::build({.worker_threads = 2}).value();
  return *r;
}

// Port 9 (discard) on loopback: nothing listens, so a connect is refused at once.
constexpr const char* REFUSED = "http://127.0.0.1:9";

klt_config::default_provider::credentials::DefaultCredentialsChain chain(
    klt_types::os_shim_internal::VarMap vars) {
  auto config = klt_config::provider_config::ProviderConfig()
                    .with_env(klt_types::os_shim_internal::Env::from_map(std::move(vars)))
                    .with_fs(klt_types::os_shim_internal::Fs::from_map({}));
  auto b = klt_config::default_provider::credentials::DefaultCredentialsChain::builder().configure(config);
  b.set_region(klt_types::region::Region("us-test-1"));
  return base::block_on(rt(), std::move(b).build());
}

void run_chain(benchmark::State& state,
               const klt_config::default_provider::credentials::DefaultCredentialsChain& c) {
  for (auto _ : state) {
    auto got = base::block_on(rt(), c.credentials());
    if (got || !got.error().is_not_loaded()) state.SkipWithError("expected not loaded");
    benchmark::DoNotOptimize(got);
  }
}

void BM_DefaultChainNotLoaded_MetadataOff(benchmark::State& state) {
  run_chain(state, chain({{"KLT_VEXA_METADATA_DISABLED", "true"}}));
}
BENCHMARK(BM_DefaultChainNotLoaded_MetadataOff)->Unit(benchmark::kMicrosecond);

void BM_DefaultChainNotLoaded_MetadataRefused(benchmark::State& state) {
  run_chain(state, chain({{"KLT_VEXA_METADATA_SERVICE_ENDPOINT", REFUSED}}));
}
BENCHMARK(BM_DefaultChainNotLoaded_MetadataRefused)->Unit(benchmark::kMicrosecond);

void BM_BareConnectRefused(benchmark::State& state) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(9);
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  for (auto _ : state) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int rc = connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    benchmark::DoNotOptimize(rc);
    close(fd);
  }
}
BENCHMARK(BM_BareConnectRefused)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
