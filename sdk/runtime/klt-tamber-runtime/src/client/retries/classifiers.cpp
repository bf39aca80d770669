/*
 * Judges from the state of an attempt whether a retry makes sense. Single classifiers look at the
 * HTTP status or at the kind of error, and run_classifiers_on_ctx asks a list of them in order and
 * merges their answers into one RetryAction.
 */
#include "klt_tamber_runtime/client/retries/classifiers.h"

#include <algorithm>
#include <string>

#include "base/log.h"

namespace klt_tamber_runtime::client::retries::classifiers {

namespace {
constexpr std::string_view TARGET = "klt_tamber_runtime::client::retries::classifiers";
using klt_tamber_runtime_api::client::interceptors::context::OrchestratorError;
}  // namespace

void HttpStatusCodeClassifier::debug_fmt(base::Formatter& f) const {
  f.debug_struct("HttpStatusCodeClassifier")
      .field_with("retryable_status_codes",
                  [&](base::Formatter& ff) {
                    auto list = ff.debug_list();
                    for (uint16_t c : retryable_status_codes_) list.entry(c);
                    list.finish();
                  })
      .finish();
}

RetryAction HttpStatusCodeClassifier::classify_retry(const InterceptorContext& ctx) const {
  const auto* response = ctx.response();
  // With no response there is no status to judge, so the choice is left to the other classifiers.
  if (response == nullptr) return RetryAction::no_action_indicated();
  const uint16_t status = response->status().as_u16();
  if (std::find(retryable_status_codes_.begin(), retryable_status_codes_.end(), status) !=
      retryable_status_codes_.end())
    return RetryAction::transient_error();
  return RetryAction::no_action_indicated();
}

namespace detail {
RetryAction classify_transient(const InterceptorContext& ctx) {
  const auto* outcome = ctx.output_or_error();
  // A missing outcome is treated like a success: neither gives a reason to retry.
  if (outcome == nullptr || outcome->has_value()) return RetryAction::no_action_indicated();
  const OrchestratorError& error = outcome->error();
  if (error.as<OrchestratorError::Response>() != nullptr || error.as<OrchestratorError::Timeout>() != nullptr)
    return RetryAction::transient_error();
  // Connector timeouts and I/O failures count as transient. Any other connector error is retried
  // only if it carries a retry kind of its own, and then without a requested delay.
  if (const auto* c = error.as<OrchestratorError::Connector>()) {
    if (c->source.is_timeout_kind() || c->source.is_io_kind()) return RetryAction::transient_error();
    if (auto kind = c->source.other_retry_kind())
      return RetryAction::retry_indicated(RetryReason{*kind, std::nullopt});
  }
  return RetryAction::no_action_indicated();
}
}  // namespace detail

RetryAction run_classifiers_on_ctx(
    std::span<const klt_tamber_runtime_api::client::runtime_components::Tracked<SharedRetryClassifier>>
        classifiers,
    const InterceptorContext& ctx) {
  RetryAction result = RetryAction::no_action_indicated();
  for (const auto& entry : classifiers) {
    RetryAction answer = entry.value->classify_retry(ctx);
    // An answer without an opinion must not erase an earlier one. Apart from that the later answer
    // wins, so list order sets precedence: transient error, then no action, then throttling ends
    // as throttling.
    if (answer.kind() == RetryAction::Kind::NoActionIndicated) continue;
    if (base::log::enabled(base::log::Level::Trace, TARGET)) {
      BASE_TRACE(TARGET, "Classifier '" + std::string(entry.value->name()) +
                             "' set the result of classification to '" + base::display(answer) + "'");
    }
    result = std::move(answer);
    // A ban is final: the classifiers after this one are not asked and so cannot override it.
    if (result.kind() == RetryAction::Kind::RetryForbidden) {
      BASE_TRACE(TARGET,
                 "retry classification ending early because a `RetryAction::RetryForbidden` was emitted");
      break;
    }
  }
  return result;
}

}  // namespace klt_tamber_runtime::client::retries::classifiers
