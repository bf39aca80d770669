#pragma once
// A strict DER reader: definite lengths in minimal form only, tags below 31, no indefinite forms.
// Everything the verifier reads comes from the peer, so every accessor checks its bounds.

#include <cstdint>
#include <optional>

#include "tls/provider.h"

namespace tls::der {

inline constexpr uint8_t SEQUENCE = 0x30;
inline constexpr uint8_t SET = 0x31;
inline constexpr uint8_t INTEGER = 0x02;
inline constexpr uint8_t BIT_STRING = 0x03;
inline constexpr uint8_t OCTET_STRING = 0x04;
inline constexpr uint8_t NULL_TAG = 0x05;
inline constexpr uint8_t OID = 0x06;
inline constexpr uint8_t BOOLEAN = 0x01;
inline constexpr uint8_t UTC_TIME = 0x17;
inline constexpr uint8_t GENERALIZED_TIME = 0x18;

struct Element {
  uint8_t tag = 0;
  ByteView content;
  ByteView whole;  // tag, length and content
};

class Reader {
 public:
  explicit Reader(ByteView data) : data_(data) {}
  bool empty() const { return data_.empty(); }
  ByteView rest() const { return data_; }
  std::optional<uint8_t> peek_tag() const {
    if (data_.empty()) return std::nullopt;
    return data_[0];
  }
  // The next element of any tag.
  std::optional<Element> next();
  // The next element, which must carry `tag`.
  std::optional<ByteView> expect(uint8_t tag);
  // The next element if it carries `tag`; nullopt (nothing consumed) otherwise. Sets `bad` on a
  // malformed element.
  std::optional<ByteView> optional(uint8_t tag, bool& bad);

 private:
  ByteView data_;
};

// A non-negative INTEGER without its sign byte; nullopt for negatives or a non-minimal encoding.
std::optional<ByteView> unsigned_integer(ByteView content);
std::optional<int64_t> small_integer(ByteView content);
// A BIT STRING with no unused bits.
std::optional<ByteView> bit_string_bytes(ByteView content);

}  // namespace tls::der
