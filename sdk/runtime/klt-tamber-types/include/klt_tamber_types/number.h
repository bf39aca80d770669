#pragma once
// The numeric value of a JSON token: an unsigned or signed 64-bit integer, or a 64-bit float.

#include <cstdint>

#include "base/debug.h"
#include "base/result.h"
#include "klt_tamber_types/error.h"

namespace klt_tamber_types {

class Number {
 public:
  enum class Kind : uint8_t { PosInt, NegInt, Float };

  static constexpr Number pos_int(uint64_t v) { return Number(Kind::PosInt, v, 0, 0.0); }
  static constexpr Number neg_int(int64_t v) { return Number(Kind::NegInt, 0, v, 0.0); }
  static constexpr Number float_(double v) { return Number(Kind::Float, 0, 0, v); }

  constexpr Kind kind() const { return kind_; }
  constexpr uint64_t as_pos_int() const { return u_; }
  constexpr int64_t as_neg_int() const { return i_; }
  constexpr double as_float() const { return f_; }

  // Integers are rounded to the nearest float.
  double to_f64() const;
  [[nodiscard]] base::Result<int32_t, error::TryFromNumberError> to_i32() const;

  friend bool operator==(const Number& a, const Number& b);
  void debug_fmt(base::Formatter& f) const;

 private:
  constexpr Number(Kind k, uint64_t u, int64_t i, double f) : kind_(k), u_(u), i_(i), f_(f) {}
  Kind kind_;
  uint64_t u_;
  int64_t i_;
  double f_;
};

}  // namespace klt_tamber_types
