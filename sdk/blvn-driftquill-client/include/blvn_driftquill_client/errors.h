#pragma once
// The service's modelled exceptions: their reason enumerations, the table that lets an exception
// show its reason by variant name, and the error of GenerateCompletions, an operation this client
// never calls but whose error the application's handle can hold.

#include <array>
#include <optional>
#include <string_view>

#include "blvn_driftquill_client/enums.h"
#include "klt_client_frame/errors.h"
#include "klt_tamber_runtime_api/client/result.h"

namespace blvn_driftquill_client::types::error {

struct AccessDeniedExceptionReasonTag {
  enum Known {
    TemporarilySuspended,
    UnauthorizedCustomizationResourceAccess,
    UnauthorizedWorkspaceContextFeatureAccess
  };
  static constexpr std::string_view NAMES[] = {"TemporarilySuspended",
                                               "UnauthorizedCustomizationResourceAccess",
                                               "UnauthorizedWorkspaceContextFeatureAccess"};
  static constexpr std::string_view WIRE[] = {"TEMPORARILY_SUSPENDED",
                                              "UNAUTHORIZED_CUSTOMIZATION_RESOURCE_ACCESS",
                                              "UNAUTHORIZED_WORKSPACE_CONTEXT_FEATURE_ACCESS"};
};
using AccessDeniedExceptionReason = OpenEnum<AccessDeniedExceptionReasonTag>;

struct InternalServerExceptionReasonTag {
  enum Known { ModelTemporarilyUnavailable };
  static constexpr std::string_view NAMES[] = {"ModelTemporarilyUnavailable"};
  static constexpr std::string_view WIRE[] = {"MODEL_TEMPORARILY_UNAVAILABLE"};
};
using InternalServerExceptionReason = OpenEnum<InternalServerExceptionReasonTag>;

struct ThrottlingExceptionReasonTag {
  enum Known { DailyRequestCount, InsufficientModelCapacity, MonthlyRequestCount };
  static constexpr std::string_view NAMES[] = {"DailyRequestCount", "InsufficientModelCapacity",
                                               "MonthlyRequestCount"};
  static constexpr std::string_view WIRE[] = {"DAILY_REQUEST_COUNT", "INSUFFICIENT_MODEL_CAPACITY",
                                              "MONTHLY_REQUEST_COUNT"};
};
using ThrottlingExceptionReason = OpenEnum<ThrottlingExceptionReasonTag>;

struct ValidationExceptionReasonTag {
  enum Known { ContentLengthExceedsThreshold, InvalidConversationId, InvalidLockwellGrant };
  static constexpr std::string_view NAMES[] = {"ContentLengthExceedsThreshold", "InvalidConversationId",
                                               "InvalidLockwellGrant"};
  static constexpr std::string_view WIRE[] = {"CONTENT_LENGTH_EXCEEDS_THRESHOLD", "INVALID_CONVERSATION_ID",
                                              "INVALID_LOCKWELL_GRANT"};
};
using ValidationExceptionReason = OpenEnum<ValidationExceptionReasonTag>;

// An enumeration's wire strings and variant names as an exception member's variant table.
template <class Tag>
constexpr auto variants_of() {
  std::array<klt_client_frame::errors::EnumVariant, std::size(Tag::WIRE)> out{};
  for (size_t i = 0; i < out.size(); ++i) out[i] = {Tag::WIRE[i], Tag::NAMES[i]};
  return out;
}
template <class Tag>
inline constexpr auto VARIANTS_OF = variants_of<Tag>();

// The exception's "reason" member as the enumeration `E`; none when the body gave none.
template <class E>
std::optional<E> reason(const klt_client_frame::errors::ServiceException& e) {
  const auto* r = e.field("reason");
  if (r == nullptr || !*r) return std::nullopt;
  return E::from(**r);
}

}  // namespace blvn_driftquill_client::types::error

namespace blvn_driftquill_client::operation {
struct GenerateCompletions {
  static constexpr std::string_view ERROR_TYPE_PATH = "blvn_driftquill_client::GenerateCompletionsError";
};
using GenerateCompletionsError = klt_client_frame::errors::OperationError<GenerateCompletions>;
// Its modelled exceptions, in variant order (throttling before internal error, unlike the others).
extern const klt_client_frame::errors::ExceptionShape GENERATE_COMPLETIONS_ERRORS[4];
}  // namespace blvn_driftquill_client::operation
