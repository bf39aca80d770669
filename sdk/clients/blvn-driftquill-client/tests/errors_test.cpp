#include <gtest/gtest.h>

#include "blvn_driftquill_client/client.h"

namespace {

using namespace blvn_driftquill_client;
namespace reasons = blvn_driftquill_client::types::error;
using Op = operation::ListAvailableCustomizations;

Op::Error read(std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
  klt_tamber_runtime_api::http::Response r(400, klt_tamber_types::SdkBody::from(std::move(body)));
  for (auto& [k, v] : headers) r.headers().append(k, v);
  return klt_client_frame::protocol::read_error<Op>(r);
}

TEST(ModelledErrors, OnlyTheBodysMessageMemberGivesTheMessage) {
  struct Case {
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string display;
    std::optional<std::string> meta_message;
  };
  const Case cases[] = {
      {"",
       {{"x-blvn-errortype", "ThrottlingException"}},
       "ThrottlingError [ThrottlingException]: ",
       std::nullopt},
      {R"({"__type":"ThrottlingException","Message":"busy"})",
       {},
       "ThrottlingError [ThrottlingException]: ",
       "busy"},
      {R"({"__type":"ValidationException","errorMessage":"bad"})",
       {},
       "ValidationError [ValidationException]: ",
       "bad"},
      {R"({"__type":"AccessDeniedException","message":"no","message":null})",
       {},
       "AccessDeniedError [AccessDeniedException]: ",
       "no"},
      // The metadata compares keys as written, the exception after unescaping.
      {R"({"__type":"InternalServerException","\u006dessage":"down"})",
       {},
       "InternalServerError [InternalServerException]: down",
       std::nullopt},
      {R"({"__type":"ThrottlingException","message":"slow"})",
       {},
       "ThrottlingError [ThrottlingException]: slow",
       "slow"},
  };
  for (const auto& tc : cases) {
    auto e = read(tc.body, tc.headers);
    ASSERT_NE(e.exception(), nullptr) << tc.body << ": " << base::debug(e);
    EXPECT_EQ(e.display(), tc.display) << tc.body;
    EXPECT_EQ(e.message(), tc.meta_message) << tc.body;
  }
}

TEST(ModelledErrors, ReasonsReadAsTheirEnumerations) {
  auto throttled = read(R"({"__type":"ThrottlingException","message":"m","reason":"MONTHLY_REQUEST_COUNT"})");
  ASSERT_NE(throttled.exception(), nullptr);
  EXPECT_EQ(reasons::reason<reasons::ThrottlingExceptionReason>(*throttled.exception()),
            reasons::ThrottlingExceptionReason(reasons::ThrottlingExceptionReasonTag::MonthlyRequestCount));
  EXPECT_NE(base::debug(throttled).find("reason: Some(MonthlyRequestCount)"), std::string::npos)
      << base::debug(throttled);
  // The display never shows the reason.
  EXPECT_EQ(throttled.display(), "ThrottlingError [ThrottlingException]: m");

  auto lower = read(R"({"__type":"ThrottlingException","reason":"daily_request_count"})");
  EXPECT_NE(base::debug(lower).find(R"(reason: Some(Unknown(UnknownVariantValue("daily_request_count"))))"),
            std::string::npos)
      << base::debug(lower);
  auto denied =
      read(R"({"reason":"TEMPORARILY_SUSPENDED"})", {{"x-blvn-errortype", "AccessDeniedException"}});
  EXPECT_NE(base::debug(denied).find("reason: Some(TemporarilySuspended)"), std::string::npos);
  auto invalid =
      read(R"({"reason":"INVALID_LOCKWELL_GRANT"})", {{"x-blvn-errortype", "ValidationException"}});
  EXPECT_NE(base::debug(invalid).find("reason: Some(InvalidLockwellGrant)"), std::string::npos);
  auto none = read(R"({"message":"m"})", {{"x-blvn-errortype", "InternalServerException"}});
  EXPECT_EQ(reasons::reason<reasons::InternalServerExceptionReason>(*none.exception()), std::nullopt);
}

TEST(ModelledErrors, GenerateCompletionsErrorListsThrottlingBeforeInternal) {
  const auto& shapes = operation::GENERATE_COMPLETIONS_ERRORS;
  EXPECT_EQ(shapes[2].name, "ThrottlingError");
  EXPECT_EQ(shapes[3].name, "InternalServerError");
  operation::GenerateCompletionsError e(
      klt_client_frame::errors::ServiceException(shapes[0], {"m", std::nullopt}, {}));
  EXPECT_EQ(e.display(), "ValidationError [ValidationException]: m");
  ASSERT_NE(e.source(), nullptr);
  EXPECT_TRUE(base::debug(e).starts_with("ValidationError(ValidationError {")) << base::debug(e);
}

}  // namespace
