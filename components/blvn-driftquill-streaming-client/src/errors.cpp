#include "blvn_driftquill_streaming_client/errors.h"

namespace blvn_driftquill_streaming_client {

namespace {
constexpr errors::ExceptionKey WITH_REASON[] = {{"message", "message"}, {"reason", "reason"}};
constexpr errors::ExceptionKey MESSAGE_ONLY[] = {{"message", "message"}};

constexpr errors::ExceptionShape THROTTLING{"ThrottlingException", "ThrottlingError", WITH_REASON,
                                            errors::ErrorKind::ThrottlingError, "ThrottlingError"};
constexpr errors::ExceptionShape VALIDATION{"ValidationException", "ValidationError", WITH_REASON,
                                            std::nullopt, "ValidationError"};
constexpr errors::ExceptionShape ACCESS_DENIED{"AccessDeniedException", "AccessDeniedError", WITH_REASON,
                                               std::nullopt, "AccessDeniedError"};
constexpr errors::ExceptionShape INTERNAL{"InternalServerException", "InternalServerError", WITH_REASON,
                                          errors::ErrorKind::ServerError, "InternalServerError"};
constexpr errors::ExceptionShape QUOTA{"ServiceQuotaExceededException", "ServiceQuotaExceededError",
                                       WITH_REASON, std::nullopt, "ServiceQuotaExceededError"};
constexpr errors::ExceptionShape UNAVAILABLE{"ServiceUnavailableException", "ServiceUnavailableError",
                                             MESSAGE_ONLY, errors::ErrorKind::ServerError,
                                             "ServiceUnavailableError [ServiceUnavailableException]"};
}  // namespace

const errors::ExceptionShape operation::generate_assistant_response::ERRORS[6] = {
    QUOTA, UNAVAILABLE, THROTTLING, VALIDATION, ACCESS_DENIED, INTERNAL};
const errors::ExceptionShape types::error::CHAT_RESPONSE_STREAM_ERRORS[1] = {INTERNAL};

std::optional<errors::ServiceException> exception(std::span<const errors::ExceptionShape> shapes,
                                                  std::string_view name, std::optional<std::string> message,
                                                  std::optional<std::string> extra,
                                                  klt_tamber_types::error::ErrorMetadata meta) {
  for (const auto& s : shapes) {
    if (s.name != name) continue;
    std::vector<std::optional<std::string>> values{std::move(message)};
    if (s.keys.size() > 1) values.push_back(std::move(extra));
    return errors::ServiceException(s, std::move(values), std::move(meta));
  }
  return std::nullopt;
}

}  // namespace blvn_driftquill_streaming_client
