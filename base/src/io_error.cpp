#include "base/io_error.h"

#include <cerrno>
#include <cstring>

namespace base {

std::string_view io_error_kind_name(IoErrorKind k) {
  switch (k) {
    case IoErrorKind::NotFound:
      return "NotFound";
    case IoErrorKind::PermissionDenied:
      return "PermissionDenied";
    case IoErrorKind::ConnectionRefused:
      return "ConnectionRefused";
    case IoErrorKind::ConnectionReset:
      return "ConnectionReset";
    case IoErrorKind::AlreadyExists:
      return "AlreadyExists";
    case IoErrorKind::WouldBlock:
      return "WouldBlock";
    case IoErrorKind::InvalidInput:
      return "InvalidInput";
    case IoErrorKind::InvalidData:
      return "InvalidData";
    case IoErrorKind::TimedOut:
      return "TimedOut";
    case IoErrorKind::WriteZero:
      return "WriteZero";
    case IoErrorKind::Interrupted:
      return "Interrupted";
    case IoErrorKind::Unsupported:
      return "Unsupported";
    case IoErrorKind::UnexpectedEof:
      return "UnexpectedEof";
    case IoErrorKind::OutOfMemory:
      return "OutOfMemory";
    case IoErrorKind::Other:
      return "Other";
  }
  return "Other";
}

std::string_view io_error_kind_text(IoErrorKind k) {
  switch (k) {
    case IoErrorKind::NotFound:
      return "entity not found";
    case IoErrorKind::PermissionDenied:
      return "permission denied";
    case IoErrorKind::ConnectionRefused:
      return "connection refused";
    case IoErrorKind::ConnectionReset:
      return "connection reset";
    case IoErrorKind::AlreadyExists:
      return "entity already exists";
    case IoErrorKind::WouldBlock:
      return "operation would block";
    case IoErrorKind::InvalidInput:
      return "invalid input parameter";
    case IoErrorKind::InvalidData:
      return "invalid data";
    case IoErrorKind::TimedOut:
      return "timed out";
    case IoErrorKind::WriteZero:
      return "write zero";
    case IoErrorKind::Interrupted:
      return "operation interrupted";
    case IoErrorKind::Unsupported:
      return "unsupported";
    case IoErrorKind::UnexpectedEof:
      return "unexpected end of file";
    case IoErrorKind::OutOfMemory:
      return "out of memory";
    case IoErrorKind::Other:
      return "other error";
  }
  return "other error";
}

IoErrorKind io_error_kind_from_errno(int code) {
  switch (code) {
    case ENOENT:
      return IoErrorKind::NotFound;
    case EACCES:
    case EPERM:
      return IoErrorKind::PermissionDenied;
    case ECONNREFUSED:
      return IoErrorKind::ConnectionRefused;
    case ECONNRESET:
      return IoErrorKind::ConnectionReset;
    case EEXIST:
      return IoErrorKind::AlreadyExists;
    case EAGAIN:
      return IoErrorKind::WouldBlock;
    case EINVAL:
      return IoErrorKind::InvalidInput;
    case ETIMEDOUT:
      return IoErrorKind::TimedOut;
    case EINTR:
      return IoErrorKind::Interrupted;
    case ENOSYS:
    case EOPNOTSUPP:
      return IoErrorKind::Unsupported;
    case ENOMEM:
      return IoErrorKind::OutOfMemory;
    default:
      return IoErrorKind::Other;
  }
}

IoError::IoError(Repr repr, IoErrorKind kind, int code, std::string message)
    : repr_(repr), kind_(kind), os_code_(code), message_(std::move(message)) {}

IoError::IoError(IoErrorKind kind, std::string message)
    : IoError(Repr::Custom, kind, 0, std::move(message)) {}

IoError::IoError(IoErrorKind kind) : IoError(Repr::Simple, kind, 0, std::string(io_error_kind_text(kind))) {}

IoError IoError::from_errno(int code) {
  char buf[256];
  const char* text = strerror_r(code, buf, sizeof buf);
  return IoError(Repr::Os, io_error_kind_from_errno(code), code, text);
}

IoError IoError::last_os_error() { return from_errno(errno); }

IoError::IoError(std::error_code code)
    : IoError(code.category() == std::system_category()
                  ? from_errno(code.value())
                  : IoError(Repr::Custom, io_error_kind_from_errno(code.value()), 0, code.message())) {}

std::string IoError::display() const {
  if (repr_ == Repr::Os) return message_ + " (os error " + std::to_string(os_code_) + ")";
  return message_;
}

void IoError::debug_fmt(Formatter& f) const {
  switch (repr_) {
    case Repr::Os:
      f.debug_struct("Os")
          .field("code", os_code_)
          .field_display("kind", io_error_kind_name(kind_))
          .field("message", message_)
          .finish();
      break;
    case Repr::Simple:
      f.debug_tuple("Kind").field_with([&](Formatter& g) { g.write(io_error_kind_name(kind_)); }).finish();
      break;
    case Repr::Custom:
      f.debug_struct("Custom")
          .field_display("kind", io_error_kind_name(kind_))
          .field("error", message_)
          .finish();
      break;
  }
}

}  // namespace base
