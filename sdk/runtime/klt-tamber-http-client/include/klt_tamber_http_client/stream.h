#pragma once
// The byte streams the engine speaks HTTP over, and the services that open them: plain TCP with the
// system resolver, and a TLS seam that turns a connected stream into a secured one and reports the
// protocol the peer agreed to through ALPN.

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "base/async/runtime.h"
#include "base/error.h"
#include "base/result.h"
#include "base/time.h"

namespace klt_tamber_http_client {

using SocketAddr = boost::asio::ip::tcp::endpoint;
using base::BoxError;

// What the engine knows about one connection.
struct ConnInfo {
  std::optional<SocketAddr> remote_addr;
  std::optional<SocketAddr> local_addr;
  bool negotiated_h2 = false;
  bool is_proxied = false;
};

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads at least one byte; 0 means the peer ended the stream.
  virtual base::Task<base::Result<size_t, std::error_code>> read_some(std::span<char> into) = 0;
  virtual base::Task<base::Result<void, std::error_code>> write_all(std::span<const char> bytes) = 0;
  // Ends the stream now; pending reads and writes fail.
  virtual void close() = 0;
  virtual ConnInfo info() const = 0;
  // Why the last read or write failed, where the stream knows more than its error code (the TLS
  // failure behind an aborted connection); empty otherwise.
  virtual BoxError failure_cause() const { return {}; }
  // Whether the peer ended the connection (or sent anything at all) while it sat unused between
  // requests, when that can be told without waiting: such a connection must not carry a request.
  virtual bool ended_while_idle() const { return false; }
};
using BoxStream = std::unique_ptr<ByteStream>;

class TcpStream final : public ByteStream {
 public:
  explicit TcpStream(boost::asio::ip::tcp::socket socket);
  base::Task<base::Result<size_t, std::error_code>> read_some(std::span<char> into) override;
  base::Task<base::Result<void, std::error_code>> write_all(std::span<const char> bytes) override;
  void close() override;
  ConnInfo info() const override { return info_; }
  bool ended_while_idle() const override;
  boost::asio::ip::tcp::socket& socket() { return socket_; }

 private:
  boost::asio::ip::tcp::socket socket_;
  ConnInfo info_;
};

// Resolves a host with the system resolver and connects, trying the two address families in turn
// with a delay between them when a name has both.
struct TcpConnectorOptions {
  bool nodelay = false;
  base::Duration happy_eyeballs_delay = base::Duration::from_millis(300);
};

class TcpConnector {
 public:
  explicit TcpConnector(TcpConnectorOptions options = {}) : options_(options) {}
  base::Task<base::Result<BoxStream, BoxError>> connect(std::string host, uint16_t port) const;
  // Connects to addresses already resolved. When the leading family's addresses have all failed,
  // the other family starts at once instead of after the delay.
  base::Task<base::Result<BoxStream, BoxError>> connect_addrs(std::vector<SocketAddr> addrs) const;
  const TcpConnectorOptions& options() const { return options_; }

 private:
  TcpConnectorOptions options_;
};

// The TLS client behind the engine. It receives a connected stream, the server name (empty for an
// IP-literal host) and the ALPN protocols to offer; the stream it returns reports the agreed
// protocol through ConnInfo::negotiated_h2.
class TlsConnector {
 public:
  virtual ~TlsConnector() = default;
  virtual base::Task<base::Result<BoxStream, BoxError>> handshake(BoxStream stream, std::string server_name,
                                                                  std::vector<std::string> alpn) const = 0;
};

// The trust store a TLS connector is built from.
struct TlsContext {
  std::vector<std::string> extra_pem_certificates;
  bool trust_native_roots = true;
};

// Stands in where no TLS client is configured: every handshake fails, never silently unsecured.
class NoTlsConnector final : public TlsConnector {
 public:
  base::Task<base::Result<BoxStream, BoxError>> handshake(BoxStream stream, std::string server_name,
                                                          std::vector<std::string> alpn) const override;
};

}  // namespace klt_tamber_http_client
