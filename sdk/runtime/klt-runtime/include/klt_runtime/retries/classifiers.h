/*
 * Decides whether a failed attempt should be retried by looking up the service's error code in two
 * fixed lists. The classifier unwraps the context step by step, from outcome to operation error to
 * the concrete type E to its code, and gives no opinion as soon as a step yields nothing. A code
 * that is found goes to classify_code with both lists and the optional delay from the response, so
 * the decision itself does not depend on E.
 */
#pragma once
// Retries steered by the error code a service returned, with its "x-blv-retry-after" hint.

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/debug.h"
#include "base/time.h"
#include "klt_tamber_runtime_api/client/interceptors/context.h"
#include "klt_tamber_runtime_api/client/retries/classifiers.h"
#include "klt_tamber_types/error/metadata.h"

namespace klt_runtime::retries::classifiers {

namespace rc = klt_tamber_runtime_api::client::retries::classifiers;

// Classifiers keep spans over this array and the next, which is sound because both have static
// storage. No code appears in both lists: "SlowDown" is only here and "RequestTimeout" only below.
inline constexpr std::string_view THROTTLING_ERRORS[] = {"Throttling",
                                                         "ThrottlingException",
                                                         "ThrottledException",
                                                         "RequestThrottledException",
                                                         "TooManyRequestsException",
                                                         "ProvisionedThroughputExceededException",
                                                         "TransactionInProgressException",
                                                         "RequestLimitExceeded",
                                                         "BandwidthLimitExceeded",
                                                         "LimitExceededException",
                                                         "RequestThrottled",
                                                         "SlowDown",
                                                         "PriorRequestNotComplete",
                                                         "VEXAThrottledException"};
inline constexpr std::string_view TRANSIENT_ERRORS[] = {"RequestTimeout", "RequestTimeoutException"};

// An operation error that carries the service's error metadata.
template <class E>
concept ProvideErrorMetadata = requires(const E& e) {
  { e.meta() } -> std::convertible_to<const klt_tamber_types::error::ErrorMetadata&>;
};

// Milliseconds from "x-blv-retry-after": an optional "+" and decimal digits that fit 64 bits.
std::optional<base::Duration> parse_retry_after(std::string_view v);
// The first "x-blv-retry-after" of the context's response, parsed.
std::optional<base::Duration> retry_after_of(
    const klt_tamber_runtime_api::client::interceptors::context::InterceptorContext& ctx);
// Takes the lists as parameters and is not a template, so one definition serves every error type.
rc::RetryAction classify_code(std::string_view code, std::span<const std::string_view> throttling,
                              std::span<const std::string_view> transient,
                              std::optional<base::Duration> delay);

template <ProvideErrorMetadata E>
class KltErrorCodeClassifier final : public rc::ClassifyRetry {
 public:
  KltErrorCodeClassifier() = default;

  void debug_fmt(base::Formatter& f) const override {
    // The spans are copied into vectors for printing. The "_inner" entry is fixed text with no
    // member behind it.
    f.debug_struct("KltErrorCodeClassifier")
        .field("throttling_errors", std::vector<std::string_view>(throttling_.begin(), throttling_.end()))
        .field("transient_errors", std::vector<std::string_view>(transient_.begin(), transient_.end()))
        .field_with("_inner", [](base::Formatter& ff) { ff.write("PhantomData"); })
        .finish();
  }
  std::string_view name() const override { return "KLT Error Code"; }
  rc::ClassifierPriority priority() const override { return rc::ClassifierPriority::other(9); }

  rc::RetryAction classify_retry(
      const klt_tamber_runtime_api::client::interceptors::context::InterceptorContext& ctx) const override {
    namespace cx = klt_tamber_runtime_api::client::interceptors::context;
    const cx::OutputOrError* outcome = ctx.output_or_error();
    // Null means the context holds no outcome yet, and a value means the attempt succeeded;
    // neither gives this classifier anything to judge.
    if (outcome == nullptr || outcome->has_value()) return rc::RetryAction::no_action_indicated();
    // An empty delay does not stop classification; it is passed on as it is. A header of "1500"
    // becomes a delay of 1.5 seconds.
    std::optional<base::Duration> delay = retry_after_of(ctx);
    // Only the Operation alternative carries an error modelled by the service. Other orchestrator
    // failures are left to other classifiers.
    const auto* op = outcome->error().template as<typename cx::OrchestratorError::Operation>();
    if (op == nullptr) return rc::RetryAction::no_action_indicated();
    // The operation error is type-erased, so this yields null when it holds some type other than
    // E. The pointer borrows from the context, which must stay alive while it is used.
    const E* e = op->err.template borrow_as<E>();
    if (e == nullptr) return rc::RetryAction::no_action_indicated();
    auto code = e->meta().code();
    // Metadata may lack a code, and without one there is nothing to look up.
    if (!code) return rc::RetryAction::no_action_indicated();
    return classify_code(*code, throttling_, transient_, delay);
  }

 private:
  // These views do not own their codes, so any replacement array would have to outlive the
  // classifier.
  std::span<const std::string_view> throttling_ = THROTTLING_ERRORS;
  std::span<const std::string_view> transient_ = TRANSIENT_ERRORS;
};

}  // namespace klt_runtime::retries::classifiers
