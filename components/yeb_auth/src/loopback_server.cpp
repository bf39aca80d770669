#include "yeb_auth/loopback_server.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>

#include "base/ascii.h"
#include "base/async/timer.h"
#include "base/log.h"

namespace yeb_auth::loopback {

namespace asio = boost::asio;
using asio::ip::tcp;

std::string_view Request::path() const {
  std::string_view t = target;
  return t.substr(0, t.find('?'));
}

std::optional<std::string_view> Request::query() const {
  std::string_view t = target;
  const auto q = t.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  return t.substr(q + 1);
}

std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (base::ascii::iequals(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

void Request::debug_fmt(base::Formatter& f) const {
  f.debug_struct("Request")
      .field("method", method)
      .field("path", std::string(path()))
      .field("version", version)
      .field("headers", headers)
      .finish();
}

namespace {

bool is_token_char(char c) {
  const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return alnum || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Visible ASCII only: a target is never decoded here, so anything else is a broken request.
bool is_target_char(char c) { return c > 0x20 && c < 0x7F; }

}  // namespace

base::Result<Request, std::string> parse_head(std::string_view head, const Limits& limits) {
  if (head.size() > limits.max_head) return base::err(std::string("request head too large"));
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    const auto lf = head.find('\n');
    if (lf == std::string_view::npos) return base::err(std::string("request head not ended by a blank line"));
    std::string_view line = head.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    head.remove_prefix(lf + 1);
    if (line.empty()) {
      if (!head.empty()) return base::err(std::string("text after the request head"));
      break;
    }
    lines.push_back(line);
    if (head.empty()) return base::err(std::string("request head not ended by a blank line"));
  }
  if (lines.empty()) return base::err(std::string("empty request"));
  const std::string_view line = lines.front();
  if (line.size() > limits.max_request_line) return base::err(std::string("request line too long"));
  Request r;
  const auto sp1 = line.find(' ');
  const auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
    return base::err(std::string("malformed request line"));
  }
  const auto method = line.substr(0, sp1);
  const auto target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const auto version = line.substr(sp2 + 1);
  if (method.empty() || !std::all_of(method.begin(), method.end(), is_token_char)) {
    return base::err(std::string("malformed method"));
  }
  if (target.empty() || !std::all_of(target.begin(), target.end(), is_target_char)) {
    return base::err(std::string("malformed request target"));
  }
  if (version != "HTTP/1.1" && version != "HTTP/1.0")
    return base::err(std::string("unsupported HTTP version"));
  r.method = method;
  r.target = target;
  r.version = version;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view h = lines[i];
    const auto colon = h.find(':');
    if (colon == 0 || colon == std::string_view::npos) return base::err(std::string("malformed header"));
    const auto name = h.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), is_token_char))
      return base::err(std::string("malformed header"));
    std::string_view value = h.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    for (char c : value) {
      const auto b = static_cast<unsigned char>(c);
      if ((b < 0x20 && c != '\t') || b == 0x7F) return base::err(std::string("malformed header"));
    }
    r.headers.emplace_back(std::string(name), std::string(value));
  }
  return r;
}

namespace {

std::string_view reason(uint16_t status) {
  switch (status) {
    case 200:
      return "OK";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 431:
      return "Request Header Fields Too Large";
    default:
      return "";
  }
}

}  // namespace

std::string serialize(const Response& response) {
  std::string out =
      "HTTP/1.1 " + std::to_string(response.status) + " " + std::string(reason(response.status)) + "\r\n";
  for (const auto& [n, v] : response.headers) out += n + ": " + v + "\r\n";
  out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n\r\n";
  out += response.body;
  return out;
}

base::Result<Listener, base::IoError> Listener::bind(const base::Executor& ex, uint16_t port,
                                                     bool also_ipv6) {
  auto open = [&](const tcp::endpoint& ep,
                  bool v6_only) -> base::Result<std::shared_ptr<tcp::acceptor>, base::IoError> {
    auto acc = std::make_shared<tcp::acceptor>(ex);
    boost::system::error_code ec;
    acc->open(ep.protocol(), ec);
    if (!ec && v6_only) acc->set_option(asio::ip::v6_only(true), ec);
    if (!ec) acc->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acc->bind(ep, ec);
    if (!ec) acc->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return base::err(base::IoError(std::error_code(ec.value(), std::system_category())));
    return acc;
  };
  auto v4 = open(tcp::endpoint(asio::ip::address_v4::loopback(), port), false);
  if (!v4) return base::err(std::move(v4.error()));
  Listener l;
  boost::system::error_code ec;
  l.port_ = (*v4)->local_endpoint(ec).port();
  if (ec) return base::err(base::IoError(std::error_code(ec.value(), std::system_category())));
  l.acceptors_.push_back(std::move(*v4));
  if (also_ipv6) {
    if (auto v6 = open(tcp::endpoint(asio::ip::address_v6::loopback(), l.port_), true)) {
      l.acceptors_.push_back(std::move(*v6));
    }
  }
  return l;
}

std::string Listener::host() const { return "127.0.0.1:" + std::to_string(port_); }

struct Server::State {
  base::Executor io;
  base::Executor strand;
  std::vector<std::shared_ptr<tcp::acceptor>> acceptors;
  Handler handler;
  std::size_t max_connections = 0;
  std::size_t count = 0;
  Limits limits;
  bool stopped = false;

  // On the strand.
  void close_all() {
    stopped = true;
    for (auto& a : acceptors) {
      boost::system::error_code ec;
      a->close(ec);
    }
    // The handler may hold the sending end of a channel its waiter watches for closing.
    handler = nullptr;
  }
};

namespace {

using Socket = std::shared_ptr<tcp::socket>;

// The next request head, taken off the front of `buf`; none when the peer closed, failed, or sent
// more than the caps allow.
base::Task<std::optional<std::string>> read_head(Socket sock, std::string& buf, const Limits& limits) {
  std::size_t scanned = 0;
  for (;;) {
    for (auto lf = buf.find('\n', scanned); lf != std::string::npos; lf = buf.find('\n', lf + 1)) {
      const bool blank =
          (lf >= 1 && buf[lf - 1] == '\n') || (lf >= 2 && buf[lf - 1] == '\r' && buf[lf - 2] == '\n');
      if (blank) {
        std::string head = buf.substr(0, lf + 1);
        buf.erase(0, lf + 1);
        co_return head;
      }
    }
    scanned = buf.empty() ? 0 : buf.size() - 1;
    const auto first_line_end = buf.find('\n');
    if ((first_line_end == std::string::npos ? buf.size() : first_line_end) > limits.max_request_line + 1) {
      co_return std::nullopt;
    }
    if (buf.size() > limits.max_head) co_return std::nullopt;
    char chunk[4096];
    boost::system::error_code ec;
    const std::size_t n =
        co_await sock->async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
    if (ec || n == 0) co_return std::nullopt;
    buf.append(chunk, n);
  }
}

bool asks_to_close(const Request& r) {
  const auto c = r.header("connection");
  if (r.version == "HTTP/1.0") return !(c && base::ascii::iequals(*c, "keep-alive"));
  return c && base::ascii::iequals(*c, "close");
}

base::Task<void> serve_connection(Socket sock, Handler handler, Limits limits) {
  std::string buf;
  try {
    for (;;) {
      auto head = co_await base::timeout(limits.header_timeout, read_head(sock, buf, limits));
      if (!head || !*head) break;
      auto req = parse_head(**head, limits);
      if (!req) {
        const auto text = serialize(Response{400, {{"Connection", "close"}}, ""});
        boost::system::error_code ec;
        co_await asio::async_write(*sock, asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
        break;
      }
      // Bodies are never needed here; a request that declares one ends the connection after it.
      bool close = asks_to_close(*req) || req->header("content-length").value_or("0") != "0" ||
                   req->header("transfer-encoding").has_value();
      auto answered = handler(std::move(*req));
      auto response = co_await std::move(answered);
      if (!response) break;
      for (const auto& [n, v] : response->headers) {
        if (base::ascii::iequals(n, "connection") && base::ascii::iequals(v, "close")) close = true;
      }
      const auto text = serialize(*response);
      boost::system::error_code ec;
      co_await asio::async_write(*sock, asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
      if (ec || close) break;
    }
  } catch (const boost::system::system_error&) {
    // The connection's outcome is nobody's concern but its own.
  }
  boost::system::error_code ec;
  sock->shutdown(tcp::socket::shutdown_both, ec);
  sock->close(ec);
}

base::Task<void> accept_loop(std::shared_ptr<Server::State> st, std::shared_ptr<tcp::acceptor> acc) {
  while (!st->stopped && st->count < st->max_connections) {
    boost::system::error_code ec;
    tcp::socket sock = co_await acc->async_accept(st->io, asio::redirect_error(asio::use_awaitable, ec));
    if (st->stopped) break;
    if (ec) {
      BASE_DEBUG(st->limits.log_target, "Accept failed: " + ec.message());
      break;
    }
    ++st->count;
    BASE_DEBUG(st->limits.log_target, "OAuth callback connection " + std::to_string(st->count) + "/" +
                                          std::to_string(st->max_connections));
    base::spawn(st->io,
                serve_connection(std::make_shared<tcp::socket>(std::move(sock)), st->handler, st->limits));
  }
  st->close_all();
}

}  // namespace

Server::Server(Listener listener, Handler handler, std::size_t max_connections, Limits limits)
    : state_(std::make_shared<State>()) {
  auto& st = *state_;
  st.io = listener.acceptors_.empty() ? base::Executor() : listener.acceptors_.front()->get_executor();
  st.acceptors = std::move(listener.acceptors_);
  st.handler = std::move(handler);
  st.max_connections = max_connections;
  st.limits = limits;
  if (st.acceptors.empty()) {
    st.stopped = true;
    return;
  }
  st.strand = base::async_detail::fresh_strand(st.io);
  if (max_connections == 0) {
    asio::dispatch(st.strand, [s = state_] { s->close_all(); });
    return;
  }
  for (const auto& acc : st.acceptors) {
    asio::co_spawn(st.strand, accept_loop(state_, acc), asio::detached);
  }
}

Server::~Server() { stop(); }

void Server::stop() {
  if (!state_ || !state_->strand) return;
  asio::dispatch(state_->strand, [s = state_] { s->close_all(); });
}

}  // namespace yeb_auth::loopback
