// What a bearer-token request costs the SSO token provider: served from memory (more than five
// minutes left) beside read from the cache file each time (a record inside the refresh window
// that cannot be refreshed), in the same run.

#include <benchmark/benchmark.h>

#include "base/async/runtime.h"
#include "klt_config/provider_config.h"
#include "klt_config/sso/cache.h"
#include "klt_config/sso/token.h"

namespace {

base::Runtime& rt() {
  static auto r = base::Runtime::build({.worker_threads = 2}).value();
  return *r;
}

klt_config::sso::token::SsoTokenProvider provider(uint64_t seconds_left) {
  const auto now = base::SystemTime::now();
  klt_config::sso::cache::CachedSsoToken record{
      .access_token = base::SecretString(std::string(1200, 'a')),
      .expires_at = *now.checked_add(base::Duration::from_secs(seconds_left)),
      .region = "us-test-1",
      .start_url = "https://start.test/start",
  };
  const std::string text = klt_config::sso::cache::serialize_cached_token(record)->expose_secret();
  const auto fs = klt_types::os_shim_internal::Fs::from_map(
      {{klt_config::sso::cache::cached_token_path("bench", "/h"), text}});
  const auto env = klt_types::os_shim_internal::Env::from_map({{"HOME", "/h"}});
  auto conf = klt_config::provider_config::ProviderConfig().with_env(env).with_fs(fs);
  return klt_config::sso::token::SsoTokenProvider::builder()
      .region(klt_types::region::Region("us-test-1"))
      .session_name("bench")
      .start_url("https://start.test/start")
      .sdk_config(conf.client_config())
      .build_with(env, fs);
}

void run(benchmark::State& state, uint64_t seconds_left) {
  auto p = provider(seconds_left);
  const auto ts = klt_tamber_async::time::default_time_source();
  for (auto _ : state) {
    auto got = base::block_on(rt(), p.resolve_token(ts));
    if (!got) state.SkipWithError("no token");
    benchmark::DoNotOptimize(got);
  }
}

void BM_SsoTokenFromMemory(benchmark::State& state) { run(state, 3600); }
BENCHMARK(BM_SsoTokenFromMemory)->Unit(benchmark::kMicrosecond);

void BM_SsoTokenFromFile(benchmark::State& state) { run(state, 200); }
BENCHMARK(BM_SsoTokenFromFile)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
