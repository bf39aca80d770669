#pragma once
// The errors of the code-assistant streaming chat: its operation's error, its event stream's
// error and the modelled exceptions they carry. Only their texts, debug forms and causes are used.

#include <optional>
#include <string>
#include <vector>

#include "klt_client_frame/errors.h"

namespace blvn_driftquill_streaming_client {

namespace errors = klt_client_frame::errors;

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
// member; null when the shapes have no such name.
std::optional<errors::ServiceException> exception(std::span<const errors::ExceptionShape> shapes,
                                                  std::string_view name, std::optional<std::string> message,
                                                  std::optional<std::string> extra = std::nullopt,
                                                  klt_tamber_types::error::ErrorMetadata meta = {});

}  // namespace blvn_driftquill_streaming_client
