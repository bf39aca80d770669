#pragma once
// What the loopback servers' tests share: a runtime to run tasks on, a plain blocking client, and
// waiting until a port is free again.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/async/runtime.h"
#include "base/scoped_fd.h"
#include "yeb_auth/loopback_server.h"

namespace yeb_auth::testing {

class Runtime : public ::testing::Test {
 protected:
  template <class T>
  T run(base::Task<T> task) {
    return base::block_on(*rt_, std::move(task));
  }
  std::shared_ptr<base::Runtime> rt_ = base::Runtime::build().value();
};

// A listener on a port the system picks.
inline loopback::Listener any_port(base::Runtime& rt) {
  auto l = base::block_on(rt, []() -> base::Task<base::Result<loopback::Listener, base::IoError>> {
    co_return loopback::Listener::bind(co_await boost::asio::this_coro::executor, 0);
  }());
  EXPECT_TRUE(l);
  return std::move(*l);
}

// A plain blocking client: one request, the whole answer until the server closes.
struct Client {
  base::ScopedFd fd;
  static Client connect_to(uint16_t port) {
    Client c{base::ScopedFd(::socket(AF_INET, SOCK_STREAM, 0))};
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{30, 0};
    ::setsockopt(c.fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    EXPECT_EQ(::connect(c.fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return c;
  }
  void send(std::string_view s) {
    EXPECT_EQ(::send(fd.get(), s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size()));
  }
  // Everything until the peer closes.
  std::string read_all() {
    std::string out;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, size_t(n));
    }
    return out;
  }
};

inline std::string get(uint16_t port, const std::string& target) {
  auto c = Client::connect_to(port);
  c.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  return c.read_all();
}

inline bool can_bind(uint16_t port) {
  base::ScopedFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// The listener closes on the runtime shortly after its wait ends; the test waits for that state.
inline bool port_frees(uint16_t port) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (can_bind(port)) return true;
    std::this_thread::yield();
  }
  return false;
}

}  // namespace yeb_auth::testing
