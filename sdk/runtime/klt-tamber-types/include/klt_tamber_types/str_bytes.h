#pragma once
// Text held as a shared immutable byte buffer known to be valid UTF-8, so it can be handed out as
// text without a further check.

#include <memory>
#include <string>
#include <string_view>

#include "base/debug.h"
#include "base/result.h"
#include "klt_tamber_types/utf8.h"

namespace klt_tamber_types::str_bytes {

class StrBytes {
 public:
  StrBytes() : bytes_(std::make_shared<const std::string>()) {}
  // A std::string is taken to be UTF-8 text already; try_from checks arbitrary bytes.
  explicit StrBytes(std::string text) : bytes_(std::make_shared<const std::string>(std::move(text))) {}
  [[nodiscard]] static base::Result<StrBytes, utf8::Utf8Error> try_from(std::string_view bytes);

  std::string_view as_str() const { return *bytes_; }
  std::string_view as_bytes() const { return *bytes_; }

  friend bool operator==(const StrBytes& a, const StrBytes& b) { return *a.bytes_ == *b.bytes_; }
  // `StrBytes { bytes: b"..." }`
  void debug_fmt(base::Formatter& f) const;

 private:
  std::shared_ptr<const std::string> bytes_;
};

}  // namespace klt_tamber_types::str_bytes
