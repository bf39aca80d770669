#include "fake_shim/shim_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "yeb_proto/frame.h"

namespace fake_shim {

std::optional<FrameClient> FrameClient::connect(const std::string& path, std::string* error) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    if (error) *error = "path too long";
    ::close(fd);
    return std::nullopt;
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (error) *error = std::strerror(errno);
    ::close(fd);
    return std::nullopt;
  }
  return FrameClient(fd);
}

FrameClient::~FrameClient() { close(); }

void FrameClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool FrameClient::send(const google::protobuf::MessageLite& msg) {
  auto frame = yeb_proto::encode_yeb_protobuf(msg);
  return frame && send_raw(frame->span());
}

bool FrameClient::send_raw(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

bool FrameClient::fill(int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return false;
  std::uint8_t chunk[4096];
  ssize_t n = ::read(fd_, chunk, sizeof chunk);
  if (n <= 0) return false;
  buf_.insert(buf_.end(), chunk, chunk + n);
  return true;
}

std::optional<std::vector<std::uint8_t>> FrameClient::recv_payload(int timeout_ms) {
  for (;;) {
    yeb_proto::Cursor cursor{buf_, 0};
    auto parsed = yeb_proto::YebMessage::parse(cursor);
    if (parsed) {
      auto payload = parsed->second.payload().span();
      std::vector<std::uint8_t> out(payload.begin(), payload.end());
      buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(parsed->first));
      return out;
    }
    if (!parsed.error().get<yeb_proto::YebMessageParseError::Incomplete>()) return std::nullopt;
    if (!fill(timeout_ms)) return std::nullopt;
  }
}

bool FrameClient::wait_closed(int timeout_ms) {
  // What the peer still sends before it closes (a ping that was on its way, say) is drained and
  // dropped: the question is whether the stream ends, not whether it was quiet.
  buf_.clear();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    std::uint8_t chunk[4096];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n == 0) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == ECONNRESET;  // closed with our bytes unread: a close all the same
  }
}

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  char two[3];
  for (auto b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

}  // namespace fake_shim
