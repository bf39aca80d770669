#pragma once
// Canonical texts of primitive values for text protocols (query bodies, JSON numbers), and the
// integer reader for element text.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace klt_tamber_types::primitive {

class Encoder {
 public:
  explicit Encoder(bool v) : kind_(Kind::Bool), b_(v) {}
  explicit Encoder(int8_t v) : kind_(Kind::Signed), i_(v) {}
  explicit Encoder(int16_t v) : kind_(Kind::Signed), i_(v) {}
  explicit Encoder(int32_t v) : kind_(Kind::Signed), i_(v) {}
  explicit Encoder(int64_t v) : kind_(Kind::Signed), i_(v) {}
  explicit Encoder(uint64_t v) : kind_(Kind::Unsigned), u_(v) {}
  explicit Encoder(float v) : kind_(Kind::F32), f32_(v) {}
  explicit Encoder(double v) : kind_(Kind::F64), f64_(v) {}

  // The text borrows this encoder's buffer (or a static text); no allocation.
  std::string_view encode();

 private:
  enum class Kind : uint8_t { Bool, Signed, Unsigned, F32, F64 };
  Kind kind_;
  union {
    bool b_;
    int64_t i_;
    uint64_t u_;
    float f32_;
    double f64_;
  };
  std::array<char, 48> buf_{};
};

// The shortest round-trip text of a float in the layout of the text protocols: plain up to 16
// (f64) or 13 (f32) integer digits, "0.000ddd" down to four leading zeros, exponent form otherwise.
std::string_view format_f64(double v, std::array<char, 48>& buf);
std::string_view format_f32(float v, std::array<char, 48>& buf);

// The shortest round-trip digits written without an exponent (1e300 is "1" and 300 zeros), no ".0".
std::string float_plain(double v);

class PrimitiveParseFailure : public base::Error {
 public:
  explicit PrimitiveParseFailure(std::string_view type) : type_(type) {}
  std::string_view type_name() const { return type_; }
  std::string display() const override { return "failed to parse input as " + std::string(type_); }
  void debug_fmt(base::Formatter& f) const override {
    f.debug_tuple("PrimitiveParseFailure").field(type_).finish();
  }

 private:
  std::string_view type_;
};

template <class T>
[[nodiscard]] base::Result<T, PrimitiveParseFailure> parse_tamber_primitive(std::string_view s);
template <>
[[nodiscard]] base::Result<int32_t, PrimitiveParseFailure> parse_tamber_primitive<int32_t>(
    std::string_view s);

}  // namespace klt_tamber_types::primitive
