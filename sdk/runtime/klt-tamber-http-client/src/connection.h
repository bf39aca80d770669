#pragma once
// What the pool and both kinds of connection share: the poison mark, the idle clock, I/O errors and
// the HTTP/1.1 connection record the pool parks.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "klt_tamber_http_client/engine.h"
#include "klt_tamber_http_client/error.h"

namespace klt_tamber_http_client::engine {

inline constexpr size_t READ_CHUNK = 64 * 1024;

inline BoxError io_err(const ByteStream& io, std::error_code ec) {
  return ProtocolError(ProtocolError::Kind::Io, IoError(ec, {}, io.failure_cause()));
}

inline base::SystemTime now_of(const EngineOptions& o) {
  return o.time_source ? (*o.time_source)->now() : base::SystemTime::now();
}

inline bool expired(const EngineOptions& o, base::SystemTime since, base::SystemTime now) {
  auto age = now.duration_since(since);
  return age && *age >= o.pool_idle_timeout;
}

// Poison marks shared by the pool entry and every capture of the connection.
struct ConnFlags {
  std::atomic<bool> poisoned{false};
};

struct H1Conn {
  BoxStream io;
  std::string key;
  ConnInfo info;
  std::shared_ptr<ConnFlags> flags = std::make_shared<ConnFlags>();
  std::string leftover;  // bytes read past the end of the last response
};

}  // namespace klt_tamber_http_client::engine
