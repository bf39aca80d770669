#pragma once
// Conversions of numbers read from service responses. A float is truncated toward zero and
// saturates at the ends of the target range (NaN gives 0), so no input reaches undefined behaviour.

#include <cstdint>

#include "base/result.h"
#include "klt_tamber_json/deserialize/error.h"
#include "klt_tamber_types/number.h"

namespace klt_client_frame::numbers {

int64_t saturating_f64_to_i64(double v);
int32_t saturating_f64_to_i32(double v);

// Exact conversions: a float is taken only when it is a whole number in range. Anything else is
// the JSON reader's invalid-number error.
[[nodiscard]] base::Result<int64_t, klt_tamber_json::deserialize::DeserializeError> exact_i64(
    const klt_tamber_types::Number& n);
[[nodiscard]] base::Result<int32_t, klt_tamber_json::deserialize::DeserializeError> exact_i32(
    const klt_tamber_types::Number& n);

}  // namespace klt_client_frame::numbers
