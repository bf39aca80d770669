#include "yeb_api_client/error.h"

#include <gtest/gtest.h>

namespace {

using yeb_api_client::error::Error;
namespace result = klt_tamber_runtime_api::client::result;
namespace dqs = blvn_driftquill_streaming_client;
namespace yds = blvn_ydeveloper_streaming_client;
using klt_tamber_types::event_stream::RawMessage;

klt_tamber_runtime_api::http::Response http() {
  return klt_tamber_runtime_api::http::Response(400, klt_tamber_types::SdkBody::from(""));
}
RawMessage stream_message() { return RawMessage::decoded({{{":message-type", "exception"}}, "{}"}); }

// A throttling (or internal) exception of `shapes`, as the service error of call kind `K`.
template <class K, class E, class R>
Error service_error(std::span<const klt_client_frame::errors::ExceptionShape> shapes, std::string_view name,
                    R raw) {
  auto ex = *dqs::exception(shapes, name, "slow");
  return Error(K{result::SdkError<E, R>::service_error(E(std::move(ex)), std::move(raw))});
}

TEST(ErrorKinds, EveryServiceCallKindShowsItsOperationErrorAndHoldsTheCallAsCause) {
  struct Case {
    Error error;
    std::string display;
    std::string debug_start;
  };
  const Case cases[] = {
      {service_error<Error::GenerateCompletions, blvn_driftquill_client::operation::GenerateCompletionsError>(
           blvn_driftquill_client::operation::GENERATE_COMPLETIONS_ERRORS, "ThrottlingError", http()),
       "ThrottlingError [ThrottlingException]: slow",
       "GenerateCompletions(ServiceError(ServiceError { source: "},
      {service_error<Error::GenerateRecommendations, blvn_marwick_client::GenerateRecommendationsError>(
           blvn_marwick_client::operation::generate_recommendations::ERRORS, "ThrottlingError", http()),
       "ThrottlingError [ThrottlingException]: slow", "GenerateRecommendations(ServiceError("},
      {service_error<Error::DriftquillGenerateAssistantResponse,
                     dqs::operation::generate_assistant_response::GenerateAssistantResponseError>(
           dqs::operation::generate_assistant_response::ERRORS, "ThrottlingError", http()),
       "ThrottlingError: slow", "DriftquillGenerateAssistantResponse(ServiceError("},
      {service_error<Error::YDeveloperSendMessage, yds::operation::send_message::SendMessageError>(
           yds::operation::send_message::ERRORS, "ThrottlingError", http()),
       "ThrottlingError: slow", "YDeveloperSendMessage(ServiceError("},
      {service_error<Error::DriftquillChatResponseStream, dqs::types::error::ChatResponseStreamError>(
           dqs::types::error::CHAT_RESPONSE_STREAM_ERRORS, "InternalServerError", stream_message()),
       "InternalServerError: slow", "DriftquillChatResponseStream(ServiceError("},
      {service_error<Error::YDeveloperChatResponseStream, yds::types::error::ChatResponseStreamError>(
           yds::types::error::CHAT_RESPONSE_STREAM_ERRORS, "InternalServerError", stream_message()),
       "InternalServerError: slow", "YDeveloperChatResponseStream(ServiceError("},
      {Error(Error::YDeveloperChatResponseStream{
           result::SdkError<yds::types::error::ChatResponseStreamError, RawMessage>::response_error(
               base::BoxError(base::StringError("bad frame")), RawMessage::invalid("\x01\x02"))}),
       "response error", "YDeveloperChatResponseStream(ResponseError("},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(tc.error.display(), tc.display);
    const std::string shown = base::debug(tc.error);
    EXPECT_TRUE(shown.starts_with(tc.debug_start)) << shown;
    // Error -> the call's error -> the operation error -> the exception, which ends the chain.
    const base::Error* call = tc.error.source();
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->display(), tc.error.display() == "response error" ? "response error" : "service error");
  }
  const auto& stream = cases[4].error;
  const base::Error* op = stream.source()->source();
  ASSERT_NE(op, nullptr);
  ASSERT_NE(op->source(), nullptr);
  EXPECT_EQ(op->source()->display(), "InternalServerError: slow");
  EXPECT_EQ(op->source()->source(), nullptr);
  EXPECT_NE(base::debug(stream).find("raw: Decoded(Message { headers: [Header { name: \":message-type\""),
            std::string::npos)
      << base::debug(stream);
}

}  // namespace
