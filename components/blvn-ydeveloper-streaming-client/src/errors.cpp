#include "blvn_ydeveloper_streaming_client/errors.h"

namespace blvn_ydeveloper_streaming_client {

namespace {
constexpr errors::ExceptionKey WITH_REASON[] = {{"message", "message"}, {"reason", "reason"}};
constexpr errors::ExceptionKey MESSAGE_ONLY[] = {{"message", "message"}};
constexpr errors::ExceptionKey WITH_CODE[] = {{"message", "message"}, {"responseCode", "response_code"}};

constexpr errors::ExceptionShape shape(std::string_view code, std::string_view name,
                                       std::span<const errors::ExceptionKey> keys, std::string_view head,
                                       std::optional<errors::ErrorKind> kind = std::nullopt) {
  return {code, name, keys, kind, head};
}
constexpr auto QUOTA = shape("ServiceQuotaExceededException", "ServiceQuotaExceededError", WITH_REASON,
                             "ServiceQuotaExceededError");
constexpr auto THROTTLING = shape("ThrottlingException", "ThrottlingError", WITH_REASON, "ThrottlingError",
                                  errors::ErrorKind::ThrottlingError);
constexpr auto DRY_RUN = shape("DryRunOperationException", "DryRunOperationError", WITH_CODE,
                               "DryRunOperationError [DryRunOperationException]");
constexpr auto VALIDATION = shape("ValidationException", "ValidationError", WITH_REASON, "ValidationError");
constexpr auto ACCESS_DENIED =
    shape("AccessDeniedException", "AccessDeniedError", WITH_REASON, "AccessDeniedError");
constexpr auto CONFLICT =
    shape("ConflictException", "ConflictError", WITH_REASON, "ConflictError [ConflictException]");
constexpr auto INTERNAL = shape("InternalServerException", "InternalServerError", WITH_REASON,
                                "InternalServerError", errors::ErrorKind::ServerError);
constexpr auto NOT_FOUND = shape("ResourceNotFoundException", "ResourceNotFoundError", MESSAGE_ONLY,
                                 "ResourceNotFoundError [ResourceNotFoundException]");
}  // namespace

const errors::ExceptionShape operation::send_message::ERRORS[8] = {
    QUOTA, THROTTLING, DRY_RUN, VALIDATION, ACCESS_DENIED, CONFLICT, INTERNAL, NOT_FOUND};
const errors::ExceptionShape types::error::CHAT_RESPONSE_STREAM_ERRORS[1] = {INTERNAL};

}  // namespace blvn_ydeveloper_streaming_client
