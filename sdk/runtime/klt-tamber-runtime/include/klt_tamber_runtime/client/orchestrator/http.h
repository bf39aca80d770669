#pragma once
// Reading a response body into memory, and writing the read response to the trace log.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/async/runtime.h"
#include "base/debug.h"
#include "base/error.h"
#include "base/result.h"
#include "klt_tamber_runtime/client/orchestrator/log_scope.h"
#include "klt_tamber_runtime_api/http/request.h"
#include "klt_tamber_runtime_api/http/response.h"
#include "klt_tamber_types/config_bag.h"

namespace klt_tamber_runtime::client::orchestrator::http {

inline constexpr std::string_view TARGET = "klt_tamber_runtime::client::orchestrator::http";

// What a sensitive operation's body is logged as unless LOG_SENSITIVE_BODIES allows it.
inline constexpr std::string_view REDACTED_BODY = "** REDACTED **. To print, set LOG_SENSITIVE_BODIES=true";

// The most bytes of a response body read into memory; a faulty server or proxy must not exhaust
// memory. No response of these services comes near the default.
struct ResponseBodyLimit {
  static constexpr std::string_view TYPE_PATH =
      "klt_tamber_runtime::client::orchestrator::http::ResponseBodyLimit";
  static constexpr uint64_t DEFAULT = 64ULL * 1024 * 1024;
  uint64_t max_bytes = DEFAULT;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("ResponseBodyLimit").field("max_bytes", max_bytes).finish();
  }
};

class ResponseBodyTooLarge final : public base::Error {
 public:
  explicit ResponseBodyTooLarge(uint64_t limit) : limit_(limit) {}
  uint64_t limit() const { return limit_; }
  std::string display() const override {
    return "the response body is larger than the limit of " + std::to_string(limit_) + " bytes";
  }
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("ResponseBodyTooLarge").field("limit", limit_).finish();
  }

 private:
  uint64_t limit_;
};

// Replaces the body with an in-memory body of all its bytes. On an error of the body (passed on
// unchanged) or past `limit` bytes, the response keeps the taken placeholder.
base::Task<base::Result<void, base::BoxError>> read_body(klt_tamber_runtime_api::http::Response& response,
                                                         uint64_t limit = ResponseBodyLimit::DEFAULT);

// True when LOG_SENSITIVE_BODIES is "true" in any ASCII case; read afresh on every call.
bool log_sensitive_bodies();

// The TRACE event "read HTTP response body": the whole response, or the redaction text for an
// operation marked SensitiveOutput.
void log_response_body(const klt_tamber_runtime_api::http::Response& response,
                       const klt_tamber_types::config_bag::ConfigBag& cfg, LogScope scope = {});

// Whole-message renderings for the trace log. Headers always show credentials as `Sensitive`; the
// body shows its bytes unless `redact_body`, which prints the redaction text in its place.
struct LoggedRequest {
  const klt_tamber_runtime_api::http::Request& request;
  bool redact_body = false;
  void debug_fmt(base::Formatter& f) const;
};
struct LoggedResponse {
  const klt_tamber_runtime_api::http::Response& response;
  void debug_fmt(base::Formatter& f) const;
};

}  // namespace klt_tamber_runtime::client::orchestrator::http
