// The bearer resolver on a valid stored personal-ID token (the hot path of every service call)
// beside a plain read of the same secret through the secret store, on the same keychain and
// runtime in the same run; and the resolver as the service clients call it, behind their identity
// cache, which holds the token after its first read.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/async/runtime.h"
#include "klt_tamber_runtime/client/identity/cache.h"
#include "klt_tamber_runtime_api_testing/fakes.h"
#include "yeb_auth/bearer.h"
#include "yeb_auth/keychain.h"
#include "yeb_auth/tokens.h"
#include "yeb_settings/sqlite.h"

namespace {

namespace fs = std::filesystem;
using DbResult = base::Result<yeb_settings::sqlite::Db, yeb_settings::error::DbOpenError>;

struct World {
  std::shared_ptr<base::Runtime> rt = base::Runtime::build().value();
  std::shared_ptr<yeb_auth::keychain::MemoryKeychain> keychain =
      std::make_shared<yeb_auth::keychain::MemoryKeychain>();
  DbResult db;
  yeb_auth::SecretStore store;

  World()
      : db(yeb_settings::sqlite::load_database(dir() / "data.sqlite3")),
        store(keychain, [this]() -> const DbResult& { return db; }) {
    keychain->put(std::string(yeb_auth::artisan_id::TOKEN_KEY),
                  yeb_auth::artisan_id::ArtisanIdToken{
                      .access_token = yeb_auth::Secret(std::string(900, 'a')),
                      .expires_at = yeb_auth::DateTime::from_secs(base::SystemTime::now().secs() + 86400),
                      .refresh_token = yeb_auth::Secret(std::string(400, 'r')),
                      .region = "us-east-1",
                      .start_url = std::nullopt,
                      .oauth_flow = yeb_auth::artisan_id::OAuthFlow::DeviceCode,
                      .scopes = std::vector<std::string>{"codewhisperer:completions"}}
                      .to_json()
                      .value());
  }
  static const fs::path& dir() {
    static const fs::path d = [] {
      std::string tmpl = (fs::temp_directory_path() / "yeb_auth_bench_XXXXXX").string();
      return fs::path(mkdtemp(tmpl.data()));
    }();
    return d;
  }
};

World& world() {
  static World w;
  return w;
}

void BM_StoreRead(benchmark::State& st) {
  auto& w = world();
  for (auto _ : st) {
    auto r = base::block_on(*w.rt, w.store.get(std::string(yeb_auth::artisan_id::TOKEN_KEY)));
    if (!r || !*r) st.SkipWithError("read failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_StoreRead);

void BM_ResolveBearer(benchmark::State& st) {
  auto& w = world();
  const size_t before = w.keychain->calls();
  for (auto _ : st) {
    auto r = base::block_on(*w.rt, yeb_auth::bearer::resolve(w.store));
    if (!r) st.SkipWithError("no identity");
    benchmark::DoNotOptimize(r);
  }
  // One keychain read per resolution: the later kinds are never read.
  st.counters["keychain_calls_per_resolution"] =
      static_cast<double>(w.keychain->calls() - before) / static_cast<double>(st.iterations());
}
BENCHMARK(BM_ResolveBearer);

void BM_ResolveThroughIdentityCache(benchmark::State& st) {
  namespace api = klt_tamber_runtime_api::client;
  auto& w = world();
  const auto components = fakes::real_time_components("bench");
  const klt_tamber_types::config_bag::ConfigBag bag;
  const auto cache = klt_tamber_runtime::client::identity::cache::IdentityCache::lazy().build();
  const auto resolver =
      api::identity::SharedIdentityResolver::new_(yeb_auth::bearer::UnifiedBearerResolver(w.store));
  const size_t before = w.keychain->calls();
  for (auto _ : st) {
    auto future = cache->resolve_cached_identity(resolver, components, bag);
    auto r = base::block_on(*w.rt, future.get_async());
    if (!r) st.SkipWithError("no identity");
    benchmark::DoNotOptimize(r);
  }
  // The first resolution reads the keychain; the cache answers the rest.
  st.counters["keychain_calls"] = static_cast<double>(w.keychain->calls() - before);
}
BENCHMARK(BM_ResolveThroughIdentityCache);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(World::dir(), ec);
  return 0;
}
