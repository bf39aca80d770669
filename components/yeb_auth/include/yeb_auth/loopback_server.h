#pragma once
// The small HTTP/1 server behind the browser sign-ins' callback listeners: GET requests on this
// machine's loopback address, answered by one handler. The request line and the head are capped in
// size and must arrive within a time-out, so a local program that connects and stays silent cannot
// hold a connection slot. The server accepts a fixed number of connections and is stopped (its
// listening sockets closed, its port free again) when the Server object goes away, whatever ended
// the wait that owned it.

#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/async/runtime.h"
#include "base/debug.h"
#include "base/io_error.h"
#include "base/result.h"
#include "base/time.h"

namespace yeb_auth::loopback {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Limits {
  // The log target of the server's own events.
  std::string_view log_target = "yeb_auth::oauth_callback";
  std::size_t max_request_line = 8 * 1024;
  // The request line and every header together, the blank line included.
  std::size_t max_head = 32 * 1024;
  base::Duration header_timeout = base::Duration::from_secs(10);
};

struct Request {
  std::string method;
  std::string target;
  std::string version;
  Headers headers;

  // The target without its query.
  std::string_view path() const;
  // The text after the first '?', or none when the target has no '?'.
  std::optional<std::string_view> query() const;
  // The first header of that name, compared without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
  // Method, path, version and headers: the query carries the authorisation code and is left out.
  void debug_fmt(base::Formatter& f) const;
};

struct Response {
  uint16_t status = 200;
  Headers headers;
  std::string body;
};

// Reads one request head: the request line and the header lines, each ended by CRLF (a bare LF is
// taken too), up to the blank line, which `head` must end with. The failure text says what was wrong.
base::Result<Request, std::string> parse_head(std::string_view head, const Limits& limits = {});
// The status line, the headers, Content-Length and the body.
std::string serialize(const Response& response);

// Answers one request; none fails it: the connection is closed with no answer.
using Handler = std::function<base::Task<std::optional<Response>>(Request)>;

// Listening sockets on one port: the IPv4 loopback address, and optionally [::1] beside it.
class Listener {
 public:
  // Binds 127.0.0.1 on `port` (0: one the system picks). With `also_ipv6`, [::1] on the same port
  // too where it is free (a browser may try it first for "localhost"); failing that is not an error.
  [[nodiscard]] static base::Result<Listener, base::IoError> bind(const base::Executor& ex, uint16_t port,
                                                                  bool also_ipv6 = false);
  uint16_t port() const { return port_; }
  // "127.0.0.1:PORT".
  std::string host() const;
  std::size_t socket_count() const { return acceptors_.size(); }

 private:
  friend class Server;
  std::vector<std::shared_ptr<boost::asio::ip::tcp::acceptor>> acceptors_;
  uint16_t port_ = 0;
};

// Accepts at most `max_connections` connections (0: none), each served on its own task by
// `handler`, one request after another. Destroying the server closes the listener; connections
// already accepted finish on their own (their head reads stay bounded by the time-out).
class Server {
 public:
  Server(Listener listener, Handler handler, std::size_t max_connections, Limits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Closes the listener now; later calls do nothing.
  void stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace yeb_auth::loopback
