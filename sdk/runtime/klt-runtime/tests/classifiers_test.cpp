/*
 * Checks which errors the KLT error code classifier wants retried, and with what delay.
 * `with_error` builds a context holding a 400 response and an error, the classifier reads it, and
 * `verdict` turns the action into text that is compared with the expected string. `SvcError` is
 * the type the classifier is instantiated for, while `OtherError` is a foreign type that it has to
 * pass over.
 */
#include "klt_runtime/retries/classifiers.h"

#include <gtest/gtest.h>

#include <string>

#include "klt_runtime_testing/support.h"

namespace {

using namespace runtime_test;
using klt_runtime::retries::classifiers::KltErrorCodeClassifier;
using klt_tamber_types::error::ErrorMetadata;
namespace rc = klt_tamber_runtime_api::client::retries::classifiers;

// Carries a code that counts as throttling in the table below, so a verdict of no action can only
// come from the type not matching.
class OtherError : public base::Error {
 public:
  static constexpr std::string_view TYPE_PATH = "runtime_test::OtherError";
  std::string display() const override { return "other"; }
  const ErrorMetadata& meta() const { return meta_; }

 private:
  ErrorMetadata meta_ = ErrorMetadata::builder().code("ThrottlingException").build();
};

class SvcError : public base::Error {
 public:
  static constexpr std::string_view TYPE_PATH = "runtime_test::SvcError";
  // With `nullopt` the metadata is built without a code, which differs from an empty code.
  explicit SvcError(std::optional<std::string> code) {
    auto b = ErrorMetadata::builder();
    if (code) b.code(*code);
    meta_ = b.build();
  }
  const ErrorMetadata& meta() const { return meta_; }
  std::string display() const override { return "service error"; }
  void debug_fmt(base::Formatter& f) const override { f.write("SvcError"); }

 private:
  ErrorMetadata meta_;
};

// `nullopt` leaves the retry header out, whereas an empty string sends it with an empty value; the
// table covers both.
cx::InterceptorContext with_error(cx::OrchestratorError e, std::optional<std::string> retry_after) {
  cx::InterceptorContext ctx = context();
  Response resp(400);
  if (retry_after) resp.headers().insert("X-Blv-Retry-After", *retry_after);
  ctx.store_response(std::move(resp));
  ctx.store_output_or_error(cx::OutputOrError(base::unexpect, std::move(e)));
  return ctx;
}

// Only a retry has its display text compared; other actions use their debug form, such as
// `NoActionIndicated`.
std::string verdict(const rc::RetryAction& a) {
  if (a.kind() != rc::RetryAction::Kind::RetryIndicated) return base::debug(a);
  return base::display(a);
}

TEST(KltErrorCodeClassifier, Table) {
  struct Row {
    std::optional<std::string> code;
    std::optional<std::string> retry_after;
    const char* want;
  };
  // The header counts whole milliseconds in an unsigned 64-bit number: `1500` gives 1.5s, and
  // 18446744073709551615 is the largest value that fits. A sign, fraction, unit or overflow that
  // can't be read loses only the delay, not the retry, though a leading plus is accepted. Codes
  // must match exactly, including case and trailing spaces, and the header alone never causes a
  // retry.
  const Row rows[] = {
      {"ThrottlingException", std::nullopt, "retry throttling error"},
      {"ThrottlingException", "1500", "retry throttling error after 1.5s"},
      {"SlowDown", "+250", "retry throttling error after 250ms"},
      {"Throttling", "0", "retry throttling error after 0ns"},
      {"ThrottlingException", "-5", "retry throttling error"},
      {"ThrottlingException", "1.5", "retry throttling error"},
      {"ThrottlingException", "12s", "retry throttling error"},
      {"ThrottlingException", "", "retry throttling error"},
      {"ThrottlingException", "18446744073709551616", "retry throttling error"},
      {"ThrottlingException", "18446744073709551615", "retry throttling error after 18446744073709551.615s"},
      {"RequestTimeoutException", std::nullopt, "retry transient error"},
      {"RequestTimeout", "10", "retry transient error after 10ms"},
      {"throttlingException", std::nullopt, "NoActionIndicated"},
      {"SlowDownException", std::nullopt, "NoActionIndicated"},
      {"ThrottlingException ", std::nullopt, "NoActionIndicated"},
      {std::nullopt, "100", "NoActionIndicated"},
  };
  KltErrorCodeClassifier<SvcError> c;
  for (const Row& row : rows) {
    auto ctx =
        with_error(cx::OrchestratorError::operation(cx::Error::erase(SvcError(row.code))), row.retry_after);
    EXPECT_EQ(verdict(c.classify_retry(ctx)), row.want)
        << row.code.value_or("-") << " " << row.retry_after.value_or("-");
  }
  EXPECT_EQ(c.name(), "KLT Error Code");
  EXPECT_EQ(c.priority().order_value(), 9);
}

TEST(KltErrorCodeClassifier, OnlyOperationErrorsOfItsType) {
  KltErrorCodeClassifier<SvcError> c;
  // The delay header is present here, yet a timeout is not an operation error and so gets no
  // action.
  auto timeout = with_error(cx::OrchestratorError::timeout(fakes::msg("slow")), "100");
  EXPECT_EQ(verdict(c.classify_retry(timeout)), "NoActionIndicated");
  auto other_type = with_error(cx::OrchestratorError::operation(cx::Error::erase(OtherError())), "1");
  EXPECT_EQ(verdict(c.classify_retry(other_type)), "NoActionIndicated");

  // A successful output gives no action, and neither does the bare context after it, which has no
  // result stored at all.
  cx::InterceptorContext ok = context();
  ok.store_output_or_error(cx::OutputOrError(cx::Output::erase(In{})));
  EXPECT_EQ(verdict(c.classify_retry(ok)), "NoActionIndicated");
  EXPECT_EQ(verdict(c.classify_retry(context())), "NoActionIndicated");
}

}  // namespace
