/*
 * Defines two error types that form a chain: a CanonicalRequestError holds the low-level cause,
 * and a SigningError can hold the CanonicalRequestError. Following source() therefore leads from
 * the failed signing down to the bad header or URI. The constructors are private, so the named
 * factories decide which kinds come with a cause.
 */
#pragma once
// The errors of signing and of building the canonical request.

#include <string>

#include "base/debug.h"
#include "base/error.h"

namespace klt_sigv4::http_request::error {

class CanonicalRequestError final : public base::Error {
 public:
  enum class Kind { InvalidHeaderName, InvalidHeaderValue, InvalidUri, UnsupportedIdentityType };

  static CanonicalRequestError invalid_header_name(base::BoxError source) {
    return CanonicalRequestError(Kind::InvalidHeaderName, std::move(source));
  }
  static CanonicalRequestError invalid_header_value(base::BoxError source) {
    return CanonicalRequestError(Kind::InvalidHeaderValue, std::move(source));
  }
  static CanonicalRequestError invalid_uri(base::BoxError source) {
    return CanonicalRequestError(Kind::InvalidUri, std::move(source));
  }
  // The one kind built without a cause, since the identity itself is the problem.
  static CanonicalRequestError unsupported_identity_type() {
    return CanonicalRequestError(Kind::UnsupportedIdentityType, {});
  }

  Kind kind() const { return kind_; }
  std::string display() const override;
  // `CanonicalRequestError { kind: InvalidHeaderValue { source: .. } }`
  void debug_fmt(base::Formatter& f) const override;
  // The pointer refers to the cause held by this error, so do not keep it longer than the error.
  const base::Error* source() const override { return source_.get(); }

 private:
  CanonicalRequestError(Kind k, base::BoxError s) : kind_(k), source_(std::move(s)) {}
  Kind kind_;
  base::BoxError source_;
};

class SigningError final : public base::Error {
 public:
  enum class Kind { FailedToCreateCanonicalRequest, UnsupportedIdentityType };

  // Takes over the canonical error and boxes it, so its kind and its own cause stay reachable
  // through source().
  static SigningError failed_to_create_canonical_request(CanonicalRequestError source) {
    return SigningError(Kind::FailedToCreateCanonicalRequest, base::BoxError(std::move(source)));
  }
  // Reported directly, with no CanonicalRequestError beneath it, so code that walks the chain must
  // allow for an empty source.
  static SigningError unsupported_identity_type() { return SigningError(Kind::UnsupportedIdentityType, {}); }

  Kind kind() const { return kind_; }
  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;
  const base::Error* source() const override { return source_.get(); }

 private:
  SigningError(Kind k, base::BoxError s) : kind_(k), source_(std::move(s)) {}
  Kind kind_;
  base::BoxError source_;
};

}  // namespace klt_sigv4::http_request::error

namespace klt_sigv4::http_request {
using error::CanonicalRequestError;
using error::SigningError;
}  // namespace klt_sigv4::http_request
