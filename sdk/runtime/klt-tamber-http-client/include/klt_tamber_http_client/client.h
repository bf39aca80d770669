#pragma once
// The HTTPS client of the runtime: a cache of connectors (one per pair of connect and read
// time-outs), each with its own engine and pool; the connect path with proxies and CONNECT tunnels;
// the two time-out layers; and the classification of every dispatch failure into a ConnectorError.

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/async/runtime.h"
#include "klt_tamber_async/sleep.h"
#include "klt_tamber_http_client/engine.h"
#include "klt_tamber_http_client/error.h"
#include "klt_tamber_http_client/proxy.h"
#include "klt_tamber_http_client/stream.h"
#include "klt_tamber_runtime_api/client/behavior_version.h"
#include "klt_tamber_runtime_api/client/http.h"
#include "klt_tamber_runtime_api/client/result.h"

namespace klt_tamber_http_client::client {

using klt_tamber_async::rt::sleep::SharedAsyncSleep;
using klt_tamber_runtime_api::client::behavior_version::BehaviorVersion;
using klt_tamber_runtime_api::client::http::HttpConnectorSettings;
using klt_tamber_runtime_api::client::http::SharedHttpConnector;
using klt_tamber_runtime_api::client::result::ConnectorError;
using klt_tamber_runtime_api::http::Request;
using klt_tamber_runtime_api::http::Response;
using klt_tamber_runtime_api::http::Uri;

// Which of the two stacks a client is: they share the engine and differ in TLS groups, proxies,
// the classification depth and a few texts.
enum class Stack { Current, Legacy };

// Makes the TLS connector of a connector from its trust store and stack. The default builds none
// (every handshake fails); the TLS client plugs in here.
using TlsFactory = std::function<std::shared_ptr<const TlsConnector>(const TlsContext&, Stack)>;
TlsFactory& default_tls_factory();

// Direct connections, HTTP through a proxy, and HTTPS through a CONNECT tunnel.
class TlsProxyConnector final : public engine::MakeConnection {
 public:
  TlsProxyConnector(TcpConnector tcp, std::shared_ptr<const TlsConnector> tls,
                    const proxy::ProxyConfig& config, const proxy::EnvLookup& env = proxy::process_env());
  base::Task<base::Result<BoxStream, BoxError>> connect(const Uri& target) const override;
  bool has_matcher() const { return matcher_ != nullptr; }

 private:
  base::Task<base::Result<BoxStream, BoxError>> open(std::string scheme, std::string host, uint16_t port,
                                                     std::vector<std::string> alpn) const;
  base::Task<base::Result<BoxStream, BoxError>> tunnel(const Uri& target, const proxy::Intercept& via) const;

  TcpConnector tcp_;
  std::shared_ptr<const TlsConnector> tls_;
  std::shared_ptr<const proxy::Matcher> matcher_;
};

// The connect limit around any connection maker.
class ConnectTimeout final : public engine::MakeConnection {
 public:
  ConnectTimeout(std::shared_ptr<const engine::MakeConnection> inner, std::optional<SharedAsyncSleep> sleep,
                 std::optional<base::Duration> limit)
      : inner_(std::move(inner)), sleep_(std::move(sleep)), limit_(limit) {}
  base::Task<base::Result<BoxStream, BoxError>> connect(const Uri& target) const override;

 private:
  std::shared_ptr<const engine::MakeConnection> inner_;
  std::optional<SharedAsyncSleep> sleep_;
  std::optional<base::Duration> limit_;
};

// The answer a proxy gives to CONNECT, judged on the bytes read so far.
enum class ConnectAnswer { NeedMore, Open, HeadersTooLong, AuthRequired, Unsuccessful };
inline constexpr size_t CONNECT_ANSWER_BUFFER = 8192;
ConnectAnswer judge_connect_answer(std::string_view so_far);
// The exact CONNECT request for a host as written in the URI.
std::string connect_request(std::string_view host, uint16_t port, const std::optional<std::string>& auth);

// Classifies any dispatch failure.
ConnectorError downcast_error(BoxError err, Stack stack = Stack::Current);

std::optional<klt_tamber_runtime_api::client::connection::ConnectionMetadata> extract_tamber_connection(
    const engine::CaptureHandle& capture);

class Adapter final : public klt_tamber_runtime_api::client::http::HttpConnector {
 public:
  Adapter(std::shared_ptr<engine::Engine> engine, std::optional<SharedAsyncSleep> sleep,
          std::optional<base::Duration> read_timeout, std::shared_ptr<const proxy::Matcher> matcher,
          Stack stack, std::optional<base::Executor> executor);

  // The dispatch as a task; completes when the response head has arrived.
  base::Task<base::Result<Response, ConnectorError>> send(Request request) const;
  // The same through the runtime's connector interface, awaited; on the connector's own executor when
  // it has one.
  klt_tamber_runtime_api::client::http::HttpConnectorFuture call(Request request) const override;
  void debug_fmt(base::Formatter& f) const override;

  const std::shared_ptr<engine::Engine>& engine() const { return engine_; }

 private:
  std::shared_ptr<engine::Engine> engine_;
  std::optional<SharedAsyncSleep> sleep_;
  std::optional<base::Duration> read_timeout_;
  std::shared_ptr<const proxy::Matcher> matcher_;
  Stack stack_;
  std::optional<base::Executor> executor_;
};

// The recipe of one connector.
struct ConnectorBuilder {
  std::optional<HttpConnectorSettings> connector_settings;
  std::optional<SharedAsyncSleep> sleep;
  TlsContext tls_context;
  bool enable_tcp_nodelay = false;
  std::optional<proxy::ProxyConfig> proxy_config;
  Stack stack = Stack::Current;
  // Seams for tests: the TLS connector, the environment read for proxies, the engine's options.
  std::shared_ptr<const TlsConnector> tls;
  proxy::EnvLookup env = proxy::process_env();
  engine::EngineOptions engine_options;
  std::optional<base::Executor> executor;

  std::shared_ptr<Adapter> build() const;
};

class Connector final : public klt_tamber_runtime_api::client::http::HttpConnector {
 public:
  explicit Connector(std::shared_ptr<Adapter> adapter) : adapter_(std::move(adapter)) {}
  klt_tamber_runtime_api::client::http::HttpConnectorFuture call(Request request) const override {
    return adapter_->call(std::move(request));
  }
  base::Task<base::Result<Response, ConnectorError>> send(Request request) const {
    return adapter_->send(std::move(request));
  }
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("Connector").field("adapter", *adapter_).finish();
  }
  const Adapter& adapter() const { return *adapter_; }

 private:
  std::shared_ptr<Adapter> adapter_;
};

using ConnectorFn =
    std::function<Connector(const std::optional<HttpConnectorSettings>&,
                            const klt_tamber_runtime_api::client::runtime_components::RuntimeComponents*)>;

// The connector function of the default plugins: proxies from the environment only for the latest
// behaviour version.
ConnectorFn default_connector_fn(std::optional<BehaviorVersion> version);
// The legacy stack's connector function: no proxies, its own TLS groups.
ConnectorFn legacy_connector_fn();

class PooledHttpClient final : public klt_tamber_runtime_api::client::http::HttpClient {
 public:
  PooledHttpClient(ConnectorFn fn, Stack stack)
      : st_(std::make_shared<State>()), fn_(std::move(fn)), stack_(stack) {}
  void debug_fmt(base::Formatter& f) const override;
  SharedHttpConnector http_connector(
      const HttpConnectorSettings& settings,
      const klt_tamber_runtime_api::client::runtime_components::RuntimeComponents& components) const override;
  base::Result<void, BoxError> validate_base_client_config(
      const klt_tamber_runtime_api::client::runtime_components::RuntimeComponentsBuilder&,
      const klt_tamber_types::config_bag::ConfigBag&) const override;
  std::optional<klt_tamber_runtime_api::client::connector_metadata::ConnectorMetadata> connector_metadata()
      const override;
  size_t cached_connectors() const;
  // The cache lookup; components may be absent.
  SharedHttpConnector connector_for(
      const HttpConnectorSettings& settings,
      const klt_tamber_runtime_api::client::runtime_components::RuntimeComponents* components) const;

 private:
  struct State {
    mutable std::shared_mutex mu;
    std::map<std::pair<std::optional<base::Duration>, std::optional<base::Duration>>, SharedHttpConnector>
        cache;
  };
  std::shared_ptr<State> st_;
  ConnectorFn fn_;
  Stack stack_;
};

klt_tamber_runtime_api::client::http::SharedHttpClient build_with_connector_fn(ConnectorFn fn);
// The legacy stack's shared client.
klt_tamber_runtime_api::client::http::SharedHttpClient legacy_default_client();

inline constexpr std::string_view ENGINE_NAME = "tamber-http-engine";

}  // namespace klt_tamber_http_client::client
