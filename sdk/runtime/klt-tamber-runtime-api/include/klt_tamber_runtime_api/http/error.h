#pragma once
// The error of every HTTP message conversion and check of the client runtime.

#include <optional>
#include <string>
#include <variant>

#include "base/debug.h"
#include "base/error.h"
#include "klt_tamber_types/bytes.h"
#include "klt_tamber_types/utf8.h"

namespace klt_tamber_runtime_api::http::error {

// A header value whose bytes are not UTF-8 text.
struct NonUtf8Header {
  klt_tamber_types::Bytes value;    // a copy of the offending bytes
  std::optional<std::string> name;  // absent when the value was converted on its own
  klt_tamber_types::utf8::Utf8Error error;

  // "header `name=value` contains non-UTF8 octet at index N", invalid bytes shown as U+FFFD.
  std::string display() const;
  void debug_fmt(base::Formatter& f) const;
};

class HttpError final : public base::Error {
 public:
  // InvalidExtensions and InvalidUriParts are kept for the texts logs may match on; with one HTTP
  // type model no conversion here produces InvalidExtensions.
  enum class Kind {
    InvalidExtensions,
    InvalidHeaderName,
    InvalidHeaderValue,
    InvalidStatusCode,
    InvalidUri,
    InvalidUriParts,
    MissingAuthority,
    MissingScheme,
    NonUtf8Header,
  };

  explicit HttpError(Kind kind, base::BoxError source = {}) : kind_(kind), source_(std::move(source)) {}
  static HttpError non_utf8_header(NonUtf8Header h) {
    HttpError e(Kind::NonUtf8Header);
    e.non_utf8_.emplace(std::move(h));
    return e;
  }

  Kind kind() const { return kind_; }
  const NonUtf8Header* non_utf8_header() const { return non_utf8_ ? &*non_utf8_ : nullptr; }

  std::string display() const override;
  // `HttpError { kind: InvalidUri, source: Some(..) }`
  void debug_fmt(base::Formatter& f) const override;
  const base::Error* source() const override { return source_.get(); }

 private:
  Kind kind_;
  base::BoxError source_;
  std::optional<NonUtf8Header> non_utf8_;
};

}  // namespace klt_tamber_runtime_api::http::error

namespace klt_tamber_runtime_api::http {
using error::HttpError;
}
