#pragma once
// The input/output error every library reports file, socket and process failures with: a kind, the
// OS error number when the system gave one, and a text.

#include <string>
#include <string_view>
#include <system_error>

#include "base/debug.h"
#include "base/error.h"

namespace base {

enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  AlreadyExists,
  WouldBlock,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  Other,
};

std::string_view io_error_kind_name(IoErrorKind k);
// The kind's own description, used when an error carries no text of its own.
std::string_view io_error_kind_text(IoErrorKind k);
IoErrorKind io_error_kind_from_errno(int code);

class IoError : public base::Error {
 public:
  // An error with a text of our own.
  IoError(IoErrorKind kind, std::string message);
  // An error of a kind alone; its text is the kind's description.
  explicit IoError(IoErrorKind kind);
  // The error the system reported through errno.
  static IoError from_errno(int code);
  static IoError last_os_error();
  // A system-category code keeps its number; any other keeps its category's text.
  explicit IoError(std::error_code code);

  IoErrorKind kind() const { return kind_; }
  // The OS error number, 0 when the error did not come from the system.
  int raw_os_error() const { return os_code_; }
  const std::string& message() const { return message_; }

  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;

  bool operator==(const IoError& o) const {
    return kind_ == o.kind_ && os_code_ == o.os_code_ && message_ == o.message_;
  }

 private:
  enum class Repr { Os, Simple, Custom };
  IoError(Repr repr, IoErrorKind kind, int code, std::string message);
  Repr repr_;
  IoErrorKind kind_;
  int os_code_ = 0;
  std::string message_;
};

}  // namespace base
