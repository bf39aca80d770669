/*
 * Reads a retry mode from text, ignoring surrounding white space and letter case, and explains the
 * valid options when the text matches none.
 */
#include "klt_tamber_types/retry.h"

#include <array>
#include <vector>

#include "base/ascii.h"
#include "base/utf8.h"

namespace klt_tamber_types::retry {

std::string RetryModeParseError::display() const {
  return "error parsing string '" + message + "' as RetryMode, valid options are: " +
         base::debug_pretty(std::vector<RetryMode>{RetryMode::Standard, RetryMode::Adaptive});
}

base::Result<RetryMode, RetryModeParseError> parse_retry_mode(std::string_view text) {
  const std::string_view t = base::utf8::trim_white_space(text);
  if (base::ascii::iequals(t, "standard")) return RetryMode::Standard;
  if (base::ascii::iequals(t, "adaptive")) return RetryMode::Adaptive;
  // The error keeps a copy of the trimmed text, so its message does not depend on the caller's
  // string.
  return base::err(RetryModeParseError{std::string(t)});
}

}  // namespace klt_tamber_types::retry
