/*
 * Times round trips over a local stream socket pair: the caller writes a frame and blocks for one
 * byte, which an echo thread sends once it has read the frame's full length.
 */
#include "bench_support/ping_pong.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace bench_support {

std::vector<double> ping_pong(std::span<const std::uint8_t> frame, int rounds) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
  std::thread echo([&] {
    std::vector<std::uint8_t> buf(frame.size());
    for (;;) {
      std::size_t have = 0;
      // A stream read may return part of a frame, so the bytes are gathered; end of stream, which
      // the shutdown causes, ends the thread.
      while (have < buf.size()) {
        const ssize_t n = ::read(sv[1], buf.data() + have, buf.size() - have);
        if (n <= 0) return;
        have += static_cast<std::size_t>(n);
      }
      const std::uint8_t ack = 1;
      if (::write(sv[1], &ack, 1) != 1) return;
    }
  });
  std::vector<double> out;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (::write(sv[0], frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) std::abort();
    std::uint8_t ack;
    if (::read(sv[0], &ack, 1) != 1) std::abort();
    out.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  ::shutdown(sv[0], SHUT_RDWR);
  // Joined before the descriptors close, since the thread still uses sv[1].
  echo.join();
  ::close(sv[0]);
  ::close(sv[1]);
  return out;
}

}  // namespace bench_support
