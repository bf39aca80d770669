// The pooled client: its cache of connectors, one per pair of time-outs, and the recipe of a
// connector with the connector functions of the two stacks.

#include "klt_tamber_http_client/client.h"

#include "base/log.h"
#include "klt_tamber_http_client/tls.h"
#include "klt_tamber_runtime_api/client/runtime_components.h"

namespace klt_tamber_http_client::client {

namespace {

// Hands out HTTP connectors from a map keyed by connect and read time-out, building one the first
// time a pair is asked for. A lookup goes through connector_for, which on a miss calls the stored
// connector function; that function fills a ConnectorBuilder, and build() stacks the layers into
// an adapter. The two stacks differ here only in the builder fields their functions set and in a
// few texts. The map and its lock are the shared state, and connectors are built while that lock
// is held exclusively.
constexpr std::string_view TARGET = "klt_tamber_http_client::client";

}  // namespace

// Returns a mutable reference to one process-wide factory, so assigning to it affects only
// connectors built afterwards. The assignment itself takes no lock.
TlsFactory& default_tls_factory() {
  static TlsFactory f = [](const TlsContext& context, Stack stack) -> std::shared_ptr<const TlsConnector> {
    return tls_connector::make_tls_connector(context, stack);
  };
  return f;
}

// ---- building --------------------------------------------------------------------------------

std::shared_ptr<Adapter> ConnectorBuilder::build() const {
  // Only the first option is given; the delay between address families keeps its 300 ms default.
  TcpConnector tcp(TcpConnectorOptions{enable_tcp_nodelay});
  // A TLS connector set on the builder wins, and the factory is then not called.
  auto tls_conn = tls ? tls : default_tls_factory()(tls_context, stack);
  auto config = proxy_config.value_or(proxy::ProxyConfig::disabled());
  auto tpc = std::make_shared<TlsProxyConnector>(tcp, tls_conn, config, env);
  auto s = sleep ? sleep : klt_tamber_async::rt::sleep::default_async_sleep();
  std::optional<base::Duration> connect_limit, read_limit;
  if (connector_settings) {
    connect_limit = connector_settings->connect_timeout;
    read_limit = connector_settings->read_timeout;
  }
  // The limit wraps the whole connect path, so name resolution, TCP, a proxy tunnel and TLS share
  // one budget rather than getting one each.
  auto ct = std::make_shared<ConnectTimeout>(tpc, s, connect_limit);
  auto opts = engine_options;
  // Idle pool timing follows the connector's sleep unless the engine options brought their own
  // timer.
  if (!opts.pool_timer) opts.pool_timer = s;
  auto eng = engine::Engine::create(ct, opts);
  // Stays null when proxies are unset or disabled. The connect path gets the same config and
  // environment lookup above, so both sides choose proxies by the same rules.
  std::shared_ptr<const proxy::Matcher> matcher;
  if (proxy_config && !proxy_config->is_disabled()) {
    matcher = std::make_shared<const proxy::Matcher>(proxy::into_proxy_matcher(*proxy_config, env));
  }
  std::optional<base::Executor> ex = executor;
  // Captured at build time: a connector built outside a runtime, with none set, keeps no executor.
  if (!ex && base::Runtime::current() != nullptr) ex = base::Runtime::current()->executor();
  return std::make_shared<Adapter>(eng, s, read_limit, matcher, stack, ex);
}

namespace {

// Without components the sleep stays empty, and build() falls back to the default one.
ConnectorBuilder builder_for(
    const std::optional<HttpConnectorSettings>& settings,
    const klt_tamber_runtime_api::client::runtime_components::RuntimeComponents* components) {
  ConnectorBuilder b;
  b.connector_settings = settings;
  if (components != nullptr) {
    b.sleep = components->sleep_impl();
    b.engine_options.time_source = components->time_source();
  }
  return b;
}

}  // namespace

ConnectorFn default_connector_fn(std::optional<BehaviorVersion> version) {
  // No version counts as the latest. The choice is made once here and copied into the returned
  // function.
  bool env_proxies = !version || *version >= BehaviorVersion::v2025_08_07();
  return [env_proxies](
             const std::optional<HttpConnectorSettings>& settings,
             const klt_tamber_runtime_api::client::runtime_components::RuntimeComponents* components) {
    auto b = builder_for(settings, components);
    b.proxy_config = env_proxies ? proxy::ProxyConfig::from_environment() : proxy::ProxyConfig::disabled();
    return Connector(b.build());
  };
}

ConnectorFn legacy_connector_fn() {
  return [](const std::optional<HttpConnectorSettings>& settings,
            const klt_tamber_runtime_api::client::runtime_components::RuntimeComponents* components) {
    // The proxy config is left unset, which build() treats as disabled.
    auto b = builder_for(settings, components);
    b.stack = Stack::Legacy;
    return Connector(b.build());
  };
}

void PooledHttpClient::debug_fmt(base::Formatter& f) const {
  // Held until the whole map is printed, so no insert can disturb the iteration.
  std::shared_lock lk(st_->mu);
  f.debug_struct("HyperClient")
      .field_with("connector_cache",
                  [&](base::Formatter& g) {
                    auto m = g.debug_map();
                    for (const auto& entry : st_->cache) {
                      const auto& k = entry.first;
                      const auto& v = entry.second;
                      m.entry_with(
                          [&](base::Formatter& h) {
                            h.debug_struct("CacheKey")
                                .field("connect_timeout", k.first)
                                .field("read_timeout", k.second)
                                .finish();
                          },
                          [&](base::Formatter& h) { h.debug(v); });
                    }
                    m.finish();
                  })
      .field_with("client_builder", [](base::Formatter& g) { g.write("Builder { .. }"); })
      .finish();
}

SharedHttpConnector PooledHttpClient::http_connector(
    const HttpConnectorSettings& settings,
    const klt_tamber_runtime_api::client::runtime_components::RuntimeComponents& components) const {
  return connector_for(settings, &components);
}

// Components matter only to the call that builds: a later call with the same two time-outs gets
// the cached connector, whatever components it passes. An absent time-out is a different key from
// a zero one. Entries are not evicted, so the map grows with the number of distinct pairs.
SharedHttpConnector PooledHttpClient::connector_for(
    const HttpConnectorSettings& settings,
    const klt_tamber_runtime_api::client::runtime_components::RuntimeComponents* components) const {
  auto key = std::make_pair(settings.connect_timeout, settings.read_timeout);
  {
    std::shared_lock lk(st_->mu);
    if (auto it = st_->cache.find(key); it != st_->cache.end()) return it->second;
  }
  // A shared lock cannot be upgraded, so it is released first and the key is checked again. If two
  // threads both miss on (3 s, none), the second waits here, then finds the first one's connector
  // and builds nothing.
  std::unique_lock lk(st_->mu);
  if (st_->cache.find(key) == st_->cache.end()) {
    auto ts = components ? components->time_source() : std::nullopt;
    std::optional<base::SystemTime> start;
    if (ts) start = (*ts)->now();
    // Runs under the exclusive lock, so the connector function must not call back into this
    // client, or it would deadlock.
    auto conn = fn_(settings, components);
    if (ts && start) {
      auto end = (*ts)->now();
      // If the clock went backwards there is no duration, and only the log line is skipped.
      if (auto d = end.duration_since(*start)) {
        BASE_DEBUG(TARGET, std::string(stack_ == Stack::Legacy ? "new TCP connector created in "
                                                               : "new connector created in ") +
                               base::debug(*d));
      }
    }
    st_->cache.emplace(key, SharedHttpConnector::new_(std::move(conn)));
  }
  auto it = st_->cache.find(key);
  if (it == st_->cache.end()) base::fatal("cache populated above");
  // Returned by value, since the lock ends with this call.
  return it->second;
}

base::Result<void, BoxError> PooledHttpClient::validate_base_client_config(
    const klt_tamber_runtime_api::client::runtime_components::RuntimeComponentsBuilder&,
    const klt_tamber_types::config_bag::ConfigBag&) const {
  // Builds one throw-away connector so the trust store is loaded now, not at the first request.
  (void)fn_(std::nullopt, nullptr);
  return {};
}

std::optional<klt_tamber_runtime_api::client::connector_metadata::ConnectorMetadata>
PooledHttpClient::connector_metadata() const {
  // The version text depends on the stack given to the constructor, not on what the connector
  // function builds.
  return klt_tamber_runtime_api::client::connector_metadata::ConnectorMetadata{
      std::string(ENGINE_NAME), std::string(stack_ == Stack::Legacy ? "0.x" : "1.x")};
}

size_t PooledHttpClient::cached_connectors() const {
  std::shared_lock lk(st_->mu);
  return st_->cache.size();
}

klt_tamber_runtime_api::client::http::SharedHttpClient build_with_connector_fn(ConnectorFn fn) {
  return klt_tamber_runtime_api::client::http::SharedHttpClient::new_(
      PooledHttpClient(std::move(fn), Stack::Current));
}

klt_tamber_runtime_api::client::http::SharedHttpClient legacy_default_client() {
  BASE_TRACE(TARGET, "creating a new default client of the legacy HTTPS stack");
  return klt_tamber_runtime_api::client::http::SharedHttpClient::new_(
      PooledHttpClient(legacy_connector_fn(), Stack::Legacy));
}

}  // namespace klt_tamber_http_client::client
