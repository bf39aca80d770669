/*
 * Builds the blv-sdk-request header, which tells the service the attempt number, the attempt limit
 * and the time at which the client stops waiting. The values come from the config bag, and the
 * clock skew among them is put there by the service clock skew interceptor after a response.
 */
#include "klt_runtime/request_info.h"

#include <algorithm>

#include "base/error.h"
#include "klt_runtime/service_clock_skew.h"
#include "klt_tamber_runtime_api/client/retries.h"
#include "klt_tamber_runtime_api/client/runtime_components.h"
#include "klt_tamber_types/date_time.h"
#include "klt_tamber_types/date_time/format.h"
#include "klt_tamber_types/retry_config.h"
#include "klt_tamber_types/timeout.h"

namespace klt_runtime::request_info {

using klt_tamber_runtime_api::http::HeaderValue;

// Joins the pairs in the order they were added, as in "attempt=1; max=3". Building the header
// value can fail, and that error goes back to the caller.
base::Result<HeaderValue, klt_tamber_runtime_api::http::HttpError> RequestPairs::try_into_header_value()
    const {
  std::string out;
  for (size_t i = 0; i < pairs_.size(); ++i) {
    if (i != 0) out.append("; ");
    out.append(pairs_[i].first).append("=").append(pairs_[i].second);
  }
  return HeaderValue::from_string(std::move(out));
}

RequestInfoInterceptor::HookResult RequestInfoInterceptor::modify_before_transmit(
    RequestViewMut& view, const RuntimeComponents& components, ConfigBag& bag) const {
  auto ts = components.time_source();
  // The time source is required even when no ttl ends up being written.
  if (!ts) return base::err(base::BoxError(base::StringError("A timesource must be provided")));
  RequestPairs pairs;
  const auto timeouts = bag.load<klt_tamber_types::timeout::TimeoutConfig>();
  const auto* skew = bag.load<service_clock_skew::ServiceClockSkew>();
  std::optional<base::Duration> read = timeouts ? timeouts->read_timeout_value() : std::nullopt;
  // The ttl needs both values, so it is left out while no skew has been stored.
  if (read && skew != nullptr) {
    // An instant out of range, or out of the years the formatter writes, just leaves the pair out.
    if (auto sum = read->checked_add(skew->inner)) {
      // Adding the skew expresses the deadline in the clock of the service: at 12:00:00 with a 5 s
      // timeout and 10 s skew it is 12:00:15.
      if (auto ttl = (*ts)->now().checked_add(*sum)) {
        auto dt = klt_tamber_types::date_time::DateTime::from_system_time(*ttl);
        // Rebuilding the time from whole seconds drops the fraction. With '-' and ':' removed
        // below, the time part 12:00:15 becomes 120015.
        auto text = klt_tamber_types::date_time::format::rfc3339::format(
            klt_tamber_types::date_time::DateTime::from_secs(dt.secs()));
        if (text) {
          std::string s = std::move(*text);
          s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == '-' || c == ':'; }), s.end());
          pairs.with_pair("ttl", std::move(s));
        }
      }
    }
  }
  const auto* attempts = bag.load<klt_tamber_runtime_api::client::retries::RequestAttempts>();
  // Without a recorded attempt count the header says 0.
  pairs.with_pair("attempt", std::to_string(attempts ? attempts->attempts : 0));
  if (const auto* retry = bag.load<klt_tamber_types::retry::RetryConfig>()) {
    pairs.with_pair("max", std::to_string(retry->max_attempts()));
  }
  auto value = pairs.try_into_header_value();
  if (!value) return base::err(base::BoxError(std::move(value).error()));
  view.request_mut().headers().insert("blv-sdk-request", std::move(*value));
  return {};
}

}  // namespace klt_runtime::request_info
