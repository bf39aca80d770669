// Bag lookups across a call's usual depth of layers, and one hook dispatched over a dozen
// interceptors. The allocation counter shows the dispatch loop allocates nothing on success.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench_support/allocations.h"
#include "klt_tamber_runtime/client/interceptors.h"
#include "klt_tamber_runtime_api/client/auth/static_resolver.h"
#include "klt_tamber_types/config_bag.h"

namespace {

using namespace klt_tamber_types::config_bag;
namespace api = klt_tamber_runtime_api::client;

template <int N>
struct Setting {
  static constexpr std::string_view TYPE_PATH = "bench::Setting";
  int v = N;
  void debug_fmt(base::Formatter& f) const { f.debug_tuple("Setting").field(v).finish(); }
};
struct Deep {
  static constexpr std::string_view TYPE_PATH = "bench::Deep";
  int v = 0;
  void debug_fmt(base::Formatter& f) const { f.debug_tuple("Deep").field(v).finish(); }
};
struct Missing {
  static constexpr std::string_view TYPE_PATH = "bench::Missing";
  void debug_fmt(base::Formatter& f) const { f.write("Missing"); }
};
struct Feature {
  static constexpr std::string_view TYPE_PATH = "bench::Feature";
  using StoreKind = ListStore<Feature>;
  int v = 0;
  void debug_fmt(base::Formatter& f) const { f.debug_tuple("Feature").field(v).finish(); }
};

// Ten frozen layers, each with a few entries; Deep only in the oldest, a feature in each.
ConfigBag ten_layer_bag() {
  ConfigBag bag;
  for (int i = 0; i < 10; ++i) {
    Layer l("layer" + std::to_string(i));
    l.store_put(Setting<0>{i}).store_append(Feature{i});
    if (i == 0) l.store_put(Deep{7});
    bag.push_layer(std::move(l));
  }
  bag.interceptor_state().store_put(Setting<0>{99});
  return bag;
}

void BM_LoadHitInHead(benchmark::State& state) {
  ConfigBag bag = ten_layer_bag();
  for (auto _ : state) benchmark::DoNotOptimize(bag.load<Setting<0>>());
}
BENCHMARK(BM_LoadHitInHead);

void BM_LoadHitInOldestOfTen(benchmark::State& state) {
  ConfigBag bag = ten_layer_bag();
  for (auto _ : state) benchmark::DoNotOptimize(bag.load<Deep>());
}
BENCHMARK(BM_LoadHitInOldestOfTen);

void BM_LoadMissAcrossTen(benchmark::State& state) {
  ConfigBag bag = ten_layer_bag();
  for (auto _ : state) benchmark::DoNotOptimize(bag.load<Missing>());
}
BENCHMARK(BM_LoadMissAcrossTen);

void BM_LoadListAcrossTen(benchmark::State& state) {
  ConfigBag bag = ten_layer_bag();
  for (auto _ : state) {
    int sum = 0;
    for (const Feature& f : bag.load<Feature>()) sum += f.v;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_LoadListAcrossTen);

class Quiet : public api::interceptors::Intercept {
 public:
  void debug_fmt(base::Formatter& f) const override { f.write("Quiet"); }
  std::string_view name() const override { return "Quiet"; }
  api::interceptors::HookResult modify_before_signing(api::interceptors::context::RequestViewMut& v,
                                                      const api::runtime_components::RuntimeComponents&,
                                                      ConfigBag&) const override {
    benchmark::DoNotOptimize(&v.request_mut());
    return {};
  }
};

struct Resolver : api::endpoint::ResolveEndpoint {
  void debug_fmt(base::Formatter& f) const override { f.write("Resolver"); }
  api::endpoint::EndpointFuture resolve_endpoint(
      const api::endpoint::EndpointResolverParams&) const override {
    std::abort();
  }
};
struct Cache : api::identity::ResolveCachedIdentity {
  void debug_fmt(base::Formatter& f) const override { f.write("Cache"); }
  api::identity::IdentityFuture resolve_cached_identity(api::identity::SharedIdentityResolver,
                                                        const api::runtime_components::RuntimeComponents&,
                                                        const ConfigBag&) const override {
    std::abort();
  }
};
struct IdResolver : api::identity::ResolveIdentity {
  void debug_fmt(base::Formatter& f) const override { f.write("IdResolver"); }
  api::identity::IdentityFuture resolve_identity(const api::runtime_components::RuntimeComponents&,
                                                 const ConfigBag&) const override {
    std::abort();
  }
};
struct Signer : api::auth::Sign {
  void debug_fmt(base::Formatter& f) const override { f.write("Signer"); }
  base::Result<void, base::BoxError> sign_http_request(klt_tamber_runtime_api::http::Request&,
                                                       const api::identity::Identity&,
                                                       const klt_tamber_types::document::Document*,
                                                       const api::runtime_components::RuntimeComponents&,
                                                       const ConfigBag&) const override {
    return {};
  }
};
struct Scheme : api::auth::AuthScheme {
  Signer signer_;
  void debug_fmt(base::Formatter& f) const override { f.write("Scheme"); }
  api::auth::AuthSchemeId scheme_id() const override { return api::auth::SIGV4_SCHEME_ID; }
  const api::auth::Sign& signer() const override { return signer_; }
};
struct Strategy : api::retries::RetryStrategy {
  void debug_fmt(base::Formatter& f) const override { f.write("Strategy"); }
  base::Result<api::retries::AttemptDecision, base::BoxError> should_attempt_initial_request(
      const api::runtime_components::RuntimeComponents&, const ConfigBag&) const override {
    return api::retries::AttemptDecision::proceed();
  }
  base::Result<api::retries::AttemptDecision, base::BoxError> should_attempt_retry(
      const api::interceptors::context::InterceptorContext&,
      const api::runtime_components::RuntimeComponents&, const ConfigBag&) const override {
    return api::retries::AttemptDecision::decline();
  }
};

struct Input {
  static constexpr std::string_view TYPE_PATH = "bench::Input";
  void debug_fmt(base::Formatter& f) const { f.write("Input"); }
};

void BM_DispatchOneHookOverTwelve(benchmark::State& state) {
  api::runtime_components::RuntimeComponentsBuilder b("bench");
  b.set_auth_scheme_option_resolver(api::auth::static_resolver::StaticAuthSchemeOptionResolver({}))
      .set_endpoint_resolver(Resolver{})
      .push_auth_scheme(Scheme{})
      .set_identity_cache(Cache{})
      .set_identity_resolver(api::auth::SIGV4_SCHEME_ID, IdResolver{})
      .set_retry_strategy(Strategy{});
  for (int i = 0; i < 12; ++i) b.push_interceptor(Quiet{});
  auto components = std::move(b).build();
  ConfigBag bag = ten_layer_bag();
  api::interceptors::context::InterceptorContext ctx(api::interceptors::context::Input::erase(Input{}));
  ctx.store_request(klt_tamber_runtime_api::http::Request("GET", "https://example.com/"));
  klt_tamber_runtime::client::interceptors::Interceptors dispatch(components->interceptors());
  const long before = bench_support::allocations();
  for (auto _ : state) {
    auto r = dispatch.modify_before_signing(ctx, *components, bag);
    benchmark::DoNotOptimize(r);
  }
  state.counters["allocs_per_dispatch"] =
      static_cast<double>(bench_support::allocations() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DispatchOneHookOverTwelve);

}  // namespace

BENCHMARK_MAIN();
