#pragma once
// A blocking client of a framed Unix socket, as a terminal shim or command-line tool speaks it.

#include <google/protobuf/message.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace fake_shim {

class FrameClient {
 public:
  // Connects to the socket at `path`; on failure `error` holds the reason.
  static std::optional<FrameClient> connect(const std::string& path, std::string* error = nullptr);
  explicit FrameClient(int fd) : fd_(fd) {}
  FrameClient(FrameClient&& o) noexcept : fd_(o.fd_), buf_(std::move(o.buf_)) { o.fd_ = -1; }
  FrameClient& operator=(FrameClient&&) = delete;
  ~FrameClient();

  bool send(const google::protobuf::MessageLite& msg);
  bool send_raw(std::span<const std::uint8_t> bytes);
  // The next frame's payload; nothing on end of stream, a bad frame or after `timeout_ms`.
  std::optional<std::vector<std::uint8_t>> recv_payload(int timeout_ms = 3000);
  template <class M>
  std::optional<M> recv(int timeout_ms = 3000) {
    auto p = recv_payload(timeout_ms);
    if (!p) return std::nullopt;
    M m;
    if (!m.ParseFromArray(p->data(), static_cast<int>(p->size()))) return std::nullopt;
    return m;
  }
  // Waits for the peer to close, reading and dropping what it still sends on the way (and any
  // buffered frames); false when time ran out first.
  bool wait_closed(int timeout_ms = 3000);
  int fd() const { return fd_; }
  void close();

 private:
  // Reads more bytes into the buffer; false on end of stream, error or time-out.
  bool fill(int timeout_ms);
  int fd_;
  std::vector<std::uint8_t> buf_;
};

std::string hex(std::span<const std::uint8_t> bytes);

}  // namespace fake_shim
