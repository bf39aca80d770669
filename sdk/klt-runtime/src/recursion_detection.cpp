#include "klt_runtime/recursion_detection.h"

#include <string>

#include "base/hex.h"

namespace klt_runtime::recursion_detection {

RecursionDetectionInterceptor::HookResult RecursionDetectionInterceptor::modify_before_signing(
    RequestViewMut& view, const RuntimeComponents&, ConfigBag&) const {
  auto& request = view.request_mut();
  if (request.headers().contains("x-blvn-trace-id")) return {};
  auto function_name = env_.get("KLT_Zephry_FUNCTION_NAME");
  if (!function_name) return {};
  auto trace_id = env_.get("_X_BLVN_TRACE_ID");
  if (!trace_id) return {};
  std::string encoded;
  encoded.reserve(trace_id->size());
  for (unsigned char c : *trace_id) {
    if (c < 0x20 || c >= 0x7F) {
      encoded.push_back('%');
      base::hex::append_byte(encoded, c, base::hex::Case::Upper);
    } else {
      encoded.push_back(static_cast<char>(c));
    }
  }
  request.headers().insert("x-blvn-trace-id", std::move(encoded));
  return {};
}

}  // namespace klt_runtime::recursion_detection
