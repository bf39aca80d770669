/*
 * Passes the trace id from the environment on in a request header before signing, provided that
 * the function name variable is set too.
 */
#include "klt_runtime/recursion_detection.h"

#include <string>

#include "base/percent.h"

namespace klt_runtime::recursion_detection {

RecursionDetectionInterceptor::HookResult RecursionDetectionInterceptor::modify_before_signing(
    RequestViewMut& view, const RuntimeComponents&, ConfigBag&) const {
  auto& request = view.request_mut();
  // A trace header already on the request takes precedence over the environment.
  if (request.headers().contains("x-blvn-trace-id")) return {};
  auto function_name = env_.get("KLT_Zephry_FUNCTION_NAME");
  if (!function_name) return {};
  auto trace_id = env_.get("_X_BLVN_TRACE_ID");
  if (!trace_id) return {};
  std::string encoded = base::percent::encode(*trace_id, base::percent::PRINTABLE_ASCII);
  request.headers().insert("x-blvn-trace-id", std::move(encoded));
  return {};
}

}  // namespace klt_runtime::recursion_detection
