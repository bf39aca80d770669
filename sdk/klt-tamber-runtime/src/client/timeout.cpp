/*
 * Words a timeout error from its kind and duration: an attempt gives "operation attempt timeout
 * (single attempt) occurred after " and then the duration's debug form.
 */
#include "klt_tamber_runtime/client/timeout.h"

namespace klt_tamber_runtime::client::timeout {

std::string MaybeTimeoutError::display() const {
  std::string out = kind_ == TimeoutKind::Operation ? "operation timeout (all attempts including retries)"
                                                    : "operation attempt timeout (single attempt)";
  out += " occurred after ";
  out += base::debug(duration_);
  return out;
}

}  // namespace klt_tamber_runtime::client::timeout
