/*
 * Marks a connection for closure when the response it carried ended in a plain transient error.
 * Before transmit, one capture slot goes into both the request's extensions and the config bag;
 * after deserialization the slot is read back through the bag and the connection found in it is
 * poisoned. The two hooks therefore depend on each other: without the first there is no slot to
 * read. Neither hook reports a failure, so trouble here cannot fail the operation.
 */
#include "klt_tamber_runtime/client/http/connection_poisoning.h"

#include "base/log.h"
#include "klt_tamber_runtime/client/retries/classifiers.h"
#include "klt_tamber_types/retry_config.h"

namespace klt_tamber_runtime::client::http::connection_poisoning {

using klt_tamber_runtime_api::client::connection::CaptureTamberConnection;
using klt_tamber_runtime_api::client::retries::classifiers::RetryAction;
using klt_tamber_types::config_bag::ConfigBag;
using klt_tamber_types::retry::ErrorKind;
using klt_tamber_types::retry::ReconnectMode;

namespace {
// Only a plain transient error: a retry-after delay means the service asked for a pause, which says
// nothing against the connection.
bool is_plain_transient_error(const RetryAction& action) {
  if (action.kind() != RetryAction::Kind::RetryIndicated) return false;
  const auto* reason = action.reason();
  return reason != nullptr && reason->kind == ErrorKind::TransientError && !reason->retry_after;
}
}  // namespace

api::interceptors::HookResult ConnectionPoisoningInterceptor::modify_before_transmit(
    api::interceptors::context::RequestViewMut& ctx, const api::runtime_components::RuntimeComponents&,
    ConfigBag& bag) const {
  // The request gets a copy and the bag gets the original. The move has to come last, since the
  // slot is spent after it.
  CaptureTamberConnection slot;
  ctx.request_mut().extensions().insert(slot);
  bag.interceptor_state().store_put(std::move(slot));
  return {};
}

api::interceptors::HookResult ConnectionPoisoningInterceptor::read_after_deserialization(
    const api::interceptors::context::OutcomeView& ctx, const api::runtime_components::RuntimeComponents& rc,
    ConfigBag& bag) const {
  // With no retry config in the bag, reconnecting on transient errors is the default.
  const auto* retry_config = bag.load<klt_tamber_types::retry::RetryConfig>();
  const ReconnectMode mode =
      retry_config != nullptr ? retry_config->reconnect_mode() : ReconnectMode::ReconnectOnTransientError;
  const auto* slot = bag.load<CaptureTamberConnection>();
  const RetryAction action =
      retries::classifiers::run_classifiers_on_ctx(rc.retry_classifiers(), ctx.whole_context());
  if (mode != ReconnectMode::ReconnectOnTransientError || !is_plain_transient_error(action)) return {};

  BASE_DEBUG(TARGET, "received a transient error, marking the connection for closure...");
  // A bag without a slot and a slot that was not filled both end at the error log below.
  if (slot != nullptr) {
    if (auto metadata = slot->get()) {
      metadata->poison();
      BASE_DEBUG(TARGET, "the connection was marked for closure");
      return {};
    }
  }
  BASE_ERROR(TARGET,
             "unable to mark the connection for closure because no connection was found! The underlying HTTP "
             "connector never set a connection.");
  return {};
}

}  // namespace klt_tamber_runtime::client::http::connection_poisoning
