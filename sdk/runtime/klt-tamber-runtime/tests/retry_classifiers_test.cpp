/*
 * Checks how retry classifiers turn the result of one attempt into a RetryAction, first singly and
 * then as a sorted chain. Table cases go through context, which builds an InterceptorContext from
 * an optional status and an optional outcome, and verdict reduces the resulting action to a string
 * the tables can compare. The chain tests hand their classifiers to run, where the component
 * builder orders them by priority before run_classifiers_on_ctx walks them. Lower order values run
 * first and a later classifier with a verdict overrides an earlier one, so both priority and
 * registration order shape the expected strings.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "klt_tamber_runtime/client/retries/classifiers.h"
#include "klt_tamber_runtime_api_testing/fakes.h"

namespace {

using namespace klt_tamber_runtime::client::retries::classifiers;
using klt_tamber_runtime_api::client::interceptors::context::Input;
using klt_tamber_runtime_api::client::interceptors::context::Output;
using klt_tamber_runtime_api::client::interceptors::context::OutputOrError;
using klt_tamber_runtime_api::client::result::ConnectorError;
using klt_tamber_runtime_api::http::Response;
using ContextError = klt_tamber_runtime_api::client::interceptors::context::Error;
using OrchestratorError = klt_tamber_runtime_api::client::interceptors::context::OrchestratorError;

// Empty payload that gives Input::erase something to hold; no expectation here reads it back.
struct In {
  static constexpr std::string_view TYPE_PATH = "test::In";
  void debug_fmt(base::Formatter& f) const { f.write("In"); }
};
struct Out {
  static constexpr std::string_view TYPE_PATH = "test::Out";
  void debug_fmt(base::Formatter& f) const { f.write("Out"); }
};

// The operation's modelled error; `kind` is what it reports as retryable.
struct OpError : base::Error {
  static constexpr std::string_view TYPE_PATH = "test::OpError";
  // Empty by default, so a plain OpError{} stands for a modelled error that is not retryable;
  // tests set it to obtain a retryable one.
  std::optional<ErrorKind> kind;
  std::optional<ErrorKind> retryable_error_kind() const { return kind; }
  std::string display() const override { return "op failed"; }
  void debug_fmt(base::Formatter& f) const override { f.write("OpError"); }
};
// Another operation's error, which happens to look retryable.
struct OtherOpError : base::Error {
  static constexpr std::string_view TYPE_PATH = "test::OtherOpError";
  // Reports a retryable kind on purpose: if the modelled classifier went by this method alone and
  // not by the error's type, the case that uses this struct would give ThrottlingError instead of
  // NoAction.
  std::optional<ErrorKind> retryable_error_kind() const { return ErrorKind::ThrottlingError; }
  std::string display() const override { return "other failed"; }
  void debug_fmt(base::Formatter& f) const override { f.write("OtherOpError"); }
};

using Outcome = std::function<std::optional<OutputOrError>()>;

// base::unexpect selects the error side of OutputOrError, so the orchestrator error is stored as a
// failure and not as an output.
OutputOrError failed(OrchestratorError e) { return OutputOrError(base::unexpect, std::move(e)); }

klt_tamber_runtime_api::client::interceptors::context::InterceptorContext context(
    std::optional<uint16_t> status, std::optional<OutputOrError> outcome) {
  // The input is mandatory, while response and outcome are stored only when given. A case can
  // therefore model an attempt that got no response, one that has no outcome yet, or both side by
  // side.
  klt_tamber_runtime_api::client::interceptors::context::InterceptorContext ctx(Input::erase(In{}));
  if (status) ctx.store_response(Response(*status));
  if (outcome) ctx.store_output_or_error(std::move(*outcome));
  return ctx;
}

// "Transient", "Throttling", ... for RetryIndicated; "NoAction" and "Forbidden" otherwise.
std::string verdict(const RetryAction& a) {
  switch (a.kind()) {
    case RetryAction::Kind::NoActionIndicated:
      return "NoAction";
    case RetryAction::Kind::RetryForbidden:
      return "Forbidden";
    case RetryAction::Kind::RetryIndicated:
      // The returned string carries only the kind, so a delay attached to the reason would go
      // unnoticed; checking here covers each retry verdict that passes through this helper.
      EXPECT_FALSE(a.reason()->retry_after.has_value());
      // The reason is read only in this branch, because the other two kinds are verdicts without a
      // retry reason.
      return std::string(klt_tamber_types::retry::error_kind_name(a.reason()->kind));
  }
  // Reached only for a kind outside the three above; the string matches no expected value, so such
  // a verdict fails the comparison.
  return "?";
}

// One row feeds two classifiers. The outcome is a factory and not a value because context takes it
// by value and moves it into the context, while the table itself is const.
struct OutcomeCase {
  const char* name;
  Outcome outcome;
  const char* transient;  // TransientErrorClassifier's verdict
  const char* modeled;    // ModeledAsRetryableClassifier's verdict
};

// Shows that the two error classifiers divide the failures between them: in these rows at most one
// of them has a verdict. Transport and response failures belong to the transient one, operation
// errors to the modelled one.
TEST(Classifiers, ErrorClassifiersJudgeTheOutcome) {
  const std::vector<OutcomeCase> cases = {
      {"no outcome", [] { return std::optional<OutputOrError>(); }, "NoAction", "NoAction"},
      {"success", [] { return std::optional<OutputOrError>(OutputOrError(Output::erase(Out{}))); },
       "NoAction", "NoAction"},
      {"response error", [] { return std::optional(failed(OrchestratorError::response(fakes::msg("bad")))); },
       "TransientError", "NoAction"},
      {"timeout", [] { return std::optional(failed(OrchestratorError::timeout(fakes::msg("late")))); },
       "TransientError", "NoAction"},
      {"connector timeout",
       [] {
         // The timeout is wrapped in a connector error, unlike the row before, so the classifier
         // has to look inside the connector error to find it.
         return std::optional(failed(OrchestratorError::connector(ConnectorError::timeout(fakes::msg("t")))));
       },
       "TransientError", "NoAction"},
      {"connector io",
       [] {
         return std::optional(failed(OrchestratorError::connector(ConnectorError::io(fakes::msg("io")))));
       },
       "TransientError", "NoAction"},
      {"connector other with kind",
       [] {
         // A connector error of the other sort passes on the kind it was built with: ServerError
         // comes out, not the TransientError that timeout and io give.
         return std::optional(failed(OrchestratorError::connector(
             ConnectorError::other_error(fakes::msg("o"), ErrorKind::ServerError))));
       },
       "ServerError", "NoAction"},
      {"connector other without kind",
       [] {
         // Without a kind there is nothing to pass on, so the same sort of connector error now
         // yields no verdict.
         return std::optional(failed(
             OrchestratorError::connector(ConnectorError::other_error(fakes::msg("o"), std::nullopt))));
       },
       "NoAction", "NoAction"},
      {"connector user",
       [] {
         // A user error is a connector error too, yet it is not retried; being a connector error
         // is not enough for a transient verdict.
         return std::optional(failed(OrchestratorError::connector(ConnectorError::user(fakes::msg("u")))));
       },
       "NoAction", "NoAction"},
      {"interceptor",
       [] {
         return std::optional(failed(OrchestratorError::interceptor(
             klt_tamber_runtime_api::client::interceptors::error::InterceptorError::hook(
                 klt_tamber_runtime_api::client::interceptors::error::ErrorKind::ReadBeforeExecution, "i",
                 fakes::msg("x")))));
       },
       "NoAction", "NoAction"},
      {"other", [] { return std::optional(failed(OrchestratorError::other("x"))); }, "NoAction", "NoAction"},
      {"modelled throttling",
       [] {
         OpError e;
         // The modelled classifier must return this very kind. The next row sets ServerError to
         // show that the answer follows the field and is not a constant.
         e.kind = ErrorKind::ThrottlingError;
         return std::optional(failed(OrchestratorError::operation(ContextError::erase(std::move(e)))));
       },
       "NoAction", "ThrottlingError"},
      {"modelled server error",
       [] {
         OpError e;
         e.kind = ErrorKind::ServerError;
         return std::optional(failed(OrchestratorError::operation(ContextError::erase(std::move(e)))));
       },
       "NoAction", "ServerError"},
      {"modelled, not retryable",
       [] { return std::optional(failed(OrchestratorError::operation(ContextError::erase(OpError{})))); },
       "NoAction", "NoAction"},
      {"another operation's error",
       [] {
         // The error is an operation error with a retryable kind, but its type differs from the
         // OpError the classifiers are instantiated with, so neither may claim it.
         return std::optional(failed(OrchestratorError::operation(ContextError::erase(OtherOpError{}))));
       },
       "NoAction", "NoAction"},
  };
  // Both classifiers are bound to OpError at compile time; they recognise an erased operation
  // error by that type.
  const TransientErrorClassifier<OpError> transient;
  const ModeledAsRetryableClassifier<OpError> modeled;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A 503 beside the outcome must not sway the error classifiers.
    auto ctx = context(503, c.outcome());
    // Both classifiers read the same context, so the two expectations judge exactly the same
    // status and outcome.
    EXPECT_EQ(verdict(transient.classify_retry(ctx)), c.transient);
    EXPECT_EQ(verdict(modeled.classify_retry(ctx)), c.modeled);
  }
}

// Varies the status while the outcome stays a success, so a verdict can only come from the status.
TEST(Classifiers, StatusCodeClassifierLooksOnlyAtTheStatus) {
  struct Case {
    std::optional<uint16_t> status;
    const char* want;
  };
  // The default set is a list and not a range: 501 lies between 500 and 502 but gets no verdict.
  // Nor does 429 count here, although it is a client error that often signals throttling. An
  // absent response must be tolerated as well.
  const Case cases[] = {{std::nullopt, "NoAction"}, {500, "TransientError"}, {502, "TransientError"},
                        {503, "TransientError"},    {504, "TransientError"}, {501, "NoAction"},
                        {429, "NoAction"},          {200, "NoAction"}};
  const HttpStatusCodeClassifier classifier;
  for (const auto& c : cases) {
    // A missing status appears as 0 in the failure trace.
    SCOPED_TRACE(c.status.value_or(0));
    // A success recorded beside it changes nothing.
    auto ctx = context(c.status, OutputOrError(Output::erase(Out{})));
    EXPECT_EQ(verdict(classifier.classify_retry(ctx)), c.want);
  }
}

TEST(Classifiers, NamesPrioritiesAndDebugForms) {
  const HttpStatusCodeClassifier status;
  const ModeledAsRetryableClassifier<OpError> modeled;
  const TransientErrorClassifier<OpError> transient;
  EXPECT_EQ(status.name(), "HTTP Status Code");
  EXPECT_EQ(modeled.name(), "Errors Modeled As Retryable");
  EXPECT_EQ(transient.name(), "Retryable Tamber Errors");
  // These values fix the running order: status code at 0, modelled at 10, transient at 20. As
  // later verdicts win, a modelled kind overrides the one derived from the status, and changing a
  // number changes which classifier has the last word.
  EXPECT_EQ(status.priority().order_value(), 0);
  EXPECT_EQ(modeled.priority().order_value(), 10);
  EXPECT_EQ(transient.priority().order_value(), 20);
  EXPECT_EQ(base::debug(status), "HttpStatusCodeClassifier { retryable_status_codes: [500, 502, 503, 504] }");
  // A list passed to the constructor replaces the default codes and does not extend them: only 429
  // is left.
  EXPECT_EQ(base::debug(HttpStatusCodeClassifier({429})),
            "HttpStatusCodeClassifier { retryable_status_codes: [429] }");
}

// Answers one fixed verdict and counts its calls.
struct Fixed : ClassifyRetry {
  std::string label;
  RetryAction answer;
  ClassifierPriority prio;
  // Shared so that copies count together: SharedRetryClassifier::new_ is given a copy of the
  // struct, and the test then reads the total through its own object.
  std::shared_ptr<int> calls = std::make_shared<int>(0);
  Fixed(std::string l, RetryAction a, ClassifierPriority p) : label(std::move(l)), answer(a), prio(p) {}
  void debug_fmt(base::Formatter& f) const override { f.write(label); }
  RetryAction classify_retry(const InterceptorContext&) const override {
    // The method is const, but the counter lies behind the pointer, so it can still be changed.
    ++*calls;
    return answer;
  }
  // The view points into label and is valid only as long as this object lives and label is
  // unchanged.
  std::string_view name() const override { return label; }
  ClassifierPriority priority() const override { return prio; }
};

// Runs the classifiers as an operation would: registered in this order, sorted by the components.
RetryAction run(const std::vector<SharedRetryClassifier>& registered, const InterceptorContext& ctx) {
  auto builder = fakes::complete_builder("test");
  // Push order matters, because classifiers of equal priority keep it after sorting.
  for (const auto& c : registered) builder.push_retry_classifier(c);
  auto components = std::move(builder).build();
  EXPECT_TRUE(components.has_value());
  return run_classifiers_on_ctx(components->retry_classifiers(), ctx);
}

TEST(RunClassifiers, TheLastClassifierWithAVerdictDecides) {
  // Registered in the order a generated client does: status code at client level, then the
  // operation's transient and modelled classifiers.
  const std::vector<SharedRetryClassifier> standard = {
      SharedRetryClassifier::new_(HttpStatusCodeClassifier{}),
      SharedRetryClassifier::new_(TransientErrorClassifier<OpError>{}),
      SharedRetryClassifier::new_(ModeledAsRetryableClassifier<OpError>{})};
  // Builds a fresh throttling failure on each call, since the result is moved into a context; it
  // is needed for the table and again for the run without classifiers.
  auto throttled = [] {
    OpError e;
    e.kind = ErrorKind::ThrottlingError;
    return failed(OrchestratorError::operation(ContextError::erase(std::move(e))));
  };
  struct Case {
    const char* name;
    std::optional<uint16_t> status;
    std::function<std::optional<OutputOrError>()> outcome;
    const char* want;
  };
  // Trace of the first row: the status classifier sees 503 and says TransientError, the modelled
  // one then replaces this with ThrottlingError, and the transient one has no verdict, so
  // ThrottlingError stands. In the third row OpError has no kind, so the TransientError from the
  // status survives two silent classifiers.
  const std::vector<Case> cases = {
      {"503 with a modelled throttling error", 503, [&] { return std::optional(throttled()); },
       "ThrottlingError"},
      {"timed out, no response", std::nullopt,
       [] { return std::optional(failed(OrchestratorError::timeout(fakes::msg("late")))); },
       "TransientError"},
      {"503 with an unmodelled error", 503,
       [] { return std::optional(failed(OrchestratorError::operation(ContextError::erase(OpError{})))); },
       "TransientError"},
      {"501", 501,
       [] { return std::optional(failed(OrchestratorError::operation(ContextError::erase(OpError{})))); },
       "NoAction"},
      {"429", 429,
       [] { return std::optional(failed(OrchestratorError::operation(ContextError::erase(OpError{})))); },
       "NoAction"},
      {"503 then a transport timeout recorded", 503,
       [] { return std::optional(failed(OrchestratorError::timeout(fakes::msg("late")))); },
       "TransientError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ctx = context(c.status, c.outcome());
    EXPECT_EQ(verdict(run(standard, ctx)), c.want);
  }
  EXPECT_EQ(verdict(run({}, context(503, throttled()))), "NoAction");
}

TEST(RunClassifiers, ForbiddenEndsTheRunAndEqualPrioritiesKeepRegistrationOrder) {
  // The capture must exist before run is called, because the expected log lines are written while
  // the classifiers run.
  base::log::ScopedCapture capture;
  // A timeout is something the transient classifier would answer with TransientError, so a
  // Forbidden result shows that it did not get the last word.
  auto ctx = context(std::nullopt, failed(OrchestratorError::timeout(fakes::msg("late"))));

  auto transient = SharedRetryClassifier::new_(TransientErrorClassifier<OpError>{});
  // Order values 9, 19 and 20 put Forbid first although it is registered last. Its verdict ends
  // the run, so After at 19 is not called and the transient classifier at 20 cannot override it.
  Fixed forbid("Forbid", RetryAction::retry_forbidden(), ClassifierPriority::other(9));
  Fixed after("After", RetryAction::server_error(), ClassifierPriority::other(19));
  EXPECT_EQ(
      verdict(run({transient, SharedRetryClassifier::new_(after), SharedRetryClassifier::new_(forbid)}, ctx)),
      "Forbidden");
  EXPECT_EQ(*forbid.calls, 1);
  EXPECT_EQ(*after.calls, 0);
  EXPECT_TRUE(
      capture.sink().contains("Classifier 'Forbid' set the result of classification to 'retry forbidden'"));
  EXPECT_TRUE(capture.sink().contains(
      "retry classification ending early because a `RetryAction::RetryForbidden` was emitted"));

  // Custom 0 ranks with the status-code classifier; the later registration has the final word.
  Fixed first("First", RetryAction::throttling_error(), ClassifierPriority::other(0));
  Fixed second("Second", RetryAction::server_error(), ClassifierPriority::http_status_code_classifier());
  // At 5 it runs after both classifiers at 0, wherever it is registered. Its NoAction must leave
  // the earlier verdict in place, so the last classifier to run is not necessarily the one that
  // decides.
  Fixed silent("Silent", RetryAction::no_action_indicated(), ClassifierPriority::other(5));
  // First and Second tie at 0 and keep this order, so Second runs later and its server error
  // replaces the throttling verdict.
  EXPECT_EQ(verdict(run({SharedRetryClassifier::new_(silent), SharedRetryClassifier::new_(first),
                         SharedRetryClassifier::new_(second)},
                        ctx)),
            "ServerError");
  // With the two registrations swapped the result flips to First's throttling verdict, so the tie
  // is settled by registration and not by name or by how the priority was made.
  EXPECT_EQ(verdict(run({SharedRetryClassifier::new_(second), SharedRetryClassifier::new_(first),
                         SharedRetryClassifier::new_(silent)},
                        ctx)),
            "ThrottlingError");
  EXPECT_TRUE(capture.sink().contains(
      "Classifier 'Second' set the result of classification to 'retry server error'"));
}

}  // namespace
