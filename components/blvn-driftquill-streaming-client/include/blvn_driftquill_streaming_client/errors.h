#pragma once
// The errors of the code-assistant streaming chat: its operation's error, its event stream's
// error and the modelled exceptions they carry. Only their texts, debug forms and causes are used.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "blvn_driftquill_client/errors.h"
#include "klt_client_frame/errors.h"

namespace blvn_driftquill_streaming_client {

namespace errors = klt_client_frame::errors;

// The reasons the streaming exceptions carry: the service's four, and two of the streaming
// interfaces' own.
namespace types::error {
using blvn_driftquill_client::types::OpenEnum;
using blvn_driftquill_client::types::error::AccessDeniedExceptionReason;
using blvn_driftquill_client::types::error::InternalServerExceptionReason;
using blvn_driftquill_client::types::error::reason;
using blvn_driftquill_client::types::error::ThrottlingExceptionReason;
using blvn_driftquill_client::types::error::ValidationExceptionReason;

struct ServiceQuotaExceededExceptionReasonTag {
  enum Known { ConversationLimitExceeded, MonthlyRequestCount, OverageRequestLimitExceeded };
  static constexpr std::string_view NAMES[] = {"ConversationLimitExceeded", "MonthlyRequestCount",
                                               "OverageRequestLimitExceeded"};
  static constexpr std::string_view WIRE[] = {"CONVERSATION_LIMIT_EXCEEDED", "MONTHLY_REQUEST_COUNT",
                                              "OVERAGE_REQUEST_LIMIT_EXCEEDED"};
};
using ServiceQuotaExceededExceptionReason = OpenEnum<ServiceQuotaExceededExceptionReasonTag>;

struct ConflictExceptionReasonTag {
  enum Known { CustomerLockwellKeyDisabled, CustomerLockwellKeyInvalidKeyPolicy, MismatchedLockwellKey };
  static constexpr std::string_view NAMES[] = {
      "CustomerLockwellKeyDisabled", "CustomerLockwellKeyInvalidKeyPolicy", "MismatchedLockwellKey"};
  static constexpr std::string_view WIRE[] = {"CUSTOMER_LOCKWELL_KEY_DISABLED",
                                              "CUSTOMER_LOCKWELL_KEY_INVALID_KEY_POLICY",
                                              "MISMATCHED_LOCKWELL_KEY"};
};
using ConflictExceptionReason = OpenEnum<ConflictExceptionReasonTag>;
}  // namespace types::error

namespace operation::generate_assistant_response {
struct Tag {
  static constexpr std::string_view ERROR_TYPE_PATH =
      "blvn_driftquill_streaming_client::operation::generate_assistant_response::"
      "GenerateAssistantResponseError";
};
using GenerateAssistantResponseError = errors::OperationError<Tag>;
// Its modelled exceptions, in variant order.
extern const errors::ExceptionShape ERRORS[6];
}  // namespace operation::generate_assistant_response

namespace types::error {
struct Tag {
  static constexpr std::string_view ERROR_TYPE_PATH =
      "blvn_driftquill_streaming_client::types::error::ChatResponseStreamError";
};
using ChatResponseStreamError = errors::OperationError<Tag>;
extern const errors::ExceptionShape CHAT_RESPONSE_STREAM_ERRORS[1];
}  // namespace types::error

// The exception named `name` ("ThrottlingError", ...) of `shapes`, with its message and extra
// member (a reason's wire text); null when the shapes have no such name. An exception whose
// message is required gets the empty text for none.
std::optional<errors::ServiceException> exception(std::span<const errors::ExceptionShape> shapes,
                                                  std::string_view name, std::optional<std::string> message,
                                                  std::optional<std::string> extra = std::nullopt,
                                                  klt_tamber_types::error::ErrorMetadata meta = {});
// The same for an exception whose extra member is a response code.
std::optional<errors::ServiceException> exception_with_code(std::span<const errors::ExceptionShape> shapes,
                                                            std::string_view name,
                                                            std::optional<std::string> message,
                                                            std::optional<int32_t> response_code,
                                                            klt_tamber_types::error::ErrorMetadata meta = {});
// The response code of an exception that has one.
std::optional<int32_t> response_code(const errors::ServiceException& e);

}  // namespace blvn_driftquill_streaming_client
