#include "base/numbers.h"

namespace base {

std::string ParseIntError::display() const {
  switch (kind_) {
    case Kind::Empty:
      return "cannot parse integer from empty string";
    case Kind::InvalidDigit:
      return "invalid digit found in string";
    case Kind::PosOverflow:
      return "number too large to fit in target type";
    case Kind::NegOverflow:
      return "number too small to fit in target type";
  }
  return {};
}

void ParseIntError::debug_fmt(Formatter& f) const {
  static constexpr std::string_view NAMES[] = {"Empty", "InvalidDigit", "PosOverflow", "NegOverflow"};
  f.debug_struct("ParseIntError").field_display("kind", NAMES[static_cast<int>(kind_)]).finish();
}

}  // namespace base
