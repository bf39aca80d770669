#pragma once
// Failures to narrow a JSON `Number` into a smaller numeric type.

#include <cstdint>
#include <string>
#include <variant>

#include "base/error.h"

namespace klt_tamber_types::error {

// The integer-range failure of a narrowing conversion.
class TryFromIntError : public base::Error {
 public:
  std::string display() const override { return "out of range integral type conversion attempted"; }
  void debug_fmt(base::Formatter& f) const override { f.write("TryFromIntError(())"); }
};

class TryFromNumberError : public base::Error {
 public:
  struct OutsideIntegerRange {
    TryFromIntError source;
  };
  struct U64ToFloatLossyConversion {
    uint64_t value = 0;
  };
  struct I64ToFloatLossyConversion {
    int64_t value = 0;
  };
  struct F64ToF32LossyConversion {
    double value = 0;
  };
  struct FloatToIntegerLossyConversion {
    double value = 0;
  };
  struct NegativeToUnsignedLossyConversion {
    int64_t value = 0;
  };
  using Kind =
      std::variant<OutsideIntegerRange, U64ToFloatLossyConversion, I64ToFloatLossyConversion,
                   F64ToF32LossyConversion, FloatToIntegerLossyConversion, NegativeToUnsignedLossyConversion>;

  explicit TryFromNumberError(Kind kind) : kind_(kind) {}
  const Kind& kind() const { return kind_; }

  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;
  const base::Error* source() const override;

 private:
  Kind kind_;
};

}  // namespace klt_tamber_types::error
