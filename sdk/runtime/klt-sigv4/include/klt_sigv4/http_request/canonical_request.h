/*
 * Models the steps between a request and its signature. CanonicalRequest::from combines a
 * SignableRequest with the signing parameters, and to_string gives the text to hash. That hash
 * goes into StringToSign together with the time and a SigningScope. Several members are string
 * views, so the request, the parameters and the hash text must outlive the objects that refer to
 * them.
 */
#pragma once
// The canonical request that a signature covers, its scope and the string to sign.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/debug.h"
#include "base/result.h"
#include "base/time.h"
#include "klt_sigv4/http_request/error.h"
#include "klt_sigv4/http_request/sign.h"
#include "klt_sigv4/sign/v4.h"

namespace klt_sigv4::http_request::canonical_request {

// Both fields describe the same list and must stay in step: host and x-blv-date give
// "host;x-blv-date".
struct SignedHeaders {
  std::vector<std::string> headers;  // sorted by bytes
  std::string formatted;             // joined with ";"
  void debug_fmt(base::Formatter& f) const;
};

// The values used when the signature travels in headers. The token is borrowed and is empty when
// there is none.
struct HeaderValues {
  std::string content_sha256;
  std::string date_time;
  std::optional<std::string_view> security_token;
  SignedHeaders signed_headers;
  void debug_fmt(base::Formatter& f) const;
};

// The counterpart for signatures in the query, where algorithm, credential and lifetime become
// parameters too; expires is text, such as "3600".
struct QueryParamValues {
  std::string_view algorithm;
  std::string content_sha256;
  std::string credential;
  std::string date_time;
  std::string expires;
  std::optional<std::string_view> security_token;
  SignedHeaders signed_headers;
  void debug_fmt(base::Formatter& f) const;
};

using SignatureValues = std::variant<HeaderValues, QueryParamValues>;

// One entry per name with its values gathered, so a repeated header is listed once.
struct CanonicalHeader {
  std::string name;
  std::vector<std::string> values;
  bool sensitive = false;
};

class CanonicalRequest {
 public:
  [[nodiscard]] static base::Result<CanonicalRequest, CanonicalRequestError> from(
      const sign::SignableRequest& req, const v4::SigningParams& params);

  std::string_view method() const { return method_; }
  const std::string& path() const { return path_; }
  const std::optional<std::string>& params() const { return params_; }
  const std::vector<CanonicalHeader>& headers() const { return headers_; }
  const SignatureValues& values() const { return values_; }
  // Both alternatives of SignatureValues carry these three fields, so callers need not ask which
  // one is held.
  const SignedHeaders& signed_headers() const;
  const std::string& content_sha256() const;
  const std::string& date_time() const;

  // The text that is hashed.
  std::string to_string() const;
  void display_fmt(base::Formatter& f) const { f.write(to_string()); }
  // The same text with the session token's value redacted, for trace output.
  std::string to_redacted_string() const;

 private:
  std::string text(bool redact) const;
  // A view, so the method text given to the SignableRequest must live as long as this object.
  std::string_view method_;
  std::string path_;
  std::optional<std::string> params_;
  std::vector<CanonicalHeader> headers_;
  SignatureValues values_;
  std::string token_param_;  // the token parameter's name in the query, when one was added
};

// Ties a signature to a date, region and service; the tests see it end in
// "/region-a/svc-a/klt4_request".
struct SigningScope {
  base::SystemTime time;
  std::string_view region;
  std::string_view service;
  std::string to_string() const;
  std::string v4a_display() const;
  void display_fmt(base::Formatter& f) const { f.write(to_string()); }
};

struct StringToSign {
  std::string_view algorithm;
  SigningScope scope;
  base::SystemTime time;
  // Borrowed: keep the hash in a named string while this object is in use, since a temporary would
  // leave the view dangling.
  std::string_view hashed_creq;
  std::string to_string() const;
  void display_fmt(base::Formatter& f) const { f.write(to_string()); }
};

}  // namespace klt_sigv4::http_request::canonical_request
