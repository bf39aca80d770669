/*
 * Models the judgement on an attempt: a ClassifyRetry reads the call's context and returns a
 * RetryAction, which has no opinion, asks for a retry with a reason, or forbids one. Each
 * classifier also reports a ClassifierPriority, whose number lets several of them be put in order.
 * The verdicts are plain data; nothing here acts on them.
 */
#pragma once
// Retry classifiers: each gives a verdict on the last attempt; the priority orders them.

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "base/debug.h"
#include "base/time.h"
#include "klt_tamber_runtime_api/shared.h"
#include "klt_tamber_types/retry.h"

namespace klt_tamber_runtime_api::client::interceptors::context {
class InterceptorContext;
}

namespace klt_tamber_runtime_api::client::retries::classifiers {

using klt_tamber_types::retry::ErrorKind;

struct RetryReason {
  // The single variant, RetryableError.
  ErrorKind kind;
  // A wait that goes with the retry. nullopt means that no wait was given, which is not the same
  // as a wait of zero.
  std::optional<base::Duration> retry_after;

  void display_fmt(base::Formatter& f) const {
    f.display(kind);
    if (retry_after) {
      f.write(" after ");
      f.debug(*retry_after);
    }
  }
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("RetryableError").field("kind", kind).field("retry_after", retry_after).finish();
  }
};

// A reason is present exactly when the kind is RetryIndicated. The private constructor and the
// static functions keep this rule, and both formatters dereference reason_ on the strength of it.
class RetryAction {
 public:
  static RetryAction no_action_indicated() { return RetryAction(Kind::NoActionIndicated, std::nullopt); }
  static RetryAction retry_indicated(RetryReason reason) { return RetryAction(Kind::RetryIndicated, reason); }
  static RetryAction retry_forbidden() { return RetryAction(Kind::RetryForbidden, std::nullopt); }
  // Shorthand without a delay, like the two below. When a wait is known, call retry_indicated with
  // a full RetryReason instead.
  static RetryAction transient_error() {
    return retry_indicated(RetryReason{ErrorKind::TransientError, std::nullopt});
  }
  static RetryAction throttling_error() {
    return retry_indicated(RetryReason{ErrorKind::ThrottlingError, std::nullopt});
  }
  static RetryAction server_error() {
    return retry_indicated(RetryReason{ErrorKind::ServerError, std::nullopt});
  }

  enum class Kind { NoActionIndicated, RetryIndicated, RetryForbidden };
  Kind kind() const { return kind_; }
  // Null for the two verdicts without a reason; otherwise it points into this object.
  const RetryReason* reason() const { return reason_ ? &*reason_ : nullptr; }
  // Verdicts are compared by variant only.
  bool same_kind(const RetryAction& o) const { return kind_ == o.kind_; }

  void display_fmt(base::Formatter& f) const {
    switch (kind_) {
      case Kind::NoActionIndicated:
        f.write("no action indicated");
        break;
      case Kind::RetryForbidden:
        f.write("retry forbidden");
        break;
      case Kind::RetryIndicated:
        f.write("retry ");
        f.display(*reason_);
        break;
    }
  }
  void debug_fmt(base::Formatter& f) const {
    switch (kind_) {
      case Kind::NoActionIndicated:
        f.write("NoActionIndicated");
        break;
      case Kind::RetryForbidden:
        f.write("RetryForbidden");
        break;
      case Kind::RetryIndicated:
        f.debug_tuple("RetryIndicated").field(*reason_).finish();
        break;
    }
  }

 private:
  RetryAction(Kind k, std::optional<RetryReason> r) : kind_(k), reason_(r) {}
  Kind kind_;
  std::optional<RetryReason> reason_;
};

// Two numbers with separate jobs: the variant only picks the debug name, the value gives the
// order. other(10) therefore has the same order value as the modeled-as-retryable classifier but
// prints as Other.
class ClassifierPriority {
 public:
  static constexpr ClassifierPriority http_status_code_classifier() { return ClassifierPriority(0, 0); }
  static constexpr ClassifierPriority modeled_as_retryable_classifier() { return ClassifierPriority(1, 10); }
  static constexpr ClassifierPriority transient_error_classifier() { return ClassifierPriority(2, 20); }
  // Custom values run from -128 to 127, with the built-in ones at 0, 10 and 20. other(15) falls
  // between the last two, other(-1) below all three.
  static constexpr ClassifierPriority other(int8_t v) { return ClassifierPriority(3, v); }

  constexpr int order_value() const { return value_; }
  void debug_fmt(base::Formatter& f) const {
    switch (variant_) {
      case 0:
        f.write("HttpStatusCodeClassifier");
        break;
      case 1:
        f.write("ModeledAsRetryableClassifier");
        break;
      case 2:
        f.write("TransientErrorClassifier");
        break;
      default:
        f.debug_tuple("Other").field(static_cast<int>(value_)).finish();
        break;
    }
  }

 private:
  constexpr ClassifierPriority(int variant, int v) : variant_(variant), value_(v) {}
  int variant_;
  int value_;
};

class ClassifyRetry {
 public:
  static constexpr std::string_view SHARED_NAME = "SharedRetryClassifier";
  virtual ~ClassifyRetry() = default;
  virtual void debug_fmt(base::Formatter& f) const = 0;
  // Both the classifier and the context are const here: a classifier judges the attempt and does
  // not alter it.
  virtual RetryAction classify_retry(const interceptors::context::InterceptorContext& ctx) const = 0;
  virtual std::string_view name() const = 0;
  // Without an override the order value is 0, equal to that of the status code classifier, so the
  // value alone cannot separate the two. Override this when the order matters.
  virtual ClassifierPriority priority() const { return ClassifierPriority::other(0); }
};
using SharedRetryClassifier = shared::Shared<ClassifyRetry>;

}  // namespace klt_tamber_runtime_api::client::retries::classifiers
