/*
 * Checks how the shape tables of two libraries become displayed text and chains of error sources.
 * Both tests build exceptions through dq::exception from a table, a name and an optional message.
 * The first compares the exceptions themselves row by row, and the second wraps them in the
 * operation and stream error types. The tests share no state, so their order does not matter.
 */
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
  // An empty message and a missing one differ: "" still prints the colon and space, as in
  // "ThrottlingError: ", while nullopt prints the head alone.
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
    // An ASSERT, because the lines below dereference e; the streamed name tells which row failed.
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
  // The fourth argument is the reason. It does not show in the display text, only in the debug
  // text searched below.
  auto throttled = *dq::exception(dq::operation::generate_assistant_response::ERRORS, "ThrottlingError",
                                  "slow", "MONTHLY_REQUEST_COUNT");
  Gar e(throttled);
  // The wrapper shows the text of the exception it carries, and its source is that exception, so
  // the same text is expected twice.
  EXPECT_EQ(e.display(), "ThrottlingError: slow");
  ASSERT_NE(e.source(), nullptr);
  EXPECT_EQ(e.source()->display(), "ThrottlingError: slow");
  // Only the start and the reason are compared, which leaves the rest of the debug layout free to
  // change.
  EXPECT_TRUE(base::debug(e).starts_with("ThrottlingError(ThrottlingError {")) << base::debug(e);
  EXPECT_NE(base::debug(e).find("MONTHLY_REQUEST_COUNT"), std::string::npos);

  using Send = yd::operation::send_message::SendMessageError;
  // An unhandled error does not display what it wraps: "underlying" is reached only through
  // source.
  auto plain = Send::unhandled(base::BoxError(base::StringError("underlying")));
  EXPECT_EQ(plain.display(), "unhandled error");
  ASSERT_NE(plain.source(), nullptr);
  EXPECT_EQ(plain.source()->display(), "underlying");
  klt_tamber_types::error::metadata::Builder meta;
  // A code in the metadata is added in parentheses, while the error above, built without metadata,
  // shows none.
  meta.code("Odd");
  EXPECT_EQ(Send::generic(meta.build()).display(), "unhandled error (Odd)");

  using Chat = yd::types::error::ChatResponseStreamError;
  Chat c(*dq::exception(yd::types::error::CHAT_RESPONSE_STREAM_ERRORS, "InternalServerError", "i"));
  ASSERT_NE(c.source(), nullptr);
  // The chain has two levels, stream error then exception, so a caller following sources stops
  // here.
  EXPECT_EQ(c.source()->source(), nullptr);
}

}  // namespace
