/*
 * Converts a Number, tagged as PosInt, NegInt or Float, into plain C++ types and describes
 * conversions that fail. kind_ decides which of u_, i_ and f_ is meaningful, so it is checked
 * before one of them is read. Narrowing to int32_t refuses to lose anything and returns a
 * TryFromNumberError instead, while widening to double accepts rounding.
 */
#include "klt_tamber_types/number.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "klt_tamber_types/primitive.h"

namespace klt_tamber_types {

namespace error {

std::string TryFromNumberError::display() const {
  return std::visit(
      [](const auto& k) -> std::string {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, OutsideIntegerRange>) {
          return "integer too large";
        } else if constexpr (std::is_same_v<K, U64ToFloatLossyConversion>) {
          // The suffix is joined straight to the digits, so 5 reads as `5u64`.
          return "cannot convert " + std::to_string(k.value) +
                 "u64 into a floating point type without precision loss";
        } else if constexpr (std::is_same_v<K, I64ToFloatLossyConversion>) {
          return "cannot convert " + std::to_string(k.value) +
                 "i64 into a floating point type without precision loss";
        } else if constexpr (std::is_same_v<K, F64ToF32LossyConversion>) {
          // float_plain writes no exponent, so 1e10 appears as 10000000000f64.
          return "will not attempt to convert " + primitive::float_plain(k.value) + "f64 into a f32";
        } else if constexpr (std::is_same_v<K, FloatToIntegerLossyConversion>) {
          return "cannot convert floating point number " + primitive::float_plain(k.value) +
                 " into an integer";
        } else {
          return "cannot convert negative integer " + std::to_string(k.value) +
                 " into an unsigned integer type";
        }
      },
      kind_);
}

void TryFromNumberError::debug_fmt(base::Formatter& f) const {
  f.debug_struct("TryFromNumberError")
      .field_with("kind",
                  [&](base::Formatter& g) {
                    std::visit(
                        [&](const auto& k) {
                          using K = std::decay_t<decltype(k)>;
                          if constexpr (std::is_same_v<K, OutsideIntegerRange>) {
                            g.debug_tuple("OutsideIntegerRange").field(k.source).finish();
                          } else if constexpr (std::is_same_v<K, U64ToFloatLossyConversion>) {
                            g.debug_tuple("U64ToFloatLossyConversion").field(k.value).finish();
                          } else if constexpr (std::is_same_v<K, I64ToFloatLossyConversion>) {
                            g.debug_tuple("I64ToFloatLossyConversion").field(k.value).finish();
                          } else if constexpr (std::is_same_v<K, F64ToF32LossyConversion>) {
                            g.debug_tuple("F64ToF32LossyConversion").field(k.value).finish();
                          } else if constexpr (std::is_same_v<K, FloatToIntegerLossyConversion>) {
                            g.debug_tuple("FloatToIntegerLossyConversion").field(k.value).finish();
                          } else {
                            g.debug_tuple("NegativeToUnsignedLossyConversion").field(k.value).finish();
                          }
                        },
                        kind_);
                  })
      .finish();
}

// Only an out-of-range integer carries a nested error; the pointer refers into kind_ and dies with
// this object.
const base::Error* TryFromNumberError::source() const {
  if (const auto* k = std::get_if<OutsideIntegerRange>(&kind_)) return &k->source;
  return nullptr;
}

}  // namespace error

double Number::to_f64() const {
  switch (kind_) {
    case Kind::PosInt:
      // A double holds 53 significant bits, so integers beyond 2^53 may be rounded:
      // 9007199254740993 has no exact double.
      return static_cast<double>(u_);
    case Kind::NegInt:
      return static_cast<double>(i_);
    case Kind::Float:
      break;
  }
  return f_;
}

base::Result<int32_t, error::TryFromNumberError> Number::to_i32() const {
  using E = error::TryFromNumberError;
  constexpr int64_t MAX = std::numeric_limits<int32_t>::max();
  constexpr int64_t MIN = std::numeric_limits<int32_t>::min();
  switch (kind_) {
    case Kind::PosInt:
      // The comparison is unsigned, so values above the int64_t range are caught as well:
      // 2147483647 passes and 2147483648 fails.
      if (u_ > static_cast<uint64_t>(MAX)) return base::err(E(E::OutsideIntegerRange{}));
      return static_cast<int32_t>(u_);
    case Kind::NegInt:
      // Both ends are checked, so the cast does not depend on i_ being negative.
      if (i_ < MIN || i_ > MAX) return base::err(E(E::OutsideIntegerRange{}));
      return static_cast<int32_t>(i_);
    case Kind::Float:
      break;
  }
  // Clamp, truncate and check that nothing was lost on the way back.
  double clamped = std::isnan(f_) ? 0.0 : std::clamp(f_, static_cast<double>(MIN), static_cast<double>(MAX));
  // Casting a double outside the int32_t range is undefined behaviour, so the clamp must come
  // first and NaN must become 0.
  const auto truncated = static_cast<int32_t>(clamped);
  // The comparison is against the unclamped f_: 3.0 returns 3; 3.5 truncates to 3 and fails;
  // 2147483648.0 clamps to 2147483647 and fails; NaN equals nothing and fails; -0.0 returns 0.
  if (static_cast<double>(truncated) == f_) return truncated;
  return base::err(E(E::FloatToIntegerLossyConversion{f_}));
}

bool operator==(const Number& a, const Number& b) {
  // Numbers of different kinds are never equal, so PosInt 1 differs from Float 1.0; two NaN floats
  // also differ.
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Number::Kind::PosInt:
      return a.u_ == b.u_;
    case Number::Kind::NegInt:
      return a.i_ == b.i_;
    case Number::Kind::Float:
      break;
  }
  return a.f_ == b.f_;
}

void Number::debug_fmt(base::Formatter& f) const {
  switch (kind_) {
    case Kind::PosInt:
      f.debug_tuple("PosInt").field(u_).finish();
      return;
    case Kind::NegInt:
      f.debug_tuple("NegInt").field(i_).finish();
      return;
    case Kind::Float:
      f.debug_tuple("Float").field(f_).finish();
      return;
  }
}

}  // namespace klt_tamber_types
