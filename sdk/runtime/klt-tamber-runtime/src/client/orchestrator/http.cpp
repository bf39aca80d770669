/*
 * Buffers a streamed response body in memory under a size limit and writes requests and responses
 * to the log with sensitive bodies hidden. read_body swaps the stream for its collected bytes, so
 * the body can still be read afterwards. Redaction of responses follows a marker in the config
 * bag, which an environment variable can override.
 */
#include "klt_tamber_runtime/client/orchestrator/http.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "base/ascii.h"
#include "base/env.h"
#include "base/log.h"
#include "klt_tamber_runtime_api/client/orchestrator.h"
#include "klt_tamber_types/bytes.h"

namespace klt_tamber_runtime::client::orchestrator::http {

using base::log::Level;
using klt_tamber_types::Bytes;
using klt_tamber_types::SdkBody;

base::Task<base::Result<void, base::BoxError>> read_body(klt_tamber_runtime_api::http::Response& response,
                                                         uint64_t limit) {
  SdkBody body = response.take_body();
  std::string buffer;
  // Each step yields an error, a piece of data or an empty optional that marks the end. On an
  // early return the body has already been taken out of the response and is not put back.
  for (;;) {
    auto chunk = co_await body.next();
    if (!chunk) co_return base::err(std::move(chunk).error());
    if (!*chunk) break;
    const Bytes& bytes = **chunk;
    // The buffer never holds more than limit bytes, so the subtraction cannot wrap. With limit 10
    // and 8 bytes held, a chunk of 2 fits and one of 3 fails before it is copied.
    if (bytes.size() > limit - buffer.size())
      co_return base::err(base::BoxError(ResponseBodyTooLarge(limit)));
    buffer.append(bytes.data(), bytes.size());
  }
  response.body() = SdkBody::from(Bytes(std::move(buffer)));
  co_return base::Result<void, base::BoxError>();
}

bool log_sensitive_bodies() {
  const auto value = base::env::Env::real().get_os("LOG_SENSITIVE_BODIES");
  return value && base::ascii::iequals(*value, "true");
}

void log_response_body(const klt_tamber_runtime_api::http::Response& response,
                       const klt_tamber_types::config_bag::ConfigBag& cfg, LogScope scope) {
  // For marked output the placeholder stands in for the whole response, status and headers
  // included, unless the variable reads true in any letter case.
  if (cfg.load<klt_tamber_runtime_api::client::orchestrator::SensitiveOutput>() != nullptr &&
      !log_sensitive_bodies()) {
    ORCH_LOG(scope, Level::Trace, TARGET, "read HTTP response body",
             base::log::f("response", std::string_view(REDACTED_BODY)));
    return;
  }
  ORCH_LOG(scope, Level::Trace, TARGET, "read HTTP response body",
           base::log::dbg("response", LoggedResponse{response}));
}

void LoggedRequest::debug_fmt(base::Formatter& f) const {
  f.debug_struct("Request")
      .field("method", request.method())
      .field("uri", request.uri())
      .field("headers", request.headers())
      .field_with("body",
                  [&](base::Formatter& ff) {
                    // This flag hides the body alone; the URI, headers and extensions are still
                    // printed.
                    if (redact_body) {
                      ff.debug_str(REDACTED_BODY);
                    } else {
                      request.body().debug_fmt(ff);
                    }
                  })
      .field("extensions", request.extensions())
      .finish();
}

void LoggedResponse::debug_fmt(base::Formatter& f) const {
  f.debug_struct("Response")
      .field("status", response.status())
      .field("headers", response.headers())
      .field_with("body", [&](base::Formatter& ff) { response.body().debug_fmt(ff); })
      .field("extensions", response.extensions())
      .finish();
}

}  // namespace klt_tamber_runtime::client::orchestrator::http
