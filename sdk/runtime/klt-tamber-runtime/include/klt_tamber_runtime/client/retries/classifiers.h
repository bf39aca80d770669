#pragma once
// The runtime's own retry classifiers and the fold that turns their verdicts into one action.

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "base/debug.h"
#include "klt_tamber_runtime_api/client/interceptors/context.h"
#include "klt_tamber_runtime_api/client/retries/classifiers.h"
#include "klt_tamber_runtime_api/client/runtime_components.h"

namespace klt_tamber_runtime::client::retries::classifiers {

using klt_tamber_runtime_api::client::interceptors::context::InterceptorContext;
using klt_tamber_runtime_api::client::retries::classifiers::ClassifierPriority;
using klt_tamber_runtime_api::client::retries::classifiers::ClassifyRetry;
using klt_tamber_runtime_api::client::retries::classifiers::ErrorKind;
using klt_tamber_runtime_api::client::retries::classifiers::RetryAction;
using klt_tamber_runtime_api::client::retries::classifiers::RetryReason;
using klt_tamber_runtime_api::client::retries::classifiers::SharedRetryClassifier;

// An operation error that can say whether it was modelled as retryable, and as which kind.
template <class E>
concept ProvideErrorKind = requires(const E& e) {
  { e.retryable_error_kind() } -> std::same_as<std::optional<ErrorKind>>;
};

// Retries the server-side statuses listed (500, 502, 503, 504 by default) as transient errors.
class HttpStatusCodeClassifier final : public ClassifyRetry {
 public:
  static constexpr uint16_t DEFAULT_CODES[] = {500, 502, 503, 504};
  HttpStatusCodeClassifier() : retryable_status_codes_(std::begin(DEFAULT_CODES), std::end(DEFAULT_CODES)) {}
  explicit HttpStatusCodeClassifier(std::vector<uint16_t> codes)
      : retryable_status_codes_(std::move(codes)) {}

  void debug_fmt(base::Formatter& f) const override;
  RetryAction classify_retry(const InterceptorContext& ctx) const override;
  std::string_view name() const override { return "HTTP Status Code"; }
  ClassifierPriority priority() const override { return ClassifierPriority::http_status_code_classifier(); }

 private:
  std::vector<uint16_t> retryable_status_codes_;
};

namespace detail {
// The verdict on transport-level failures; the error type of the operation plays no part.
RetryAction classify_transient(const InterceptorContext& ctx);
}  // namespace detail

// Timeouts, I/O failures and unparseable responses are transient; connector errors carrying a
// kind are retried as that kind.
template <class E>
class TransientErrorClassifier final : public ClassifyRetry {
 public:
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("TransientErrorClassifier").field("_inner", std::string_view("PhantomData")).finish();
  }
  RetryAction classify_retry(const InterceptorContext& ctx) const override {
    return detail::classify_transient(ctx);
  }
  std::string_view name() const override { return "Retryable Tamber Errors"; }
  ClassifierPriority priority() const override { return ClassifierPriority::transient_error_classifier(); }
};

// Asks the operation's own error whether it was modelled as retryable.
template <ProvideErrorKind E>
class ModeledAsRetryableClassifier final : public ClassifyRetry {
 public:
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("ModeledAsRetryableClassifier").field("_inner", std::string_view("PhantomData")).finish();
  }
  RetryAction classify_retry(const InterceptorContext& ctx) const override {
    const auto* outcome = ctx.output_or_error();
    if (outcome == nullptr || outcome->has_value()) return RetryAction::no_action_indicated();
    const auto* op =
        outcome->error()
            .template as<
                klt_tamber_runtime_api::client::interceptors::context::OrchestratorError::Operation>();
    if (op == nullptr) return RetryAction::no_action_indicated();
    const E* typed = op->err.template borrow_as<E>();
    if (typed == nullptr) return RetryAction::no_action_indicated();
    if (auto kind = typed->retryable_error_kind())
      return RetryAction::retry_indicated(RetryReason{*kind, std::nullopt});
    return RetryAction::no_action_indicated();
  }
  std::string_view name() const override { return "Errors Modeled As Retryable"; }
  ClassifierPriority priority() const override {
    return ClassifierPriority::modeled_as_retryable_classifier();
  }
};

// The last classifier that indicated anything decides, unless an earlier one forbade the retry.
// Takes the classifiers as the runtime components yield them: sorted, each tagged with its origin.
RetryAction run_classifiers_on_ctx(
    std::span<const klt_tamber_runtime_api::client::runtime_components::Tracked<SharedRetryClassifier>>
        classifiers,
    const InterceptorContext& ctx);

}  // namespace klt_tamber_runtime::client::retries::classifiers
