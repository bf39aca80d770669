#pragma once
// UUIDs in text form. Every place that reads one from outside input (page requests, shim sessions)
// goes through `parse_uuid`, so all accept the same four forms: hyphenated
// (67e55044-10b1-426f-9247-bb680e5fe0c8), simple (32 digits), braced ({hyphenated}) and URN
// (urn:uuid:hyphenated). Digits are accepted in either case; the text form written is lower-case
// and hyphenated.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/debug.h"
#include "base/hex.h"
#include "base/result.h"

namespace base {

using UuidBytes = std::array<uint8_t, 16>;

struct UuidError {
  std::string message;
  std::string display() const { return message; }
  void debug_fmt(Formatter& f) const { f.debug_struct("UuidError").field("message", message).finish(); }
  friend bool operator==(const UuidError&, const UuidError&) = default;
};

[[nodiscard]] Result<UuidBytes, UuidError> parse_uuid(std::string_view text);
// The hyphenated form; lower-case unless a peer wants the digits upper-case.
std::string uuid_to_string(const UuidBytes& bytes, hex::Case digits = hex::Case::Lower);

}  // namespace base
