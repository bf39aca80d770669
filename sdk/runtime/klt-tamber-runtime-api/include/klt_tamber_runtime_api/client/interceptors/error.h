#pragma once
// Errors of interceptor hooks: which hook failed, the interceptor's name and its error.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/debug.h"
#include "base/error.h"

namespace klt_tamber_runtime_api::client::interceptors::error {

using base::BoxError;

// The 19 hook kinds in hook order, then the four context-access kinds.
enum class ErrorKind : uint8_t {
  ReadBeforeExecution,
  ModifyBeforeSerialization,
  ReadBeforeSerialization,
  ReadAfterSerialization,
  ModifyBeforeRetryLoop,
  ReadBeforeAttempt,
  ModifyBeforeSigning,
  ReadBeforeSigning,
  ReadAfterSigning,
  ModifyBeforeTransmit,
  ReadBeforeTransmit,
  ReadAfterTransmit,
  ModifyBeforeDeserialization,
  ReadBeforeDeserialization,
  ReadAfterDeserialization,
  ModifyBeforeAttemptCompletion,
  ReadAfterAttempt,
  ModifyBeforeCompletion,
  ReadAfterExecution,
  InvalidRequestAccess,
  InvalidResponseAccess,
  InvalidInputAccess,
  InvalidOutputAccess,
};

inline constexpr size_t HOOK_COUNT = 19;

struct KindText {
  std::string_view debug_name;
  std::string_view hook;  // empty for the access kinds
  std::string_view message;
};

inline constexpr std::array<KindText, 23> KIND_TEXTS{{
    {"ReadBeforeExecution", "read_before_execution",
     " read_before_execution interceptor encountered an error"},
    {"ModifyBeforeSerialization", "modify_before_serialization",
     " modify_before_serialization interceptor encountered an error"},
    {"ReadBeforeSerialization", "read_before_serialization",
     " read_before_serialization interceptor encountered an error"},
    {"ReadAfterSerialization", "read_after_serialization",
     " read_after_serialization interceptor encountered an error"},
    {"ModifyBeforeRetryLoop", "modify_before_retry_loop",
     " modify_before_retry_loop interceptor encountered an error"},
    {"ReadBeforeAttempt", "read_before_attempt", " read_Before_attempt interceptor encountered an error"},
    {"ModifyBeforeSigning", "modify_before_signing",
     " modify_before_signing interceptor encountered an error"},
    {"ReadBeforeSigning", "read_before_signing", " read_before_signing interceptor encountered an error"},
    {"ReadAfterSigning", "read_after_signing", " read_after_signing interceptor encountered an error"},
    {"ModifyBeforeTransmit", "modify_before_transmit",
     " modify_before_transmit interceptor encountered an error"},
    {"ReadBeforeTransmit", "read_before_transmit", " read_before_transmit interceptor encountered an error"},
    {"ReadAfterTransmit", "read_after_transmit", " read_after_transmit interceptor encountered an error"},
    {"ModifyBeforeDeserialization", "modify_before_deserialization",
     " modify_before_deserialization interceptor encountered an error"},
    {"ReadBeforeDeserialization", "read_before_deserialization",
     " read_before_deserialization interceptor encountered an error"},
    {"ReadAfterDeserialization", "read_after_deserialization",
     " read_after_deserialization interceptor encountered an error"},
    {"ModifyBeforeAttemptCompletion", "modify_before_attempt_completion",
     " modify_before_attempt_completion interceptor encountered an error"},
    {"ReadAfterAttempt", "read_after_attempt", " read_after_attempt interceptor encountered an error"},
    {"ModifyBeforeCompletion", "modify_before_completion",
     " modify_before_completion interceptor encountered an error"},
    {"ReadAfterExecution", "read_after_execution", " read_after_execution interceptor encountered an error"},
    {"InvalidRequestAccess", "", "tried to access the request before request serialization"},
    {"InvalidResponseAccess", "", "tried to access the response before transmitting a request"},
    {"InvalidInputAccess", "", "tried to access the input after request serialization"},
    {"InvalidOutputAccess", "", "tried to access the output before response deserialization"},
}};

constexpr const KindText& kind_text(ErrorKind k) { return KIND_TEXTS[static_cast<size_t>(k)]; }
constexpr bool is_hook_kind(ErrorKind k) { return static_cast<size_t>(k) < HOOK_COUNT; }
inline void debug_fmt(base::Formatter& f, ErrorKind k) { f.write(kind_text(k).debug_name); }

class InterceptorError : public base::Error {
 public:
  static constexpr std::string_view TYPE_PATH =
      "klt_tamber_runtime_api::client::interceptors::error::InterceptorError";

  // A failed hook: the kind names the hook, the name is copied.
  static InterceptorError hook(ErrorKind kind, std::string_view interceptor_name, BoxError source) {
    return InterceptorError(kind, std::string(interceptor_name), std::move(source));
  }
  static InterceptorError access(ErrorKind kind) { return InterceptorError(kind, std::nullopt, BoxError()); }
  InterceptorError(ErrorKind kind, std::optional<std::string> interceptor_name, BoxError source)
      : kind_(kind), interceptor_name_(std::move(interceptor_name)), source_(std::move(source)) {}

  ErrorKind kind() const { return kind_; }
  const std::optional<std::string>& interceptor_name() const { return interceptor_name_; }
  const BoxError& source_error() const { return source_; }

  std::string display() const override {
    const auto& t = kind_text(kind_);
    if (!is_hook_kind(kind_)) return std::string(t.message);
    std::string out = interceptor_name_.value_or(std::string());
    out += t.message;
    return out;
  }
  const base::Error* source() const override { return source_.get(); }
  void debug_fmt(base::Formatter& f) const override {
    auto s = f.debug_struct("InterceptorError");
    s.field("kind", kind_).field("interceptor_name", interceptor_name_);
    s.field_with("source", [&](base::Formatter& ff) {
      if (source_) {
        ff.debug_tuple("Some").field(source_).finish();
      } else {
        ff.write("None");
      }
    });
    s.finish();
  }

 private:
  ErrorKind kind_;
  std::optional<std::string> interceptor_name_;
  BoxError source_;
};

// Puts a context message in front of another error; displays only the message.
class ContextAttachedError : public base::Error {
 public:
  ContextAttachedError(std::string_view context, BoxError source)
      : context_(context), source_(std::move(source)) {}
  std::string display() const override { return context_; }
  const base::Error* source() const override { return source_.get(); }
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("ContextAttachedError").field("context", context_).field("source", source_).finish();
  }

 private:
  std::string context_;
  BoxError source_;
};

}  // namespace klt_tamber_runtime_api::client::interceptors::error
