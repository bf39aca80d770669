#pragma once
// Reading a body to its end, and the error of that read.

#include <string>
#include <system_error>
#include <variant>

#include "base/async/runtime.h"
#include "base/error.h"
#include "base/result.h"
#include "klt_tamber_types/body.h"
#include "klt_tamber_types/bytes.h"

namespace klt_tamber_types::byte_stream {

namespace error {

// The operating-system error of an IoError kind.
class OsError : public base::Error {
 public:
  explicit OsError(std::error_code code) : code_(code) {}
  std::string display() const override { return code_.message(); }
  void debug_fmt(base::Formatter& f) const override;

 private:
  std::error_code code_;
};

struct IoError {
  OsError error;
};
struct StreamingError {
  base::BoxError source;
};
using ByteStreamErrorKind = std::variant<IoError, StreamingError>;

class Error : public base::Error {
 public:
  explicit Error(ByteStreamErrorKind kind) : kind_(std::move(kind)) {}
  static Error streaming(base::BoxError source) { return Error(StreamingError{std::move(source)}); }
  const ByteStreamErrorKind& kind() const { return kind_; }

  // "IO error" or "streaming error"; never the source's text.
  std::string display() const override;
  // `Error { kind: StreamingError(<source>) }`
  void debug_fmt(base::Formatter& f) const override;
  const base::Error* source() const override;

 private:
  ByteStreamErrorKind kind_;
};

}  // namespace error

// The whole body in one buffer. A body of one chunk is handed back without a copy; a failure of the
// body becomes a StreamingError around its error.
base::Task<base::Result<Bytes, error::Error>> collect(body::SdkBody& body);

}  // namespace klt_tamber_types::byte_stream
