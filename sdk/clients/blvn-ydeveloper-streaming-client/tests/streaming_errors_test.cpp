#include <gtest/gtest.h>

#include "blvn_driftquill_streaming_client/errors.h"
#include "blvn_ydeveloper_streaming_client/errors.h"

namespace {

namespace dq = blvn_driftquill_streaming_client;
namespace yd = blvn_ydeveloper_streaming_client;

TEST(StreamingErrors, ExceptionsDisplayTheirPrefixAndMessage) {
  struct Case {
    std::span<const klt_client_frame::errors::ExceptionShape> shapes;
    std::string_view name;
    std::optional<std::string> message;
    std::string display;
  };
  const Case cases[] = {
      {dq::operation::generate_assistant_response::ERRORS, "ThrottlingError", "", "ThrottlingError: "},
      {yd::operation::send_message::ERRORS, "ThrottlingError", "slow", "ThrottlingError: slow"},
      {dq::operation::generate_assistant_response::ERRORS, "ServiceUnavailableError", "down",
       "ServiceUnavailableError [ServiceUnavailableException]: down"},
      {yd::operation::send_message::ERRORS, "DryRunOperationError", std::nullopt,
       "DryRunOperationError [DryRunOperationException]"},
      {yd::operation::send_message::ERRORS, "DryRunOperationError", "m",
       "DryRunOperationError [DryRunOperationException]: m"},
      {yd::operation::send_message::ERRORS, "ConflictError", "c", "ConflictError [ConflictException]: c"},
      {yd::operation::send_message::ERRORS, "ResourceNotFoundError", "r",
       "ResourceNotFoundError [ResourceNotFoundException]: r"},
      {yd::types::error::CHAT_RESPONSE_STREAM_ERRORS, "InternalServerError", "i", "InternalServerError: i"},
  };
  for (const auto& tc : cases) {
    auto e = dq::exception(tc.shapes, tc.name, tc.message);
    ASSERT_TRUE(e.has_value()) << tc.name;
    EXPECT_EQ(e->display(), tc.display);
    EXPECT_EQ(e->source(), nullptr);
  }
  // Each library knows only its own exceptions.
  EXPECT_FALSE(dq::exception(dq::operation::generate_assistant_response::ERRORS, "ConflictError", "x"));
  EXPECT_FALSE(dq::exception(yd::operation::send_message::ERRORS, "ServiceUnavailableError", "x"));
}

TEST(StreamingErrors, EnumerationsShowTheExceptionOrTheUnhandledCode) {
  using Gar = dq::operation::generate_assistant_response::GenerateAssistantResponseError;
  auto throttled = *dq::exception(dq::operation::generate_assistant_response::ERRORS, "ThrottlingError",
                                  "slow", "MONTHLY_REQUEST_COUNT");
  Gar e(throttled);
  EXPECT_EQ(e.display(), "ThrottlingError: slow");
  ASSERT_NE(e.source(), nullptr);
  EXPECT_EQ(e.source()->display(), "ThrottlingError: slow");
  EXPECT_TRUE(base::debug(e).starts_with("ThrottlingError(ThrottlingError {")) << base::debug(e);
  EXPECT_NE(base::debug(e).find("reason: Some(MonthlyRequestCount)"), std::string::npos) << base::debug(e);

  using Send = yd::operation::send_message::SendMessageError;
  auto plain = Send::unhandled(base::BoxError(base::StringError("underlying")));
  EXPECT_EQ(plain.display(), "unhandled error");
  ASSERT_NE(plain.source(), nullptr);
  EXPECT_EQ(plain.source()->display(), "underlying");
  klt_tamber_types::error::metadata::Builder meta;
  meta.code("Odd");
  EXPECT_EQ(Send::generic(meta.build()).display(), "unhandled error (Odd)");

  using Chat = yd::types::error::ChatResponseStreamError;
  Chat c(*dq::exception(yd::types::error::CHAT_RESPONSE_STREAM_ERRORS, "InternalServerError", "i"));
  ASSERT_NE(c.source(), nullptr);
  EXPECT_EQ(c.source()->source(), nullptr);
}

TEST(StreamingErrors, ReasonsAndResponseCodesShowAsTheirValues) {
  namespace dqe = dq::types::error;
  namespace yde = yd::types::error;
  struct Case {
    std::span<const klt_client_frame::errors::ExceptionShape> shapes;
    std::string_view name;
    std::string reason;
    std::string shown;
  };
  const Case cases[] = {
      {dq::operation::generate_assistant_response::ERRORS, "ServiceQuotaExceededError",
       "OVERAGE_REQUEST_LIMIT_EXCEEDED", "reason: Some(OverageRequestLimitExceeded)"},
      {yd::operation::send_message::ERRORS, "ServiceQuotaExceededError", "CONVERSATION_LIMIT_EXCEEDED",
       "reason: Some(ConversationLimitExceeded)"},
      {yd::operation::send_message::ERRORS, "ConflictError", "CUSTOMER_LOCKWELL_KEY_INVALID_KEY_POLICY",
       "reason: Some(CustomerLockwellKeyInvalidKeyPolicy)"},
      {yd::operation::send_message::ERRORS, "ConflictError", "MISMATCHED_LOCKWELL_KEY",
       "reason: Some(MismatchedLockwellKey)"},
      {dq::operation::generate_assistant_response::ERRORS, "ValidationError", "INVALID_CONVERSATION_ID",
       "reason: Some(InvalidConversationId)"},
      {yd::operation::send_message::ERRORS, "AccessDeniedError",
       "UNAUTHORIZED_WORKSPACE_CONTEXT_FEATURE_ACCESS",
       "reason: Some(UnauthorizedWorkspaceContextFeatureAccess)"},
      {dq::types::error::CHAT_RESPONSE_STREAM_ERRORS, "InternalServerError", "MODEL_TEMPORARILY_UNAVAILABLE",
       "reason: Some(ModelTemporarilyUnavailable)"},
      {yd::operation::send_message::ERRORS, "ThrottlingError", "SOMETHING_NEW",
       R"(reason: Some(Unknown(UnknownVariantValue("SOMETHING_NEW"))))"},
  };
  for (const auto& tc : cases) {
    auto e = dq::exception(tc.shapes, tc.name, "m", tc.reason);
    ASSERT_TRUE(e.has_value()) << tc.name;
    EXPECT_NE(base::debug(*e).find(tc.shown), std::string::npos) << base::debug(*e);
    EXPECT_EQ(e->display().find(tc.reason), std::string::npos);
  }
  auto conflict =
      *yd::exception(yd::operation::send_message::ERRORS, "ConflictError", "m", "MISMATCHED_LOCKWELL_KEY");
  EXPECT_EQ(yde::reason<yde::ConflictExceptionReason>(conflict),
            yde::ConflictExceptionReason(yde::ConflictExceptionReasonTag::MismatchedLockwellKey));

  // The dry run's response code is a number; it may be absent, and so may its message.
  auto dry =
      *yd::exception_with_code(yd::operation::send_message::ERRORS, "DryRunOperationError", std::nullopt, -7);
  EXPECT_EQ(yd::response_code(dry), -7);
  EXPECT_NE(base::debug(dry).find("response_code: Some(-7)"), std::string::npos) << base::debug(dry);
  EXPECT_NE(base::debug(dry).find("message: None"), std::string::npos) << base::debug(dry);
  auto bare = *yd::exception_with_code(yd::operation::send_message::ERRORS, "DryRunOperationError", "m",
                                       std::nullopt);
  EXPECT_EQ(yd::response_code(bare), std::nullopt);
  EXPECT_NE(base::debug(bare).find("response_code: None"), std::string::npos);

  // Every other exception always has a message, the empty one when none was given.
  auto quiet = *dq::exception(yd::operation::send_message::ERRORS, "ResourceNotFoundError", std::nullopt);
  EXPECT_EQ(quiet.display(), "ResourceNotFoundError [ResourceNotFoundException]: ");
}

}  // namespace
