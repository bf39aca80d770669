/*
 * Turns configuration text into one of two checksum modes, separately for requests and responses.
 * Both parsers accept the same two names but return distinct enum and error types, so one setting
 * cannot be passed for the other. Text that matches neither name is copied into the error, whose
 * display quotes it and lists the accepted names.
 */
#include "klt_tamber_types/checksum_config.h"

#include "base/ascii.h"

namespace klt_tamber_types::checksum_config {

namespace {
// Shared tail of both messages; it has to list exactly the names that the two parsers below
// compare against.
constexpr std::string_view KNOWN = ", please pass a known name (\"when_supported\", \"when_required\")";
}

std::string UnknownRequestChecksumCalculationError::display() const {
  return "unknown request_checksum_calculation value \"" + request_checksum_calculation + "\"" +
         std::string(KNOWN);
}

std::string UnknownResponseChecksumValidationError::display() const {
  return "unknown response_checksum_validation value \"" + response_checksum_validation + "\"" +
         std::string(KNOWN);
}

base::Result<RequestChecksumCalculation, UnknownRequestChecksumCalculationError>
parse_request_checksum_calculation(std::string_view text) {
  if (base::ascii::iequals(text, "when_supported")) return RequestChecksumCalculation::WhenSupported;
  if (base::ascii::iequals(text, "when_required")) return RequestChecksumCalculation::WhenRequired;
  // The error owns a copy, so it may outlive the view passed in.
  return base::err(UnknownRequestChecksumCalculationError{std::string(text)});
}

base::Result<ResponseChecksumValidation, UnknownResponseChecksumValidationError>
parse_response_checksum_validation(std::string_view text) {
  if (base::ascii::iequals(text, "when_supported")) return ResponseChecksumValidation::WhenSupported;
  if (base::ascii::iequals(text, "when_required")) return ResponseChecksumValidation::WhenRequired;
  return base::err(UnknownResponseChecksumValidationError{std::string(text)});
}

}  // namespace klt_tamber_types::checksum_config
