// The Asio stream over a real TCP connection to gnutls-serv: handshake, echo, shutdown, and the TLS
// error behind a failed handshake.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "asio_stream.h"
#include "tls_testing/net.h"
#include "tls_testing/pki.h"

namespace tls {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

TEST(Stream, HandshakeEchoAndShutdownOverTcp) {
  // The root signs a leaf that is valid for localhost only, and the client trusts just that root.
  test::Pki pki;
  pki.key("root", "rsa2048");
  pki.cert("root", test::Pki::kCa);
  pki.key("leaf", "ed25519");
  pki.cert("leaf", test::Pki::server("localhost"), "root");
  torvo_test_harness::Sandbox sb;
  const int port = test::free_port();
  auto server = torvo_test_harness::Child::start(
      TLS_TEST_GNUTLS_SERV,
      {"--port", std::to_string(port), "--x509certfile", pki.pem("leaf").string(), "--x509keyfile",
       pki.key_path("leaf").string(), "--echo", "--alpn=http/1.1"},
      sb.env());
  ASSERT_TRUE(server);
  // The child needs time to open its port; connecting earlier could be refused.
  ASSERT_TRUE(test::wait_listening(port));

  auto roots = std::make_shared<x509::RootStore>();
  roots->add(pki.der("root"));
  asio::io_context io;
  std::string got;
  std::optional<Error> wrong_host_error;
  // The coroutine uses locals of the test by reference, which holds because io.run() below returns
  // only when the work is done.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        ClientConfig cfg;
        cfg.provider = lc_provider();
        cfg.roots = roots;
        cfg.alpn = {"http/1.1"};
        // Both rounds reach the same server and address; only the name the client checks differs.
        for (const char* host : {"localhost", "wrong.test"}) {
          tcp::socket sock(io);
          co_await sock.async_connect({asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)},
                                      asio::use_awaitable);
          Stream<tcp::socket> s(std::move(sock), *Client::connect(cfg, host));
          // as_tuple hands back the error code instead of throwing, so last_error() can still be
          // read from the stream.
          auto [ec] = co_await s.async_handshake(asio::as_tuple(asio::use_awaitable));
          if (ec) {
            // A failure for localhost would land here too, but then got stays empty and the echo
            // check fails.
            wrong_host_error = s.last_error();
            continue;
          }
          const std::string msg = "over asio\n";
          co_await asio::async_write(s, asio::buffer(msg), asio::use_awaitable);
          // async_read waits until the buffer is full, so it is sized to the message.
          std::string buf(msg.size(), '\0');
          co_await asio::async_read(s, asio::buffer(buf), asio::use_awaitable);
          got = buf;
          co_await s.async_shutdown(asio::use_awaitable);
        }
      },
      [](std::exception_ptr e) {
        // Rethrown out of io.run(), so a failed connect, read or write fails the test.
        if (e) std::rethrow_exception(e);
      });
  io.run();
  EXPECT_EQ(got, "over asio\n");
  ASSERT_TRUE(wrong_host_error);
  EXPECT_EQ(wrong_host_error->kind(), ErrorKind::HostMismatch);
}

}  // namespace
}  // namespace tls
