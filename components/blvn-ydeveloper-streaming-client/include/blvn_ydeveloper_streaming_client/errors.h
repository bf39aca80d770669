/*
 * Declares two error types for the chat client, both made from one OperationError template, and
 * the tables of exception shapes that go with them. The two Tag types share a name but live in
 * different namespaces, so each makes OperationError a distinct type and supplies its own path
 * text. The reason types and the exception helpers come from the sibling library through using
 * declarations, so both libraries work with the same types.
 */
#pragma once
// The errors of the developer edition's streaming chat: its operation's error, its event
// stream's error and the modelled exceptions they carry.

#include "blvn_driftquill_streaming_client/errors.h"

namespace blvn_ydeveloper_streaming_client {

namespace errors = klt_client_frame::errors;

namespace operation::send_message {
struct Tag {
  static constexpr std::string_view ERROR_TYPE_PATH =
      "blvn_ydeveloper_streaming_client::operation::send_message::SendMessageError";
};
using SendMessageError = errors::OperationError<Tag>;
// The bound is part of the array's type, so a new shape changes the 8 here and in the definition
// together.
extern const errors::ExceptionShape ERRORS[8];
}  // namespace operation::send_message

namespace types::error {
using blvn_driftquill_streaming_client::types::error::AccessDeniedExceptionReason;
using blvn_driftquill_streaming_client::types::error::ConflictExceptionReason;
using blvn_driftquill_streaming_client::types::error::InternalServerExceptionReason;
using blvn_driftquill_streaming_client::types::error::reason;
using blvn_driftquill_streaming_client::types::error::ServiceQuotaExceededExceptionReason;
using blvn_driftquill_streaming_client::types::error::ThrottlingExceptionReason;
using blvn_driftquill_streaming_client::types::error::ValidationExceptionReason;

struct Tag {
  static constexpr std::string_view ERROR_TYPE_PATH =
      "blvn_ydeveloper_streaming_client::types::error::ChatResponseStreamError";
};
using ChatResponseStreamError = errors::OperationError<Tag>;
extern const errors::ExceptionShape CHAT_RESPONSE_STREAM_ERRORS[1];
}  // namespace types::error

using blvn_driftquill_streaming_client::exception;
using blvn_driftquill_streaming_client::exception_with_code;
using blvn_driftquill_streaming_client::response_code;

}  // namespace blvn_ydeveloper_streaming_client
