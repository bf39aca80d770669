// A download body read from a real socket on 127.0.0.1 whose far end sends a little and then
// stalls, or trickles; the checks run under a manual clock.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <future>
#include <string>

#include "base/cancellation.h"
#include "body_reading.h"
#include "harness.h"
#include "klt_tamber_runtime/client/http/body/minimum_throughput.h"
#include "stall_rig.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace klt_tamber_runtime::client::http::body::minimum_throughput;
using harness::SdkBody;
using klt_tamber_runtime::client::stalled_stream_protection::StalledStreamProtectionConfig;

// The body of a response as the network delivers it: whatever the socket has, until the peer
// closes.
class SocketBody final : public klt_tamber_types::body::BodyStream {
 public:
  explicit SocketBody(tcp::socket socket) : socket_(std::move(socket)) {}
  base::Task<klt_tamber_types::body::Chunk> next() override {
    char buf[4096];
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    base::rethrow_if_cancelled(ec);
    if (ec == asio::error::eof) {
      ended_ = true;
      co_return std::optional<klt_tamber_types::Bytes>();
    }
    if (ec) co_return base::err(fakes::msg("read failed: " + ec.message()));
    co_return std::optional<klt_tamber_types::Bytes>(klt_tamber_types::Bytes(std::string(buf, n)));
  }
  bool is_end_stream() const override { return ended_; }
  klt_tamber_types::body::SizeHint size_hint() const override { return {}; }

 private:
  tcp::socket socket_;
  bool ended_ = false;
};

// A listening socket on 127.0.0.1, the client end on the runtime and the server end for the test.
struct Connection {
  asio::io_context server_io;
  tcp::socket server{server_io};
  std::optional<tcp::socket> client;

  Connection() {
    tcp::acceptor acceptor(server_io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    tcp::socket c(harness::runtime().executor());
    c.connect(acceptor.local_endpoint());
    acceptor.accept(server);
    client.emplace(std::move(c));
  }
  void send(const std::string& bytes) { asio::write(server, asio::buffer(bytes)); }
};

struct Outcome {
  base::Duration ended;
  body_reading::Read read;
};

// Reads the socket's body through the minimum-throughput wrapper while `script` says, at each step
// of the clock, what the far end sends; it closes its end at `close_at`.
Outcome read_socket(const std::function<std::string(base::Duration)>& script, base::Duration close_at) {
  stall_rig::Clock clock;
  Connection conn;
  SdkBody body = SdkBody::from_stream(std::make_unique<MinimumThroughputDownloadBody>(
      clock.time_source, clock.sleep,
      SdkBody::from_stream(std::make_unique<SocketBody>(std::move(*conn.client))),
      MinimumThroughputBodyOptions::from(
          StalledStreamProtectionConfig::enabled(base::Duration::from_secs(2)))));
  std::atomic<size_t> received{0};
  size_t sent = 0;
  auto send = [&](base::Duration now) {
    if (now == close_at) {
      conn.server.close();
      return;
    }
    const std::string bytes = script(now);
    if (bytes.empty() || !conn.server.is_open()) return;
    conn.send(bytes);
    sent += bytes.size();
  };
  auto reading = std::async(std::launch::async,
                            [&] { return harness::run(body_reading::drain(body, nullptr, &received)); });
  send(clock.elapsed());
  auto ended = clock.run_until([&] { return stall_rig::is_ready(reading); }, close_at, send,
                               [&] { return received.load() == sent; });
  if (!stall_rig::is_ready(reading) && conn.server.is_open()) conn.server.close();
  return Outcome{ended, reading.get()};
}

TEST(StalledSocket, APeerThatStopsSendingFailsTheReadAfterTheGracePeriod) {
  // Headers went out before the body; the body's first bytes come at once, then nothing.
  auto out =
      read_socket([](base::Duration now) { return now.is_zero() ? std::string("partial") : std::string(); },
                  base::Duration::from_secs(30));
  EXPECT_EQ(out.read.bytes, "partial");
  EXPECT_EQ(out.read.error,
            "minimum throughput was specified at 1 B/s, but throughput of 0 B/s was observed");
  // The bytes leave the window at 1 s; the grace period of 2 s runs from there.
  EXPECT_GE(out.ended, base::Duration::from_secs(3));
  EXPECT_LE(out.ended, base::Duration::from_millis(3200));
}

TEST(StalledSocket, ATricklingPeerIsReadToItsEnd) {
  auto out = read_socket(
      [](base::Duration now) { return now.subsec_millis() % 300 == 0 ? std::string("tick") : std::string(); },
      base::Duration::from_secs(10));
  EXPECT_EQ(out.read.error, std::nullopt);
  EXPECT_GT(out.read.bytes.size(), 100u);
}

}  // namespace
