/*
 * Works out whether an operation or a single attempt has a time limit, and words the error for
 * when that limit passes.
 */
#include "klt_tamber_runtime/client/timeout.h"

#include "klt_tamber_types/timeout.h"

namespace klt_tamber_runtime::client::timeout {

MaybeTimeoutConfig MaybeTimeoutConfig::from(
    const klt_tamber_runtime_api::client::runtime_components::RuntimeComponents& components,
    const klt_tamber_types::config_bag::ConfigBag& bag, TimeoutKind kind) {
  MaybeTimeoutConfig out;
  out.timeout_kind = kind;
  const auto* timeouts = bag.load<klt_tamber_types::timeout::TimeoutConfig>();
  // Just the kind is filled in, which leaves the caller with no timeout to apply.
  if (timeouts == nullptr) return out;
  out.sleep_impl = components.sleep_impl();
  // Without a sleep implementation nothing could wait for the limit, so a configured timeout is
  // left unset here instead of raising an error.
  if (out.sleep_impl) {
    out.timeout = kind == TimeoutKind::Operation ? timeouts->operation_timeout.value()
                                                 : timeouts->operation_attempt_timeout.value();
  }
  return out;
}

std::string MaybeTimeoutError::display() const {
  std::string out = kind_ == TimeoutKind::Operation ? "operation timeout (all attempts including retries)"
                                                    : "operation attempt timeout (single attempt)";
  out += " occurred after ";
  out += base::debug(duration_);
  return out;
}

}  // namespace klt_tamber_runtime::client::timeout
