#include "blvn_driftquill_streaming_client/errors.h"

#include <charconv>

namespace blvn_driftquill_streaming_client {

namespace {
namespace reasons = types::error;
using blvn_driftquill_client::types::error::VARIANTS_OF;

template <class Reason>
constexpr errors::ExceptionKey WITH_REASON[] = {{"message", "message"},
                                                {"reason", "reason", VARIANTS_OF<typename Reason::Tags>}};
constexpr errors::ExceptionKey MESSAGE_ONLY[] = {{"message", "message"}};

constexpr errors::ExceptionShape THROTTLING{"ThrottlingException",
                                            "ThrottlingError",
                                            WITH_REASON<reasons::ThrottlingExceptionReason>,
                                            errors::ErrorKind::ThrottlingError,
                                            "ThrottlingError",
                                            true};
constexpr errors::ExceptionShape VALIDATION{
    "ValidationException", "ValidationError", WITH_REASON<reasons::ValidationExceptionReason>,
    std::nullopt,          "ValidationError", true};
constexpr errors::ExceptionShape ACCESS_DENIED{"AccessDeniedException",
                                               "AccessDeniedError",
                                               WITH_REASON<reasons::AccessDeniedExceptionReason>,
                                               std::nullopt,
                                               "AccessDeniedError",
                                               true};
constexpr errors::ExceptionShape INTERNAL{"InternalServerException",
                                          "InternalServerError",
                                          WITH_REASON<reasons::InternalServerExceptionReason>,
                                          errors::ErrorKind::ServerError,
                                          "InternalServerError",
                                          true};
constexpr errors::ExceptionShape QUOTA{"ServiceQuotaExceededException",
                                       "ServiceQuotaExceededError",
                                       WITH_REASON<reasons::ServiceQuotaExceededExceptionReason>,
                                       std::nullopt,
                                       "ServiceQuotaExceededError",
                                       true};
constexpr errors::ExceptionShape UNAVAILABLE{"ServiceUnavailableException",
                                             "ServiceUnavailableError",
                                             MESSAGE_ONLY,
                                             errors::ErrorKind::ServerError,
                                             "ServiceUnavailableError [ServiceUnavailableException]",
                                             true};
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
    if (!message && s.message_required) message = "";
    std::vector<std::optional<std::string>> values{std::move(message)};
    if (s.keys.size() > 1) values.push_back(std::move(extra));
    return errors::ServiceException(s, std::move(values), std::move(meta));
  }
  return std::nullopt;
}

std::optional<errors::ServiceException> exception_with_code(std::span<const errors::ExceptionShape> shapes,
                                                            std::string_view name,
                                                            std::optional<std::string> message,
                                                            std::optional<int32_t> response_code,
                                                            klt_tamber_types::error::ErrorMetadata meta) {
  std::optional<std::string> code;
  if (response_code) code = std::to_string(*response_code);
  return exception(shapes, name, std::move(message), std::move(code), std::move(meta));
}

std::optional<int32_t> response_code(const errors::ServiceException& e) {
  const auto* v = e.field("response_code");
  if (v == nullptr || !*v) return std::nullopt;
  int32_t out = 0;
  const auto [end, ec] = std::from_chars((*v)->data(), (*v)->data() + (*v)->size(), out);
  if (ec != std::errc() || end != (*v)->data() + (*v)->size()) return std::nullopt;
  return out;
}

}  // namespace blvn_driftquill_streaming_client
