/*
 * Keeps the state of one request through its phases: the request, a checkpoint copy of it, the
 * response and the outcome. The caller drives the `enter_...` methods, which record the current
 * phase. `rewind` restores the request from the checkpoint for another attempt, `fail` records an
 * error in place of the outcome, and `finalize` consumes the result, passing the last phase and
 * the response on to an error.
 */
#include "klt_tamber_runtime_api/client/interceptors/context.h"

#include <string>

#include "base/log.h"

namespace klt_tamber_runtime_api::client::interceptors::context {

namespace detail {
void missing_part(std::string_view accessor) {
  std::string msg = "`";
  msg += accessor;
  msg += "` wasn't set in the underlying interceptor context. This is a bug.";
  base::fatal(msg);
}
}  // namespace detail

void InterceptorContext::enter_serialization_phase() {
  BASE_DEBUG(TARGET, "entering 'serialization' phase");
  phase_ = Phase::Serialization;
}

void InterceptorContext::enter_before_transmit_phase() {
  BASE_DEBUG(TARGET, "entering 'before transmit' phase");
  if (!request_) base::fatal("checked above");
  // Replaces a checkpoint saved earlier. It is left empty when the request can't be cloned, and a
  // later `rewind` then reports NoCheckpoint.
  checkpoint_ = request_->try_clone();
  phase_ = Phase::BeforeTransmit;
}

void InterceptorContext::enter_transmit_phase() {
  BASE_DEBUG(TARGET, "entering 'transmit' phase");
  phase_ = Phase::Transmit;
}

void InterceptorContext::enter_before_deserialization_phase() {
  BASE_DEBUG(TARGET, "entering 'before deserialization' phase");
  phase_ = Phase::BeforeDeserialization;
}

void InterceptorContext::enter_deserialization_phase() {
  BASE_DEBUG(TARGET, "entering 'deserialization' phase");
  phase_ = Phase::Deserialization;
}

void InterceptorContext::enter_after_deserialization_phase() {
  BASE_DEBUG(TARGET, "entering 'after deserialization' phase");
  phase_ = Phase::AfterDeserialization;
}

void InterceptorContext::save_checkpoint() {
  BASE_TRACE(TARGET, "saving request checkpoint...");
  checkpoint_ = request_ ? request_->try_clone() : std::nullopt;
  if (!checkpoint_) {
    BASE_TRACE(TARGET, "failed to save request checkpoint: request body could not be cloned");
  } else {
    BASE_TRACE(TARGET, "successfully saved request checkpoint");
  }
}

RewindOutcome InterceptorContext::rewind() {
  // The first call changes nothing but this flag, so the request goes out as prepared; the
  // checkpoint matters from the second call on.
  if (!attempt_started_) {
    attempt_started_ = true;
    return RewindOutcome::FirstAttempt;
  }
  if (!checkpoint_) return RewindOutcome::NoCheckpoint;
  phase_ = Phase::BeforeTransmit;
  // Clones the checkpoint instead of moving it, so that it is still there for the attempt after
  // this one.
  auto copy = checkpoint_->try_clone();
  if (!copy)
    base::fatal("if the request wasn't cloneable, then we should have already returned from this method.");
  request_ = std::move(copy);
  // Clears what the last attempt left behind; otherwise `fail` would take its error for one
  // already present in the new attempt.
  response_.reset();
  outcome_.reset();
  return RewindOutcome::Rewound;
}

void InterceptorContext::fail(OrchestratorError error) {
  // Skipped when an error is already stored, so the move to failure is logged once and not again
  // for each further error.
  if (!outcome_ || outcome_->has_value()) {
    BASE_TRACE(TARGET, "orchestrator is transitioning to the 'failure' phase from the '" +
                           std::string(phase_name(phase_)) + "' phase");
  }
  std::optional<OutputOrError> previous =
      std::exchange(outcome_, OutputOrError(base::unexpect, std::move(error)));
  if (previous && !previous->has_value()) {
    BASE_ERROR(
        TARGET,
        "orchestrator context received an error but one was already present; Throwing away previous error: " +
            base::debug(previous->error()));
  }
}

base::Result<Output, SdkError> InterceptorContext::finalize() && {
  if (!outcome_) base::fatal("output_or_error must always be set before finalize is called.");
  OutputOrError outcome = std::move(*outcome_);
  outcome_.reset();
  std::optional<::klt_tamber_runtime_api::http::Response> response = std::exchange(response_, std::nullopt);
  // On success the response is dropped here; an error takes it along.
  if (outcome.has_value()) return std::move(*outcome);
  return base::Result<Output, SdkError>(
      base::unexpect, std::move(outcome).error().into_sdk_error(phase_, std::move(response)));
}

}  // namespace klt_tamber_runtime_api::client::interceptors::context
