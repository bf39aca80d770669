#pragma once
// The HTTP response a transport hands back: status, headers, a body read later, extensions.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "base/debug.h"
#include "base/result.h"
#include "klt_tamber_runtime_api/http/error.h"
#include "klt_tamber_runtime_api/http/extensions.h"
#include "klt_tamber_runtime_api/http/headers.h"
#include "klt_tamber_runtime_api/http/request.h"

namespace klt_tamber_runtime_api::http {

// A status number from 100 to 999.
class StatusCode {
 public:
  [[nodiscard]] static base::Result<StatusCode, HttpError> try_from(uint16_t code) {
    if (code < 100 || code > 999) return base::err(HttpError(HttpError::Kind::InvalidStatusCode));
    return StatusCode(code);
  }
  uint16_t as_u16() const { return code_; }
  bool is_success() const { return code_ >= 200 && code_ < 300; }
  bool is_client_error() const { return code_ >= 400 && code_ < 500; }
  bool is_server_error() const { return code_ >= 500 && code_ < 600; }

  friend bool operator==(StatusCode a, StatusCode b) { return a.code_ == b.code_; }
  friend bool operator==(StatusCode a, int b) { return a.code_ == b; }
  // `StatusCode(204)`
  void debug_fmt(base::Formatter& f) const { f.debug_tuple("StatusCode").field(code_).finish(); }

 private:
  explicit StatusCode(uint16_t c) : code_(c) {}
  uint16_t code_;
};

class Response {
 public:
  // The status must be in range (checked by assertion); engines go through try_new.
  explicit Response(uint16_t status = 200, SdkBody body = SdkBody::empty());
  Response(StatusCode status, Headers headers, SdkBody body)
      : status_(status), headers_(std::move(headers)), body_(std::move(body)) {}
  // A response from an engine: the headers are checked as Headers::try_from does (NonUtf8Header
  // naming the header); nothing survives a failure.
  [[nodiscard]] static base::Result<Response, HttpError> try_new(uint16_t status,
                                                                 std::vector<HeaderField> headers,
                                                                 SdkBody body);
  Response(Response&&) noexcept = default;
  Response& operator=(Response&&) noexcept = default;

  StatusCode status() const { return status_; }
  Headers& headers() { return headers_; }
  const Headers& headers() const { return headers_; }
  SdkBody& body() { return body_; }
  const SdkBody& body() const { return body_; }
  SdkBody take_body() { return std::exchange(body_, SdkBody::taken_body()); }
  Extensions& extensions() { return extensions_; }
  const Extensions& extensions() const { return extensions_; }
  std::optional<std::string_view> request_id() const { return headers_.request_id(); }

  // `Response { status: StatusCode(200), headers: Headers { .. }, body: SdkBody { .. },
  // extensions: Extensions { .. } }`; body bytes never show, as for requests.
  void debug_fmt(base::Formatter& f) const;

 private:
  StatusCode status_;
  Headers headers_;
  SdkBody body_;
  Extensions extensions_;
};

}  // namespace klt_tamber_runtime_api::http
