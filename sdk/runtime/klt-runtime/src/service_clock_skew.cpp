/*
 * Estimates how far the service clock is ahead of the local one by comparing the `date` response
 * header with the local time, and stores the result in the config bag. The request info
 * interceptor reads it there to compute its ttl.
 */
#include "klt_runtime/service_clock_skew.h"

#include <cmath>
#include <string>

#include "base/error.h"
#include "base/log.h"
#include "klt_tamber_runtime_api/client/runtime_components.h"
#include "klt_tamber_types/date_time.h"
#include "klt_tamber_types/date_time/format.h"

namespace klt_runtime::service_clock_skew {

namespace dt = klt_tamber_types::date_time;

ServiceClockSkewInterceptor::HookResult ServiceClockSkewInterceptor::modify_before_deserialization(
    ResponseViewMut& view, const RuntimeComponents& components, ConfigBag& bag) const {
  auto ts = components.time_source();
  if (!ts)
    return base::err(base::BoxError(base::StringError("a time source is required (service clock skew)")));
  dt::DateTime received = dt::DateTime::from_system_time((*ts)->now());
  auto date = view.response().headers().get("date");
  std::string failure;
  std::optional<dt::DateTime> server;
  if (!date) {
    failure = "Response from server does not include a `date` header";
  } else if (auto parsed = dt::format::http_date::parse(*date)) {
    server = *parsed;
  } else {
    failure = parsed.error().display();
  }
  // A missing or unreadable date isn't an error for the request. Any skew stored earlier is left
  // as it is.
  if (!server) {
    BASE_TRACE(
        "klt_runtime::service_clock_skew",
        "failed to calculate clock skew of service from response: " + failure + ". Ignoring this error...");
    return {};
  }
  // Server time minus local time: 10 s against 7.5 s gives 2.5 s. A server that is behind ends up
  // as zero.
  double skew = (static_cast<double>(server->secs()) + server->subsec_nanos() / 1e9) -
                (static_cast<double>(received.secs()) + received.subsec_nanos() / 1e9);
  if (!(skew > 0)) skew = 0;  // negative or NaN
  auto d = base::Duration::try_from_secs_f64(skew);
  // A value that doesn't fit a Duration is stored as zero too.
  bag.interceptor_state().store_put(ServiceClockSkew{d ? *d : base::Duration::zero()});
  return {};
}

}  // namespace klt_runtime::service_clock_skew
