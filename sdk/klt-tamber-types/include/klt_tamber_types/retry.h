/*
 * Sorts errors into four kinds and gives each kind two texts: the enumerator's own name for debug
 * output, and lower-case words for display.
 */
#pragma once
// How a failed attempt is judged for retrying.

#include <string_view>

#include "base/debug.h"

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
  // Reached only if k holds a value outside the four enumerators, which a cast can produce.
  // Leaving out a default case lets compilers warn when a new enumerator is not handled.
  return "ClientError";
}

inline void debug_fmt(base::Formatter& f, ErrorKind k) { f.write(error_kind_name(k)); }
// Unlike error_kind_name, this has no fallback: a value outside the enumerators writes nothing.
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

}  // namespace klt_tamber_types::retry
