#pragma once
// Base64 with the standard alphabet and padding.

#include <optional>
#include <string>
#include <string_view>

namespace base::base64 {

std::string encode(std::string_view bytes);
// Strict: the length is a multiple of four, padding only at the end, nothing outside the alphabet
// (white space included: a caller that allows it strips it first).
std::optional<std::string> decode(std::string_view text);

}  // namespace base::base64
