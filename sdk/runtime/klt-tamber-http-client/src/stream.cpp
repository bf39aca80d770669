#include "klt_tamber_http_client/stream.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>

#include "base/async/mpsc.h"
#include "base/async/timer.h"
#include "klt_tamber_http_client/error.h"

namespace klt_tamber_http_client {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
// Errors come back as values, except cancellation, which unwinds the task as everywhere else.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// A read at least this large is part of a large answer.
constexpr size_t QUICKACK_FROM = 4096;

TcpStream::TcpStream(tcp::socket socket) : socket_(std::move(socket)) {
  boost::system::error_code ec;
  auto r = socket_.remote_endpoint(ec);
  if (!ec) info_.remote_addr = r;
  auto l = socket_.local_endpoint(ec);
  if (!ec) info_.local_addr = l;
}

base::Task<base::Result<size_t, std::error_code>> TcpStream::read_some(std::span<char> into) {
  auto [ec, n] = co_await socket_.async_read_some(asio::buffer(into.data(), into.size()), use_tuple);
  if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
  if (ec == asio::error::eof) co_return size_t{0};
  if (ec) co_return base::err(std::error_code(ec));
#ifdef TCP_QUICKACK
  // While a large answer arrives, it is acknowledged at once. On a request-and-response
  // connection the kernel would rather hold the acknowledgement for the next request to carry, and
  // a server that leaves Nagle's algorithm on then holds the last small piece of its answer until
  // the delayed acknowledgement fires, tens of milliseconds later. The kernel drops the mode on its
  // own, so it is asked for again after each such read; a small answer's acknowledgement still
  // rides on the next request.
  if (n >= QUICKACK_FROM) {
    int one = 1;
    (void)::setsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
  }
#endif
  co_return n;
}

base::Task<base::Result<void, std::error_code>> TcpStream::write_all(std::span<const char> bytes) {
  auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()), use_tuple);
  (void)n;
  if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
  if (ec) co_return base::err(std::error_code(ec));
  co_return base::Result<void, std::error_code>();
}

bool TcpStream::ended_while_idle() const {
  char c;
  // Nothing is due on an idle HTTP/1.1 connection: an end, an error or unasked-for bytes all mean
  // it is closing.
  const ssize_t n = ::recv(const_cast<tcp::socket&>(socket_).native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void TcpStream::close() {
  // Any thread may end the stream while a read or write is being started on another: shutting the
  // socket down is a plain system call that wakes pending operations with an end or an error,
  // where closing it would race with their start. The descriptor goes with the stream.
  boost::system::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_both, ec);
}

namespace {

using SocketResult = base::Result<tcp::socket, std::error_code>;

base::Task<SocketResult> try_in_turn(base::Executor ex, std::vector<tcp::endpoint> eps) {
  std::error_code last = boost::system::error_code(asio::error::host_not_found);
  for (const auto& ep : eps) {
    tcp::socket s(ex);
    auto [ec] = co_await s.async_connect(ep, use_tuple);
    if (!ec) co_return SocketResult(std::in_place, std::move(s));
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
    last = ec;
  }
  co_return base::err(last);
}

// Shared by the two branches of the race between the address families.
struct Attempts {
  Attempts() {
    auto [tx, rx] = base::mpsc::unbounded_channel<int>();
    lead_failed_tx.emplace(std::move(tx));
    lead_failed_rx = std::make_unique<base::mpsc::Receiver<int>>(std::move(rx));
  }
  std::atomic<int> failed{0};
  // Told when every address of the leading family has failed, so the other family need not
  // wait out its delay.
  std::optional<base::mpsc::UnboundedSender<int>> lead_failed_tx;
  std::unique_ptr<base::mpsc::Receiver<int>> lead_failed_rx;
};

// A branch of the two-family race: a failure waits for the other branch unless it is the last one.
base::Task<SocketResult> branch(base::Executor ex, std::vector<tcp::endpoint> eps,
                                std::optional<base::Duration> delay, std::shared_ptr<Attempts> st) {
  if (delay) {
    auto pause = base::sleep(*delay);
    auto lead = st->lead_failed_rx->recv();
    co_await base::race(std::move(pause), std::move(lead));
  }
  auto r = co_await try_in_turn(ex, std::move(eps));
  if (r) co_return r;
  if (!delay) (void)st->lead_failed_tx->send(1);
  if (st->failed.fetch_add(1) + 1 == 2) co_return r;
  co_await base::sleep(base::Duration::from_secs(uint64_t{1} << 40));
  co_return r;
}

}  // namespace

base::Task<base::Result<BoxStream, BoxError>> TcpConnector::connect(std::string host, uint16_t port) const {
  // getaddrinfo blocks, so it runs on the blocking pool.
  auto job = [host, port]() -> base::Result<std::vector<tcp::endpoint>, std::error_code> {
    asio::io_context ctx;
    tcp::resolver resolver(ctx);
    boost::system::error_code ec;
    auto results = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, ec);
    if (ec) return base::err(std::error_code(ec));
    std::vector<tcp::endpoint> out;
    for (const auto& r : results) out.push_back(r.endpoint());
    return out;
  };
  auto resolved = co_await base::blocking(std::move(job));
  if (!resolved) co_return base::err(BoxError(IoError(resolved.error(), "dns error")));
  auto task = connect_addrs(std::move(*resolved));
  co_return co_await std::move(task);
}

base::Task<base::Result<BoxStream, BoxError>> TcpConnector::connect_addrs(std::vector<SocketAddr> all) const {
  auto ex = co_await asio::this_coro::executor;
  if (all.empty())
    co_return base::err(
        BoxError(IoError(boost::system::error_code(asio::error::host_not_found), "dns error")));
  // The first address's family leads; the other family starts after the delay.
  bool first_v6 = all.front().address().is_v6();
  std::vector<tcp::endpoint> primary, fallback;
  for (const auto& ep : all) (ep.address().is_v6() == first_v6 ? primary : fallback).push_back(ep);

  SocketResult sock = base::err(std::error_code(boost::system::error_code(asio::error::host_not_found)));
  if (fallback.empty()) {
    sock = co_await try_in_turn(ex, std::move(primary));
  } else {
    auto st = std::make_shared<Attempts>();
    auto lead = branch(ex, std::move(primary), std::nullopt, st);
    auto other = branch(ex, std::move(fallback), options_.happy_eyeballs_delay, st);
    auto raced = co_await base::race(std::move(lead), std::move(other));
    if (raced.first && *raced.first) {
      sock = std::move(*raced.first);
    } else if (raced.second && *raced.second) {
      sock = std::move(*raced.second);
    } else if (raced.first) {
      sock = std::move(*raced.first);
    } else if (raced.second) {
      sock = std::move(*raced.second);
    }
  }
  if (!sock) co_return base::err(BoxError(IoError(sock.error(), "tcp connect error")));
  boost::system::error_code ec;
  sock->set_option(tcp::no_delay(options_.nodelay), ec);
  co_return BoxStream(std::make_unique<TcpStream>(std::move(*sock)));
}

base::Task<base::Result<BoxStream, BoxError>> NoTlsConnector::handshake(BoxStream stream, std::string,
                                                                        std::vector<std::string>) const {
  stream->close();
  co_return base::err(BoxError(ConnectError("no TLS client is configured")));
}

}  // namespace klt_tamber_http_client
