#pragma once
// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF): checking, decoding one
// sequence, encoding a code point, and the lossy conversion that replaces each maximal invalid
// subpart with U+FFFD. Every library checks text with these, so they all agree on what is valid.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base::utf8 {

// Where a check failed: the length of the valid prefix, and the length of the invalid sequence
// there, or nothing when the input ends inside a sequence that could still be completed.
struct Invalid {
  size_t valid_up_to = 0;
  std::optional<uint8_t> error_len;
  friend bool operator==(const Invalid&, const Invalid&) = default;
};

// Length of the valid sequence at s[i] (1 to 4), or 0 when the bytes there are not valid UTF-8.
size_t sequence_length(std::string_view s, size_t i);

struct Decoded {
  char32_t code_point;
  size_t length;
};
// The code point at s[i] and the length of its sequence, or nothing when the bytes are not valid.
std::optional<Decoded> decode(std::string_view s, size_t i);

std::optional<Invalid> check(std::string_view s);
bool is_valid(std::string_view s);
// Offset of the first byte that does not start a valid sequence, or nothing for valid text.
inline std::optional<size_t> first_invalid(std::string_view s) {
  if (auto bad = check(s)) return bad->valid_up_to;
  return std::nullopt;
}

std::string lossy(std::string_view s);

// For logs: a text longer than `limit` bytes cut at the last character start at or before
// `limit`, followed by "... (N bytes more)".
std::string clip_for_log(std::string text, size_t limit);
void push(std::string& out, char32_t code_point);

// The Unicode White_Space property (25 code points).
bool is_white_space(char32_t c);
// Length of the White_Space character that starts at s[i], or 0.
size_t white_space_at(std::string_view s, size_t i);
// `s` without White_Space characters at the chosen ends.
std::string_view trim_white_space(std::string_view s, bool start = true, bool end = true);

}  // namespace base::utf8
