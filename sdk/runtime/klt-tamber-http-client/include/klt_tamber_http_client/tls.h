#pragma once
// Our TLS client behind the engine's TLS seam, in the two stack configurations: the current one on
// the crypto library's provider with the hybrid post-quantum group first, and the legacy one on
// nettle without it. Both offer the seven suites, TLS 1.3 and 1.2, and verify servers against the
// trust store of the connector.

#include <memory>

#include "klt_tamber_http_client/client.h"
#include "klt_tamber_http_client/stream.h"
#include "tls/client.h"

namespace klt_tamber_http_client::tls_connector {

// The TLS client configuration of a connector (no ALPN yet: the connect path adds it per role).
// The system's roots are read once per process; an empty or unreadable system store is logged and
// leaves the connector without roots, so every handshake then fails verification. A section of an
// extra PEM text that cannot be read, or a certificate the store refuses, is logged as a warning
// and left out; the other certificates of the text are kept.
tls::ClientConfig create_tls_client_config(const TlsContext& context, client::Stack stack);

class TlsClientConnector final : public TlsConnector {
 public:
  explicit TlsClientConnector(tls::ClientConfig config) : config_(std::move(config)) {}
  // The ALPN list names the role: "h2" and "http/1.1" for an origin, "http/1.1" alone for a proxy,
  // none for the origin inside a tunnel. `server_name` is a DNS name or an IP literal.
  base::Task<base::Result<BoxStream, BoxError>> handshake(BoxStream stream, std::string server_name,
                                                          std::vector<std::string> alpn) const override;
  const tls::ClientConfig& config() const { return config_; }

 private:
  tls::ClientConfig config_;
};

// The TLS connector for a trust store and stack, built on the first call and shared by every later
// call with an equal context and stack.
std::shared_ptr<const TlsConnector> make_tls_connector(const TlsContext& context, client::Stack stack);

}  // namespace klt_tamber_http_client::tls_connector
