#pragma once
// The one error of the service-client handle; each kind has a fixed one-line text.

#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "blvn_driftquill_client/client.h"
#include "blvn_driftquill_streaming_client/errors.h"
#include "blvn_marwick_client/client.h"
#include "blvn_ydeveloper_streaming_client/errors.h"
#include "klt_tamber_types/error/operation.h"
#include "klt_tamber_types/event_stream.h"

namespace yeb_api_client::error {

namespace dq = blvn_driftquill_client;
namespace result = klt_tamber_runtime_api::client::result;
using klt_tamber_types::event_stream::RawMessage;

class Error : public base::Error {
 public:
  struct Credentials {
    base::BoxError error;
  };
  struct GenerateCompletions {
    result::SdkError<dq::operation::GenerateCompletionsError> error;
  };
  struct GenerateRecommendations {
    result::SdkError<blvn_marwick_client::GenerateRecommendationsError> error;
  };
  struct ListAvailableCustomizations {
    dq::SdkError<dq::operation::ListAvailableCustomizations> error;
  };
  struct ListAvailableServices {
    dq::SdkError<blvn_marwick_client::operation::ListCustomizations> error;
  };
  struct DriftquillGenerateAssistantResponse {
    result::SdkError<blvn_driftquill_streaming_client::operation::generate_assistant_response::
                         GenerateAssistantResponseError>
        error;
  };
  struct YDeveloperSendMessage {
    result::SdkError<blvn_ydeveloper_streaming_client::operation::send_message::SendMessageError> error;
  };
  struct DriftquillChatResponseStream {
    result::SdkError<blvn_driftquill_streaming_client::types::error::ChatResponseStreamError, RawMessage>
        error;
  };
  struct YDeveloperChatResponseStream {
    result::SdkError<blvn_ydeveloper_streaming_client::types::error::ChatResponseStreamError, RawMessage>
        error;
  };
  struct QuotaBreach {
    std::string_view text;
  };
  struct ContextWindowOverflow {};
  struct TamberBuild {
    klt_tamber_types::error::BuildError error;
  };
  struct UnsupportedMarwick {
    std::string_view action;
  };
  struct ListAvailableProfilesError {
    dq::SdkError<dq::operation::ListAvailableProfiles> error;
  };
  // A telemetry event the service did not take: reported, so its sender can log it.
  struct SendTelemetryEvent {
    dq::SdkError<dq::operation::SendTelemetryEvent> error;
  };
  using Kind =
      std::variant<Credentials, GenerateCompletions, GenerateRecommendations, ListAvailableCustomizations,
                   ListAvailableServices, DriftquillGenerateAssistantResponse, YDeveloperSendMessage,
                   DriftquillChatResponseStream, YDeveloperChatResponseStream, QuotaBreach,
                   ContextWindowOverflow, TamberBuild, UnsupportedMarwick, ListAvailableProfilesError,
                   SendTelemetryEvent>;

  template <class K>
  Error(K k) : kind_(std::move(k)) {}  // NOLINT: each kind converts
  const Kind& kind() const { return kind_; }

  std::string display() const override;
  const base::Error* source() const override;
  void debug_fmt(base::Formatter& f) const override;

 private:
  Kind kind_;
};

}  // namespace yeb_api_client::error
