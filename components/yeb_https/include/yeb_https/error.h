/*
 * Gives callers of the HTTP helper one error type that wraps client, JSON, file, directory,
 * settings and cookie-file failures, plus cases with no nested error. Each case keeps its original
 * error, from which the text, the debug form and the source are drawn.
 */
#pragma once
// The error of the HTTP helper.

#include <string>
#include <variant>

#include "base/error.h"
#include "base/io_error.h"
#include "base/variant_error.h"
#include "yeb_https/halfpost_error.h"
#include "yeb_util/error.h"

namespace yeb_https::error {

// A failure of the HTTP client: connection, TLS, time-out, redirects.
class HttpError : public base::Error {
 public:
  // The order must match the NAMES table in HttpError::debug_fmt, which is indexed by the
  // enumerator's value.
  enum class Kind { Connect, Tls, TimedOut, TooManyRedirects, Cancelled, Other };
  HttpError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind() const { return kind_; }
  std::string display() const override { return message_; }
  void debug_fmt(base::Formatter& f) const override;

 private:
  Kind kind_;
  std::string message_;
};

struct ErrorCases {
  struct Http {
    HttpError error;
  };
  struct Json {
    yeb_util::JsonError error;
  };
  struct Io {
    base::IoError error;
  };
  struct Dir {
    yeb_util::directories::DirectoryError error;
  };
  // The settings and state store's error.
  struct Settings {
    base::BoxError error;
  };
  struct NoClient {};
  struct NoToken {};
  struct UrlParseError {
    std::string message;
  };
  struct Halfpost {
    halfpost::HalfpostError error;
  };
  using Variant = std::variant<Http, Json, Io, Dir, Settings, NoClient, NoToken, UrlParseError, Halfpost>;
};

class Error : public base::VariantError<ErrorCases> {
 public:
  using VariantError::VariantError;
  // These constructors are implicit, so a function returning error::Error can pass on one of these
  // errors without naming its case.
  Error(HttpError e) : VariantError(Http{std::move(e)}) {}
  Error(base::IoError e) : VariantError(Io{std::move(e)}) {}
  Error(yeb_util::directories::DirectoryError e) : VariantError(Dir{std::move(e)}) {}
  Error(halfpost::HalfpostError e) : VariantError(Halfpost{std::move(e)}) {}

  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;
  const base::Error* source() const override;
};

}  // namespace yeb_https::error
