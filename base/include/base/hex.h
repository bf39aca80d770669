/*
 * Turns bytes into text by having both encode overloads feed append_byte, which asks digit for
 * each half, while value maps a single character back and leaves pairing to its caller.
 */
#pragma once
// Hexadecimal digits of bytes, lower case unless asked otherwise.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace base::hex {

enum class Case { Lower, Upper };

constexpr char digit(unsigned nibble, Case c = Case::Lower) {
  return (c == Case::Lower ? "0123456789abcdef" : "0123456789ABCDEF")[nibble & 0xF];
}

inline void append_byte(std::string& out, uint8_t b, Case c = Case::Lower) {
  // High half first, so 0x3A gives "3a"; the next call can pass the whole byte because digit masks
  // off all but the low four bits.
  out += digit(b >> 4, c);
  out += digit(b, c);
}

inline std::string encode(std::span<const uint8_t> bytes, Case c = Case::Lower) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) append_byte(out, b, c);
  return out;
}

inline std::string encode(std::string_view bytes, Case c = Case::Lower) {
  return encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), c);
}

// The value of one hex digit, or -1.
constexpr int value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Either case is accepted: 'c' and 'C' both give 2 + 10 = 12.
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace base::hex
