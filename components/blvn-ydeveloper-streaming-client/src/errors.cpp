/*
 * Fills the two exception tables that the header declares. Constant shapes are put together at
 * compile time from shared key lists through one helper, and the exported arrays then copy the
 * ones they need. INTERNAL goes into both arrays, so a change to it reaches the operation's error
 * and the stream's error alike.
 */
#include "blvn_ydeveloper_streaming_client/errors.h"

namespace blvn_ydeveloper_streaming_client {

namespace {
namespace reasons = blvn_driftquill_streaming_client::types::error;
using blvn_driftquill_client::types::error::VARIANTS_OF;

// Makes one list per reason type, with that type's variants in the second key. The lists have
// static storage, so the spans that shape takes of them stay valid for the whole run.
template <class Reason>
constexpr errors::ExceptionKey WITH_REASON[] = {{"message", "message"},
                                                {"reason", "reason", VARIANTS_OF<typename Reason::Tags>}};
constexpr errors::ExceptionKey MESSAGE_ONLY[] = {{"message", "message"}};
// The empty third element is there to reach the fourth, which is true here and left at its default
// in the other lists.
constexpr errors::ExceptionKey WITH_CODE[] = {{"message", "message"},
                                              {"responseCode", "response_code", {}, true}};

// Every exception but the dry run always has a message.
constexpr errors::ExceptionShape shape(std::string_view code, std::string_view name,
                                       std::span<const errors::ExceptionKey> keys, std::string_view head,
                                       std::optional<errors::ErrorKind> kind = std::nullopt,
                                       bool message_required = true) {
  // The values are placed by position and not in the order of the parameters: kind comes before
  // head.
  return {code, name, keys, kind, head, message_required};
}
constexpr auto QUOTA =
    shape("ServiceQuotaExceededException", "ServiceQuotaExceededError",
          WITH_REASON<reasons::ServiceQuotaExceededExceptionReason>, "ServiceQuotaExceededError");
constexpr auto THROTTLING =
    shape("ThrottlingException", "ThrottlingError", WITH_REASON<reasons::ThrottlingExceptionReason>,
          "ThrottlingError", errors::ErrorKind::ThrottlingError);
// The one shape whose message may be absent; kind is spelled out as nullopt to reach that last
// argument.
constexpr auto DRY_RUN = shape("DryRunOperationException", "DryRunOperationError", WITH_CODE,
                               "DryRunOperationError [DryRunOperationException]", std::nullopt, false);
constexpr auto VALIDATION = shape("ValidationException", "ValidationError",
                                  WITH_REASON<reasons::ValidationExceptionReason>, "ValidationError");
constexpr auto ACCESS_DENIED = shape("AccessDeniedException", "AccessDeniedError",
                                     WITH_REASON<reasons::AccessDeniedExceptionReason>, "AccessDeniedError");
// The head is the display prefix and is written by hand because it varies: this one adds the code
// in brackets, while VALIDATION shows the name alone.
constexpr auto CONFLICT =
    shape("ConflictException", "ConflictError", WITH_REASON<reasons::ConflictExceptionReason>,
          "ConflictError [ConflictException]");
constexpr auto INTERNAL = shape("InternalServerException", "InternalServerError",
                                WITH_REASON<reasons::InternalServerExceptionReason>, "InternalServerError",
                                errors::ErrorKind::ServerError);
constexpr auto NOT_FOUND = shape("ResourceNotFoundException", "ResourceNotFoundError", MESSAGE_ONLY,
                                 "ResourceNotFoundError [ResourceNotFoundException]");
}  // namespace

// A const array at namespace scope has internal linkage by default; the extern declaration in the
// included header makes this one visible to other files.
const errors::ExceptionShape operation::send_message::ERRORS[8] = {
    QUOTA, THROTTLING, DRY_RUN, VALIDATION, ACCESS_DENIED, CONFLICT, INTERNAL, NOT_FOUND};
const errors::ExceptionShape types::error::CHAT_RESPONSE_STREAM_ERRORS[1] = {INTERNAL};

}  // namespace blvn_ydeveloper_streaming_client
