#pragma once
// The two checksum settings and their text parsers (ASCII case ignored, the text not trimmed).

#include <string>
#include <string_view>

#include "base/debug.h"
#include "base/result.h"

namespace klt_tamber_types::checksum_config {

enum class RequestChecksumCalculation { WhenSupported, WhenRequired };
enum class ResponseChecksumValidation { WhenSupported, WhenRequired };

inline void debug_fmt(base::Formatter& f, RequestChecksumCalculation v) {
  f.write(v == RequestChecksumCalculation::WhenSupported ? "WhenSupported" : "WhenRequired");
}
inline void debug_fmt(base::Formatter& f, ResponseChecksumValidation v) {
  f.write(v == ResponseChecksumValidation::WhenSupported ? "WhenSupported" : "WhenRequired");
}

struct UnknownRequestChecksumCalculationError {
  std::string request_checksum_calculation;
  std::string display() const;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("UnknownRequestChecksumCalculationError")
        .field("request_checksum_calculation", request_checksum_calculation)
        .finish();
  }
};

struct UnknownResponseChecksumValidationError {
  std::string response_checksum_validation;
  std::string display() const;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("UnknownResponseChecksumValidationError")
        .field("response_checksum_validation", response_checksum_validation)
        .finish();
  }
};

[[nodiscard]] base::Result<RequestChecksumCalculation, UnknownRequestChecksumCalculationError>
parse_request_checksum_calculation(std::string_view text);
[[nodiscard]] base::Result<ResponseChecksumValidation, UnknownResponseChecksumValidationError>
parse_response_checksum_validation(std::string_view text);

}  // namespace klt_tamber_types::checksum_config
