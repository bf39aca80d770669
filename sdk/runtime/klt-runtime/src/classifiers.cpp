#include "klt_runtime/retries/classifiers.h"

namespace klt_runtime::retries::classifiers {

std::optional<base::Duration> parse_retry_after(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return base::Duration::from_millis(n);
}

std::optional<base::Duration> retry_after_of(
    const klt_tamber_runtime_api::client::interceptors::context::InterceptorContext& ctx) {
  const auto* response = ctx.response();
  if (response == nullptr) return std::nullopt;
  auto v = response->headers().get("x-blv-retry-after");
  if (!v) return std::nullopt;
  return parse_retry_after(*v);
}

rc::RetryAction classify_code(std::string_view code, std::span<const std::string_view> throttling,
                              std::span<const std::string_view> transient,
                              std::optional<base::Duration> delay) {
  for (std::string_view t : throttling) {
    if (t == code)
      return rc::RetryAction::retry_indicated(rc::RetryReason{rc::ErrorKind::ThrottlingError, delay});
  }
  for (std::string_view t : transient) {
    if (t == code)
      return rc::RetryAction::retry_indicated(rc::RetryReason{rc::ErrorKind::TransientError, delay});
  }
  return rc::RetryAction::no_action_indicated();
}

}  // namespace klt_runtime::retries::classifiers
