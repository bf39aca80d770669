#pragma once
// Loopback plumbing for the interoperability tests: a free port, waiting until a server listens
// on it, and a blocking driver that runs a Client over a TCP socket with a deadline.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tls/client.h"

namespace tls::test {

using Clock = std::chrono::steady_clock;

inline int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

inline int connect_loopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Waits until something accepts connections on the port (each probe is a real connect).
inline bool wait_listening(int port, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    const int fd = connect_loopback(port);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    // Nothing to wait on until the server binds; a short pause keeps the probe from spinning.
    poll(nullptr, 0, 5);
  }
  return false;
}

// A client connected over TCP, stepped until `done` holds, an error, or the deadline.
class Conn {
 public:
  Conn(std::unique_ptr<Client> c, int fd) : client(std::move(c)), fd_(fd) {}
  ~Conn() {
    if (fd_ >= 0) close(fd_);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Flushes output, then reads and feeds until `done()`; returns the client's error, if any.
  template <class Done>
  std::optional<Error> run(Done&& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = Clock::now() + limit;
    for (;;) {
      if (!flush()) return Error(ErrorKind::Eof, "write failed");
      if (failure) return failure;
      if (done()) return std::nullopt;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) return Error(ErrorKind::InternalError, "test deadline");
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      uint8_t buf[16384];
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) {
        auto r = client->feed_eof();
        flush();
        return r ? std::nullopt : std::optional<Error>(r.error());
      }
      auto r = client->feed(ByteView(buf, static_cast<size_t>(n)));
      if (!r) failure = r.error();
    }
  }
  bool flush() {
    const Bytes out = client->take_output();
    size_t at = 0;
    while (at < out.size()) {
      const ssize_t n = ::send(fd_, out.data() + at, out.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<size_t>(n);
    }
    return true;
  }
  // Writes `text` and reads until the same bytes came back.
  std::optional<Error> echo(const std::string& text) {
    auto w = client->write(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    if (!w) return w.error();
    received.clear();
    return run([&] {
      const Bytes p = client->take_plaintext();
      received.insert(received.end(), p.begin(), p.end());
      return received.size() >= text.size();
    });
  }

  std::unique_ptr<Client> client;
  std::optional<Error> failure;
  std::string received;

 private:
  int fd_;
};

inline base::Result<std::unique_ptr<Conn>, Error> handshake(ClientConfig cfg, const std::string& host,
                                                            int port) {
  auto c = Client::connect(std::move(cfg), host);
  if (!c) return base::err(c.error());
  const int fd = connect_loopback(port);
  if (fd < 0) return base::err(Error(ErrorKind::Eof, "connect failed"));
  auto conn = std::make_unique<Conn>(std::move(*c), fd);
  if (auto e = conn->run([&] { return conn->client->handshake_complete(); })) return base::err(*e);
  return conn;
}

}  // namespace tls::test
