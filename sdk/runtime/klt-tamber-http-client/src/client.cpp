#include "klt_tamber_http_client/client.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <mutex>

#include "base/ascii.h"
#include "base/async/detail/waker.h"
#include "base/log.h"
#include "klt_tamber_async/timeout.h"
#include "klt_tamber_http_client/tls.h"
#include "klt_tamber_runtime_api/client/connection.h"
#include "klt_tamber_runtime_api/client/runtime_components.h"
#include "klt_tamber_types/error/display.h"

namespace klt_tamber_http_client::client {

namespace {

using base::ascii::lowercase;
using klt_tamber_async::future::timeout::TimedOutError;
using klt_tamber_runtime_api::client::connection::CaptureTamberConnection;
using klt_tamber_runtime_api::client::connection::ConnectionMetadata;
using klt_tamber_runtime_api::http::HttpError;
using klt_tamber_types::retry::ErrorKind;

constexpr std::string_view TARGET = "klt_tamber_http_client::client";

// A stream whose connection facts come from elsewhere (a tunnel reports the proxy's addresses).
class MarkedStream final : public ByteStream {
 public:
  MarkedStream(BoxStream inner, ConnInfo info) : inner_(std::move(inner)), info_(info) {}
  base::Task<base::Result<size_t, std::error_code>> read_some(std::span<char> into) override {
    return inner_->read_some(into);
  }
  base::Task<base::Result<void, std::error_code>> write_all(std::span<const char> bytes) override {
    return inner_->write_all(bytes);
  }
  void close() override { inner_->close(); }
  ConnInfo info() const override { return info_; }
  BoxError failure_cause() const override { return inner_->failure_cause(); }
  bool ended_while_idle() const override { return inner_->ended_while_idle(); }

 private:
  BoxStream inner_;
  ConnInfo info_;
};

bool valid_dns_name(std::string_view h) {
  if (h.empty() || h.size() > 253) return false;
  if (h.back() == '.') h.remove_suffix(1);
  size_t label = 0;
  for (size_t i = 0; i < h.size(); ++i) {
    char c = h[i];
    if (c == '.') {
      if (label == 0 || h[i - 1] == '-') return false;
      label = 0;
      continue;
    }
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok || (label == 0 && c == '-') || ++label > 63) return false;
  }
  return label > 0 && h.back() != '-';
}

bool is_ip(std::string_view h) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(std::string(h), ec);
  return !ec;
}

std::vector<std::string> http11_only() { return {"http/1.1"}; }
std::vector<std::string> h2_and_http11() { return {"h2", "http/1.1"}; }

struct Target {
  std::string scheme;
  std::string host;  // as written in the URI
  uint16_t port = 0;
  bool has_port = false;
};

base::Result<Target, BoxError> target_of(const Uri& uri) {
  auto u = uri.parsed();
  if (!u.has_scheme()) return base::err(BoxError(ConnectError("missing scheme")));
  Target t;
  t.scheme = lowercase(u.scheme());
  t.host = std::string(u.encoded_host());
  t.has_port = u.has_port();
  t.port = u.has_port() ? u.port_number() : 0;
  return t;
}

}  // namespace

TlsFactory& default_tls_factory() {
  static TlsFactory f = [](const TlsContext& context, Stack stack) -> std::shared_ptr<const TlsConnector> {
    return tls_connector::make_tls_connector(context, stack);
  };
  return f;
}

// ---- connect path -----------------------------------------------------------------------------

TlsProxyConnector::TlsProxyConnector(TcpConnector tcp, std::shared_ptr<const TlsConnector> tls,
                                     const proxy::ProxyConfig& config, const proxy::EnvLookup& env)
    : tcp_(std::move(tcp)), tls_(std::move(tls)) {
  if (!config.is_disabled())
    matcher_ = std::make_shared<const proxy::Matcher>(proxy::into_proxy_matcher(config, env));
}

base::Task<base::Result<BoxStream, BoxError>> TlsProxyConnector::open(std::string scheme, std::string host,
                                                                      uint16_t port,
                                                                      std::vector<std::string> alpn) const {
  if (scheme != "http" && scheme != "https")
    co_return base::err(BoxError(ConnectError("unsupported scheme " + scheme)));
  std::string bare = proxy::bare_host(host);
  // An IP literal is passed on as such: the certificate is then checked against the address.
  std::string server_name = bare;
  if (scheme == "https" && !is_ip(bare) && !valid_dns_name(bare)) {
    co_return base::err(BoxError(ConnectError("invalid dns name")));
  }
  if (port == 0) port = scheme == "https" ? 443 : 80;
  auto tcp = co_await tcp_.connect(bare, port);
  if (!tcp || scheme == "http") co_return tcp;
  co_return co_await tls_->handshake(std::move(*tcp), std::move(server_name), std::move(alpn));
}

ConnectAnswer judge_connect_answer(std::string_view b) {
  if (b.starts_with("HTTP/1.1 200") || b.starts_with("HTTP/1.0 200")) {
    if (b.ends_with("\r\n\r\n")) return ConnectAnswer::Open;
    if (b.size() >= CONNECT_ANSWER_BUFFER) return ConnectAnswer::HeadersTooLong;
    return ConnectAnswer::NeedMore;
  }
  if (b.starts_with("HTTP/1.1 407")) return ConnectAnswer::AuthRequired;
  return ConnectAnswer::Unsuccessful;
}

std::string connect_request(std::string_view host, uint16_t port, const std::optional<std::string>& auth) {
  std::string hp = std::string(host) + ":" + std::to_string(port);
  std::string out = "CONNECT " + hp + " HTTP/1.1\r\nHost: " + hp + "\r\n";
  if (auth) out += "Proxy-Authorization: " + *auth + "\r\n";
  out += "\r\n";
  return out;
}

namespace {
BoxError tunnel_failed(std::string_view reason, BoxError source = {}) {
  return ConnectError("CONNECT tunnel failed: tunnel error: " + std::string(reason), std::move(source));
}
}  // namespace

base::Task<base::Result<BoxStream, BoxError>> TlsProxyConnector::tunnel(const Uri& target,
                                                                        const proxy::Intercept& via) const {
  BASE_TRACE(TARGET, "tunneling HTTPS over proxy");
  auto t = target_of(target);
  if (!t) co_return base::err(t.error());
  if (t->host.empty()) co_return base::err(tunnel_failed("missing destination host"));
  uint16_t port = t->has_port ? t->port : 443;
  // Only HTTP/1.1 is offered to the proxy: the CONNECT below is HTTP/1.1 bytes.
  auto conn = co_await open(via.scheme, via.host, via.port, http11_only());
  if (!conn) co_return base::err(tunnel_failed("failed to create underlying connection", conn.error()));
  auto proxy_info = (*conn)->info();
  std::string req = connect_request(t->host, port, via.basic_auth);
  if (auto w = co_await (*conn)->write_all(std::span<const char>(req.data(), req.size())); !w) {
    co_return base::err(tunnel_failed("io error establishing tunnel", IoError(w.error())));
  }
  std::string buf(CONNECT_ANSWER_BUFFER, '\0');
  size_t have = 0;
  for (;;) {
    auto r = co_await (*conn)->read_some(std::span<char>(buf.data() + have, buf.size() - have));
    if (!r) co_return base::err(tunnel_failed("io error establishing tunnel", IoError(r.error())));
    if (*r == 0) co_return base::err(tunnel_failed("unexpected end of file"));
    have += *r;
    auto a = judge_connect_answer(std::string_view(buf.data(), have));
    if (a == ConnectAnswer::Open) break;
    if (a == ConnectAnswer::NeedMore) continue;
    if (a == ConnectAnswer::HeadersTooLong)
      co_return base::err(tunnel_failed("proxy response headers too long"));
    if (a == ConnectAnswer::AuthRequired) co_return base::err(tunnel_failed("proxy authorization required"));
    co_return base::err(tunnel_failed("unsuccessful"));
  }
  std::string server_name = t->host;
  if (!is_ip(server_name) && !valid_dns_name(server_name)) {
    co_return base::err(BoxError(ConnectError("invalid server name for TLS handshake: invalid dns name")));
  }
  auto tls = co_await tls_->handshake(std::move(*conn), server_name, std::vector<std::string>());
  if (!tls) co_return tls;
  // The protocol inside the tunnel is what the target agreed to, never what the proxy did.
  ConnInfo info = proxy_info;
  info.is_proxied = true;
  info.negotiated_h2 = (*tls)->info().negotiated_h2;
  co_return BoxStream(std::make_unique<MarkedStream>(std::move(*tls), info));
}

base::Task<base::Result<BoxStream, BoxError>> TlsProxyConnector::connect(const Uri& target) const {
  auto t = target_of(target);
  if (!t) co_return base::err(t.error());
  std::optional<proxy::Intercept> via;
  if (matcher_) via = matcher_->intercept(target);
  if (!via) {
    co_return co_await open(t->scheme, t->host, t->port, h2_and_http11());
  }
  if (t->scheme == "https") co_return co_await tunnel(target, *via);
  auto conn = co_await open(via->scheme, via->host, via->port, http11_only());
  if (!conn) co_return conn;
  auto info = (*conn)->info();
  info.is_proxied = true;
  info.negotiated_h2 = false;
  co_return BoxStream(std::make_unique<MarkedStream>(std::move(*conn), info));
}

base::Task<base::Result<BoxStream, BoxError>> ConnectTimeout::connect(const Uri& target) const {
  if (!limit_ || !sleep_) co_return co_await inner_->connect(target);
  auto sleep = (*sleep_)->sleep(*limit_);
  auto r = co_await klt_tamber_async::future::timeout::timeout(inner_->connect(target), std::move(sleep));
  if (!r) co_return base::err(BoxError(HttpTimeoutError(HTTP_CONNECT, *limit_)));
  co_return std::move(*r);
}

// ---- classification --------------------------------------------------------------------------

namespace {

ConnectorError classify_protocol(const ProtocolError& pe, BoxError whole) {
  using K = ProtocolError::Kind;
  if (pe.kind() == K::HeaderTimeout || find_on_chain<HttpTimeoutError>(&pe) != nullptr) {
    return ConnectorError::timeout(std::move(whole));
  }
  if (pe.kind() == K::Canceled || pe.kind() == K::ChannelClosed) return ConnectorError::io(std::move(whole));
  if (pe.kind() == K::User) return ConnectorError::user(std::move(whole));
  if (find_on_chain<IoError>(&pe) != nullptr) return ConnectorError::io(std::move(whole));
  if (pe.kind() == K::IncompleteMessage)
    return ConnectorError::other_error(std::move(whole), ErrorKind::TransientError);
  if (const auto* h2 = find_on_chain<H2Error>(&pe)) {
    if (h2->is_go_away() || (h2->is_reset() && h2->code() == H2Error::REFUSED_STREAM)) {
      return ConnectorError::io(std::move(whole));
    }
  }
  BASE_WARN(TARGET,
            "unrecognized error from the HTTP engine. If this error should be retried, please file an issue.",
            base::log::dbg("err", klt_tamber_types::error::display::DisplayErrorContext(whole)));
  return ConnectorError::other_error(std::move(whole), std::nullopt);
}

}  // namespace

ConnectorError downcast_error(BoxError err, Stack stack) {
  if (find_on_chain<TimedOutError>(err.get()) != nullptr) return ConnectorError::timeout(std::move(err));
  if (const auto* ce = err.downcast<ConnectorError>()) {
    // Copy out: the boxed error is shared and immutable.
    auto src =
        ce->source() ? BoxError(std::shared_ptr<const base::Error>(err.shared(), ce->source())) : BoxError();
    ConnectorError copy = ce->is_timeout_kind() ? ConnectorError::timeout(src)
                          : ce->is_io_kind()    ? ConnectorError::io(src)
                          : ce->is_user_kind()  ? ConnectorError::user(src)
                                                : ConnectorError::other_error(src, ce->other_retry_kind());
    return std::move(copy).with_connection(ce->connection());
  }
  if (stack == Stack::Legacy) {
    if (const auto* pe = err.downcast<ProtocolError>()) return classify_protocol(*pe, err);
    if (const auto* ce = err.downcast<ClientError>()) {
      if (ce->is_connect() || find_on_chain<IoError>(ce) != nullptr) return ConnectorError::io(err);
    }
    return ConnectorError::other_error(std::move(err), std::nullopt);
  }
  if (const auto* pe = find_on_chain<ProtocolError>(err.get())) return classify_protocol(*pe, err);
  if (const auto* ce = find_on_chain<ClientError>(err.get())) {
    if (ce->is_connect() || find_on_chain<IoError>(ce) != nullptr) return ConnectorError::io(std::move(err));
    return ConnectorError::other_error(std::move(err), std::nullopt);
  }
  return ConnectorError::other_error(std::move(err), std::nullopt);
}

std::optional<ConnectionMetadata> extract_tamber_connection(const engine::CaptureHandle& capture) {
  auto c = capture.connection_metadata();
  if (!c) return std::nullopt;
  auto handle = capture;
  ConnectionMetadata::Builder b;
  b.proxied(c->info.is_proxied);
  if (c->info.remote_addr) b.remote_addr(*c->info.remote_addr);
  if (c->info.local_addr) b.local_addr(*c->info.local_addr);
  b.poison_fn([handle] {
    auto now = handle.connection_metadata();
    if (!now) {
      BASE_TRACE(TARGET, "no connection existed to poison");
      return;
    }
    now->poison();
  });
  return b.build();
}

// ---- adapter ---------------------------------------------------------------------------------

Adapter::Adapter(std::shared_ptr<engine::Engine> engine, std::optional<SharedAsyncSleep> sleep,
                 std::optional<base::Duration> read_timeout, std::shared_ptr<const proxy::Matcher> matcher,
                 Stack stack, std::optional<base::Executor> executor)
    : engine_(std::move(engine)),
      sleep_(std::move(sleep)),
      read_timeout_(read_timeout),
      matcher_(std::move(matcher)),
      stack_(stack),
      executor_(std::move(executor)) {}

void Adapter::debug_fmt(base::Formatter& f) const {
  f.debug_struct("Adapter")
      .field_with("client", [](base::Formatter& g) { g.write("** tamber-http-engine client **"); })
      .field("proxy_matcher", matcher_ != nullptr)
      .finish();
}

base::Task<base::Result<Response, ConnectorError>> Adapter::send(Request request) const {
  auto uri = request.uri().parsed();
  if (!uri.has_scheme()) {
    BoxError e = HttpError(HttpError::Kind::MissingScheme);
    co_return base::err(stack_ == Stack::Legacy ? ConnectorError::other_error(e, std::nullopt)
                                                : ConnectorError::user(e));
  }
  if (!uri.has_authority() || uri.encoded_host().empty()) {
    BoxError e = HttpError(HttpError::Kind::MissingAuthority);
    co_return base::err(stack_ == Stack::Legacy ? ConnectorError::other_error(e, std::nullopt)
                                                : ConnectorError::user(e));
  }
  // Plain-HTTP requests through a proxy carry its credentials; an existing header is kept.
  if (matcher_ && lowercase(uri.scheme()) == "http" && !request.headers().contains("proxy-authorization")) {
    if (auto via = matcher_->intercept(request.uri()); via && via->basic_auth) {
      auto v = klt_tamber_runtime_api::http::HeaderValue::from_string(*via->basic_auth);
      if (v) {
        v->set_sensitive(true);
        request.headers().insert("proxy-authorization", std::move(*v));
        BASE_DEBUG(TARGET, "added proxy authentication header for " + std::string(request.uri().as_string()));
      }
    }
  }
  engine::CaptureHandle capture;
  if (const auto* slot = request.extensions().get<CaptureTamberConnection>()) {
    slot->set_connection_retriever([capture] { return extract_tamber_connection(capture); });
  }
  engine::EngineRequest er{std::string(request.method()), request.uri(), {}, request.take_body()};
  er.headers = std::move(request.headers()).into_fields();

  base::Result<engine::EngineResponse, BoxError> r = base::err(BoxError());
  if (read_timeout_) {
    if (!sleep_) base::fatal("a sleep impl must be provided in order to have a read timeout");
    auto sleep = (*sleep_)->sleep(*read_timeout_);
    auto t = co_await klt_tamber_async::future::timeout::timeout(engine_->send(std::move(er), capture),
                                                                 std::move(sleep));
    if (t) {
      r = std::move(*t);
    } else {
      r = base::err(BoxError(HttpTimeoutError(HTTP_READ, *read_timeout_)));
    }
  } else {
    r = co_await engine_->send(std::move(er), capture);
  }
  if (!r) co_return base::err(downcast_error(r.error(), stack_));
  auto body = klt_tamber_types::body::SdkBody::from_stream(std::move(r->body));
  auto resp = Response::try_new(r->status, std::move(r->headers), std::move(body));
  if (!resp) co_return base::err(ConnectorError::other_error(BoxError(resp.error()), std::nullopt));
  co_return std::move(*resp);
}

namespace {

// Runs `task` on a strand of `ex` and waits for it there. A caller that gives up (a time-out above
// the send, a bound on a whole credentials load) returns at once and leaves the task behind, to end
// with its connection: the caller's cancellation is not handed on, since the send's operations run
// on strands of their own, where a signal from this one would race them.
template <class T>
base::Task<T> on_executor(const base::Executor& ex, base::Task<T> task) {
  namespace asio = boost::asio;
  namespace ad = base::async_detail;
  struct State {
    std::mutex mu;
    bool done = false;
    std::exception_ptr error;
    std::optional<ad::Stored<T>> value;
    std::shared_ptr<ad::Waker> parent;
  };
  auto st = std::make_shared<State>();
  auto finished = [st](std::exception_ptr e, std::optional<ad::Stored<T>> v) {
    std::shared_ptr<ad::Waker> w;
    {
      std::lock_guard lk(st->mu);
      st->done = true;
      st->error = e;
      st->value = std::move(v);
      w = std::move(st->parent);
    }
    if (w) w->wake({});
  };
  asio::co_spawn(ad::fresh_strand(ex), ad::as_optional(std::move(task)),
                 asio::bind_cancellation_slot(asio::cancellation_slot(), std::move(finished)));
  co_await ad::park_waker([&](std::shared_ptr<ad::Waker> w) {
    std::lock_guard lk(st->mu);
    if (st->done) {
      w->wake({});
    } else {
      st->parent = std::move(w);
    }
  });
  std::lock_guard lk(st->mu);
  if (st->error) std::rethrow_exception(st->error);
  co_return std::move(*st->value);
}

// The send with its own copy of the connector's parts, which outlives a caller that gave up.
base::Task<base::Result<Response, ConnectorError>> send_held(std::shared_ptr<const Adapter> adapter,
                                                             Request request) {
  co_return co_await adapter->send(std::move(request));
}

}  // namespace

klt_tamber_runtime_api::client::http::HttpConnectorFuture Adapter::call(Request request) const {
  using Out = base::Result<Response, ConnectorError>;
  auto req = std::make_shared<Request>(std::move(request));
  auto self = this;
  std::optional<base::Executor> ex = executor_;
  // Awaited, never waited for on a thread: a send that blocked a worker until its answer came
  // would, with as many sends in flight as workers, leave none to carry the answers, and a
  // request that never ends would hold its thread past the runtime's end.
  return klt_tamber_runtime_api::client::http::HttpConnectorFuture::pending([self, req,
                                                                             ex]() -> base::Task<Out> {
    if (!ex) co_return co_await self->send(std::move(*req));
    co_return co_await on_executor(*ex, send_held(std::make_shared<const Adapter>(*self), std::move(*req)));
  });
}

// ---- building --------------------------------------------------------------------------------

std::shared_ptr<Adapter> ConnectorBuilder::build() const {
  TcpConnector tcp(TcpConnectorOptions{enable_tcp_nodelay});
  auto tls_conn = tls ? tls : default_tls_factory()(tls_context, stack);
  auto config = proxy_config.value_or(proxy::ProxyConfig::disabled());
  auto tpc = std::make_shared<TlsProxyConnector>(tcp, tls_conn, config, env);
  auto s = sleep ? sleep : klt_tamber_async::rt::sleep::default_async_sleep();
  std::optional<base::Duration> connect_limit, read_limit;
  if (connector_settings) {
    connect_limit = connector_settings->connect_timeout;
    read_limit = connector_settings->read_timeout;
  }
  auto ct = std::make_shared<ConnectTimeout>(tpc, s, connect_limit);
  auto opts = engine_options;
  if (!opts.pool_timer) opts.pool_timer = s;
  auto eng = engine::Engine::create(ct, opts);
  std::shared_ptr<const proxy::Matcher> matcher;
  if (proxy_config && !proxy_config->is_disabled()) {
    matcher = std::make_shared<const proxy::Matcher>(proxy::into_proxy_matcher(*proxy_config, env));
  }
  std::optional<base::Executor> ex = executor;
  if (!ex && base::Runtime::current() != nullptr) ex = base::Runtime::current()->executor();
  return std::make_shared<Adapter>(eng, s, read_limit, matcher, stack, ex);
}

namespace {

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
    auto b = builder_for(settings, components);
    b.stack = Stack::Legacy;
    return Connector(b.build());
  };
}

void PooledHttpClient::debug_fmt(base::Formatter& f) const {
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

SharedHttpConnector PooledHttpClient::connector_for(
    const HttpConnectorSettings& settings,
    const klt_tamber_runtime_api::client::runtime_components::RuntimeComponents* components) const {
  auto key = std::make_pair(settings.connect_timeout, settings.read_timeout);
  {
    std::shared_lock lk(st_->mu);
    if (auto it = st_->cache.find(key); it != st_->cache.end()) return it->second;
  }
  std::unique_lock lk(st_->mu);
  if (st_->cache.find(key) == st_->cache.end()) {
    auto ts = components ? components->time_source() : std::nullopt;
    std::optional<base::SystemTime> start;
    if (ts) start = (*ts)->now();
    auto conn = fn_(settings, components);
    if (ts && start) {
      auto end = (*ts)->now();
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
