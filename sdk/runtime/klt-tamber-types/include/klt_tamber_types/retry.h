#pragma once
// How a failed attempt is judged for retrying, the retry mode with its text parser, and whether a
// connection that carried a transient error may be reused.

#include <string>
#include <string_view>

#include "base/debug.h"
#include "base/result.h"

namespace klt_tamber_types::retry {

enum class ErrorKind { TransientError, ThrottlingError, ServerError, ClientError };

inline std::string_view error_kind_name(ErrorKind k) {
  switch (k) {
    case ErrorKind::TransientError:
      return "TransientError";
    case ErrorKind::ThrottlingError:
      return "ThrottlingError";
    case ErrorKind::ServerError:
      return "ServerError";
    case ErrorKind::ClientError:
      return "ClientError";
  }
  return "ClientError";
}

inline void debug_fmt(base::Formatter& f, ErrorKind k) { f.write(error_kind_name(k)); }
inline void display_fmt(base::Formatter& f, ErrorKind k) {
  switch (k) {
    case ErrorKind::TransientError:
      f.write("transient error");
      break;
    case ErrorKind::ThrottlingError:
      f.write("throttling error");
      break;
    case ErrorKind::ServerError:
      f.write("server error");
      break;
    case ErrorKind::ClientError:
      f.write("client error");
      break;
  }
}

enum class RetryMode { Standard, Adaptive };
inline void debug_fmt(base::Formatter& f, RetryMode m) {
  f.write(m == RetryMode::Standard ? "Standard" : "Adaptive");
}

struct RetryModeParseError {
  std::string message;  // the text that failed, trimmed
  // "error parsing string 'x' as RetryMode, valid options are: [\n    Standard,\n    Adaptive,\n]"
  std::string display() const;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("RetryModeParseError").field("message", message).finish();
  }
  friend bool operator==(const RetryModeParseError&, const RetryModeParseError&) = default;
};

// Surrounding Unicode white space is ignored, and ASCII case.
[[nodiscard]] base::Result<RetryMode, RetryModeParseError> parse_retry_mode(std::string_view text);

// ReconnectOnTransientError: after an attempt rated a transient error, the connection that carried
// it is not reused. ReuseAllConnections: connections are never marked on that account.
enum class ReconnectMode { ReconnectOnTransientError, ReuseAllConnections };
inline void debug_fmt(base::Formatter& f, ReconnectMode m) {
  f.write(m == ReconnectMode::ReconnectOnTransientError ? "ReconnectOnTransientError"
                                                        : "ReuseAllConnections");
}

}  // namespace klt_tamber_types::retry
