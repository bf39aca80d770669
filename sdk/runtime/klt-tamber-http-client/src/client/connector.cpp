// The connect path of a connector: direct connections, HTTP through a proxy, HTTPS through a
// CONNECT tunnel, and the connect limit around them.

#include "base/ascii.h"
#include "base/log.h"
#include "klt_tamber_async/timeout.h"
#include "klt_tamber_http_client/client.h"

namespace klt_tamber_http_client::client {

namespace {

using base::ascii::lowercase;

// Opens the byte stream that the engine sends a request over. TlsProxyConnector::connect asks the
// matcher about the target and picks one of three paths: straight to the target, to the proxy for
// plain HTTP, or through tunnel for HTTPS. All of them use open for the TCP connection and, where
// the scheme asks for it, the TLS handshake. Proxied streams are wrapped in a MarkedStream, whose
// ConnInfo tells the engine about the proxy and the protocol. ConnectTimeout puts a time limit
// around another connector's whole connect.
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
  // Forwarded like the reads and writes: the engine asks for it after a failed write to decide
  // whether an answer can still be read.
  BoxError failure_cause() const override { return inner_->failure_cause(); }
  // The engine asks this of a pooled connection before reusing it, so the wrapper has to pass on
  // the inner stream's answer.
  bool ended_while_idle() const override { return inner_->ended_while_idle(); }

 private:
  BoxStream inner_;
  ConnInfo info_;
};

// Checks letters, digits, hyphens and underscores in labels of 1 to 63 characters, with no hyphen
// at either end of a label. One trailing dot is allowed but counts towards the 253. For example,
// "a.b." passes, while "a..b" and "a-.b" fail at a dot.
bool valid_dns_name(std::string_view h) {
  if (h.empty() || h.size() > 253) return false;
  if (h.back() == '.') h.remove_suffix(1);
  size_t label = 0;
  for (size_t i = 0; i < h.size(); ++i) {
    char c = h[i];
    if (c == '.') {
      // The empty-label test comes first, so h[i - 1] is not evaluated for a dot at index 0.
      if (label == 0 || h[i - 1] == '-') return false;
      label = 0;
      continue;
    }
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok || (label == 0 && c == '-') || ++label > 63) return false;
  }
  // The label test also covers the name ".", which is empty once its dot is removed and has no
  // back() to look at.
  return label > 0 && h.back() != '-';
}

bool is_ip(std::string_view h) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(std::string(h), ec);
  return !ec;
}

std::vector<std::string> http11_only() { return {"http/1.1"}; }
// ALPN lists protocols in order of preference, so HTTP/2 comes first.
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

TlsProxyConnector::TlsProxyConnector(TcpConnector tcp, std::shared_ptr<const TlsConnector> tls,
                                     const proxy::ProxyConfig& config, const proxy::EnvLookup& env)
    : tcp_(std::move(tcp)), tls_(std::move(tls)) {
  // With proxies disabled matcher_ stays null, and connect treats that as a direct connection.
  if (!config.is_disabled())
    matcher_ = std::make_shared<const proxy::Matcher>(proxy::into_proxy_matcher(config, env));
}

// The strings are taken by value because the coroutine still needs them after it has been
// suspended.
base::Task<base::Result<BoxStream, BoxError>> TlsProxyConnector::open(std::string scheme, std::string host,
                                                                      uint16_t port,
                                                                      std::vector<std::string> alpn) const {
  if (scheme != "http" && scheme != "https")
    co_return base::err(BoxError(ConnectError("unsupported scheme " + scheme)));
  std::string bare = proxy::bare_host(host);
  // An IP literal is passed on as such: the certificate is then checked against the address.
  std::string server_name = bare;
  // Checked before the TCP connection is made, so a bad name costs no connection. Plain HTTP skips
  // the check, having no certificate to match.
  if (scheme == "https" && !is_ip(bare) && !valid_dns_name(bare)) {
    co_return base::err(BoxError(ConnectError("invalid dns name")));
  }
  if (port == 0) port = scheme == "https" ? 443 : 80;
  auto tcp = co_await tcp_.connect(bare, port);
  // Returns a failed connect as it is, and for plain HTTP the bare TCP stream.
  if (!tcp || scheme == "http") co_return tcp;
  co_return co_await tls_->handshake(std::move(*tcp), std::move(server_name), std::move(alpn));
}

// Looks at everything received so far, again after each read. "HTTP/1.1 200 OK\r\n" gives
// NeedMore, and once another "\r\n" has arrived, Open. The end of the headers is tested before the
// size, so an answer that exactly fills the buffer still opens the tunnel.
ConnectAnswer judge_connect_answer(std::string_view b) {
  if (b.starts_with("HTTP/1.1 200") || b.starts_with("HTTP/1.0 200")) {
    if (b.ends_with("\r\n\r\n")) return ConnectAnswer::Open;
    if (b.size() >= CONNECT_ANSWER_BUFFER) return ConnectAnswer::HeadersTooLong;
    return ConnectAnswer::NeedMore;
  }
  if (b.starts_with("HTTP/1.1 407")) return ConnectAnswer::AuthRequired;
  return ConnectAnswer::Unsuccessful;
}

// For host example.com and port 443, both the request line and the Host header carry
// "example.com:443". The port is written even when it is the default, as CONNECT requires.
std::string connect_request(std::string_view host, uint16_t port, const std::optional<std::string>& auth) {
  std::string hp = std::string(host) + ":" + std::to_string(port);
  std::string out = "CONNECT " + hp + " HTTP/1.1\r\nHost: " + hp + "\r\n";
  if (auth) out += "Proxy-Authorization: " + *auth + "\r\n";
  out += "\r\n";
  return out;
}

namespace {
// The source stays on the error chain, where the classification of dispatch failures can find it.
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
  // Only https targets get here, hence the default of 443.
  uint16_t port = t->has_port ? t->port : 443;
  // Only HTTP/1.1 is offered to the proxy: the CONNECT below is HTTP/1.1 bytes.
  auto conn = co_await open(via.scheme, via.host, via.port, http11_only());
  if (!conn) co_return base::err(tunnel_failed("failed to create underlying connection", conn.error()));
  // Read now, because the stream is moved into the TLS handshake further down.
  auto proxy_info = (*conn)->info();
  std::string req = connect_request(t->host, port, via.basic_auth);
  if (auto w = co_await (*conn)->write_all(std::span<const char>(req.data(), req.size())); !w) {
    co_return base::err(tunnel_failed("io error establishing tunnel", IoError(w.error())));
  }
  std::string buf(CONNECT_ANSWER_BUFFER, '\0');
  size_t have = 0;
  for (;;) {
    // Each read appends behind what is already there. The span is never empty: a full buffer has
    // been judged Open or HeadersTooLong, or refused, before the loop comes round again.
    auto r = co_await (*conn)->read_some(std::span<char>(buf.data() + have, buf.size() - have));
    if (!r) co_return base::err(tunnel_failed("io error establishing tunnel", IoError(r.error())));
    // A read of zero bytes means the proxy closed the connection before completing its answer.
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
  // This handshake is with the target, over the stream the proxy now relays. With an https proxy
  // it is a second TLS layer inside the first.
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
  // The matcher sees the full target URI; an empty result means that no proxy applies to it.
  if (matcher_) via = matcher_->intercept(target);
  if (!via) {
    co_return co_await open(t->scheme, t->host, t->port, h2_and_http11());
  }
  if (t->scheme == "https") co_return co_await tunnel(target, *via);
  // Here the proxy itself is the HTTP peer, so the connection goes to its address and uses its
  // scheme.
  auto conn = co_await open(via->scheme, via->host, via->port, http11_only());
  if (!conn) co_return conn;
  auto info = (*conn)->info();
  info.is_proxied = true;
  // Makes the engine take its HTTP/1.1 path, the only protocol offered to the proxy.
  info.negotiated_h2 = false;
  co_return BoxStream(std::make_unique<MarkedStream>(std::move(*conn), info));
}

base::Task<base::Result<BoxStream, BoxError>> ConnectTimeout::connect(const Uri& target) const {
  // Without both a limit and a sleep implementation, the connect runs unlimited.
  if (!limit_ || !sleep_) co_return co_await inner_->connect(target);
  auto sleep = (*sleep_)->sleep(*limit_);
  // One timer covers all the steps of the inner connect; with TlsProxyConnector inside, these are
  // TCP, the CONNECT exchange and TLS together, not each in turn.
  auto r = co_await klt_tamber_async::future::timeout::timeout(inner_->connect(target), std::move(sleep));
  if (!r) co_return base::err(BoxError(HttpTimeoutError(HTTP_CONNECT, *limit_)));
  // The limit was kept, but the inner result may still be a connect error and is passed on
  // unchanged.
  co_return std::move(*r);
}

}  // namespace klt_tamber_http_client::client
