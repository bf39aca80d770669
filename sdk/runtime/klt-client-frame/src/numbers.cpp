#include "klt_client_frame/numbers.h"

#include <cmath>
#include <limits>

namespace klt_client_frame::numbers {

namespace {
using klt_tamber_json::deserialize::DeserializeError;
using klt_tamber_types::Number;

DeserializeError invalid() { return DeserializeError(DeserializeError::InvalidNumber{}, std::nullopt); }

template <class I>
I saturate(double v) {
  if (std::isnan(v)) return 0;
  // The limits as doubles: max() rounds up to 2^63 (or 2^31 exactly), so compare with >=.
  constexpr double hi = static_cast<double>(std::numeric_limits<I>::max());
  constexpr double lo = static_cast<double>(std::numeric_limits<I>::min());
  if (v >= hi) return std::numeric_limits<I>::max();
  if (v <= lo) return std::numeric_limits<I>::min();
  return static_cast<I>(v);
}

template <class I>
base::Result<I, DeserializeError> exact(const Number& n) {
  switch (n.kind()) {
    case Number::Kind::PosInt:
      if (n.as_pos_int() > static_cast<uint64_t>(std::numeric_limits<I>::max())) return base::err(invalid());
      return static_cast<I>(n.as_pos_int());
    case Number::Kind::NegInt:
      if (n.as_neg_int() < static_cast<int64_t>(std::numeric_limits<I>::min())) return base::err(invalid());
      return static_cast<I>(n.as_neg_int());
    case Number::Kind::Float: {
      const double v = n.as_float();
      const I i = saturate<I>(v);
      if (static_cast<double>(i) != v) return base::err(invalid());
      return i;
    }
  }
  return base::err(invalid());
}
}  // namespace

int64_t saturating_f64_to_i64(double v) { return saturate<int64_t>(v); }
int32_t saturating_f64_to_i32(double v) { return saturate<int32_t>(v); }

base::Result<int64_t, DeserializeError> exact_i64(const Number& n) { return exact<int64_t>(n); }
base::Result<int32_t, DeserializeError> exact_i32(const Number& n) { return exact<int32_t>(n); }

}  // namespace klt_client_frame::numbers
