/*
 * Holds a status code, headers and a body by value, so one object owns the whole reply. Headers
 * and body are handed out by reference and can be edited in place, while the status has no setter
 * and changes only when a whole Response is assigned over this one.
 */
#pragma once
// The client runtime's HTTP response: status, headers, body.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "base/debug.h"
#include "klt_tamber_runtime_api/http/headers.h"
#include "klt_tamber_runtime_api/http/request.h"

namespace klt_tamber_runtime_api::http {

class Response {
 public:
  // The headers start default-constructed; a caller fills them afterwards through headers().
  explicit Response(uint16_t status = 200, SdkBody body = {}) : status_(status), body_(std::move(body)) {}

  uint16_t status() const { return status_; }
  Headers& headers() { return headers_; }
  const Headers& headers() const { return headers_; }
  SdkBody& body() { return body_; }
  const SdkBody& body() const { return body_; }
  std::optional<std::string_view> request_id() const { return headers_.request_id(); }

  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("Response")
        .field("status", status_)
        .field("headers", headers_)
        .field("body", body_)
        .finish();
  }

 private:
  uint16_t status_;
  Headers headers_;
  SdkBody body_;
};

}  // namespace klt_tamber_runtime_api::http
