#pragma once
// The engine's own errors. Each failure the dispatch classifies has a distinct type or kind here, so
// the classification finds them by walking the source chain.

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "base/debug.h"
#include "base/error.h"
#include "base/time.h"

namespace klt_tamber_http_client {

using base::BoxError;

// An operating-system level I/O failure (reset, refused, broken pipe, unexpected end of stream).
// Its source is what the stream knew beyond the code, such as the TLS failure that ended it.
class IoError final : public base::Error {
 public:
  explicit IoError(std::error_code ec, std::string context = {}, BoxError source = {})
      : ec_(ec), context_(std::move(context)), source_(std::move(source)) {}
  const std::error_code& code() const { return ec_; }
  std::string display() const override;
  const base::Error* source() const override { return source_.get(); }
  void debug_fmt(base::Formatter& f) const override;

 private:
  std::error_code ec_;
  std::string context_;
  BoxError source_;
};

// An HTTP/2 failure: a GOAWAY from the peer, a stream reset, or a connection-level protocol error.
class H2Error final : public base::Error {
 public:
  enum class Kind { GoAway, Reset, Protocol };
  H2Error(Kind kind, uint32_t code, bool remote = true) : kind_(kind), code_(code), remote_(remote) {}
  Kind kind() const { return kind_; }
  uint32_t code() const { return code_; }
  bool is_go_away() const { return kind_ == Kind::GoAway; }
  bool is_reset() const { return kind_ == Kind::Reset; }
  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;

  static constexpr uint32_t NO_ERROR = 0;
  static constexpr uint32_t REFUSED_STREAM = 7;
  static constexpr uint32_t CANCEL = 8;

 private:
  Kind kind_;
  uint32_t code_;
  bool remote_;
};

// An error of the engine's protocol layer (HTTP/1.1 and HTTP/2 exchanges).
class ProtocolError final : public base::Error {
 public:
  enum class Kind {
    Parse,              // the peer sent something that is not HTTP
    User,               // the caller misused the engine (a request it cannot send)
    Canceled,           // the exchange was dropped before it finished
    ChannelClosed,      // the connection went away while the request waited on it
    Io,                 // reading or writing the connection failed
    IncompleteMessage,  // the connection closed before the message was complete
    HeaderTimeout,      // the response head did not arrive in time
    Body,               // the request body could not be read
    TooLarge,           // the response head or body exceeds its cap
    Http2,              // an HTTP/2 error, on the source chain
  };
  ProtocolError(Kind kind, BoxError source = {}, std::string detail = {})
      : kind_(kind), source_(std::move(source)), detail_(std::move(detail)) {}
  Kind kind() const { return kind_; }
  bool is_incomplete_message() const { return kind_ == Kind::IncompleteMessage; }
  std::string display() const override;
  const base::Error* source() const override { return source_.get(); }
  void debug_fmt(base::Formatter& f) const override;

 private:
  Kind kind_;
  BoxError source_;
  std::string detail_;
};

// An error of the client layer (pool and dispatch): making a connection failed, or handing the
// request to a connection failed.
class ClientError final : public base::Error {
 public:
  enum class Kind { Connect, SendRequest };
  ClientError(Kind kind, BoxError source) : kind_(kind), source_(std::move(source)) {}
  bool is_connect() const { return kind_ == Kind::Connect; }
  std::string display() const override;
  const base::Error* source() const override { return source_.get(); }
  void debug_fmt(base::Formatter& f) const override;

 private:
  Kind kind_;
  BoxError source_;
};

// A failure to open a connection that has no deeper cause ("missing scheme", "invalid dns name",
// tunnel failures).
class ConnectError final : public base::Error {
 public:
  explicit ConnectError(std::string message, BoxError source = {})
      : message_(std::move(message)), source_(std::move(source)) {}
  std::string display() const override { return message_; }
  const base::Error* source() const override { return source_.get(); }
  void debug_fmt(base::Formatter& f) const override;

 private:
  std::string message_;
  BoxError source_;
};

// A connect or read limit ran out. Its source is always a TimedOutError.
class HttpTimeoutError final : public base::Error {
 public:
  HttpTimeoutError(std::string_view kind, base::Duration duration);
  std::string_view kind() const { return kind_; }
  base::Duration duration() const { return duration_; }
  std::string display() const override;
  const base::Error* source() const override { return source_.get(); }
  void debug_fmt(base::Formatter& f) const override;

 private:
  std::string_view kind_;
  base::Duration duration_;
  BoxError source_;
};

inline constexpr std::string_view HTTP_CONNECT = "HTTP connect";
inline constexpr std::string_view HTTP_READ = "HTTP read";

// The first error of type E on the chain starting at `e`, or null.
template <class E>
const E* find_on_chain(const base::Error* e) {
  for (; e != nullptr; e = e->source()) {
    if (const auto* hit = dynamic_cast<const E*>(e)) return hit;
  }
  return nullptr;
}

}  // namespace klt_tamber_http_client
