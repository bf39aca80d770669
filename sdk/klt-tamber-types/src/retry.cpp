/*
 * Turns a text into a RetryMode by cutting the surrounding Unicode white space and comparing the
 * rest with the two mode names, ignoring ASCII case. Any other text gives an error that keeps the
 * trimmed text and lists the valid modes when displayed.
 */
#include "klt_tamber_types/retry.h"

#include <array>
#include <vector>

#include "base/ascii.h"

namespace klt_tamber_types::retry {

namespace {

// The UTF-8 forms of the Unicode White_Space characters.
constexpr std::array<std::string_view, 25> WHITE_SPACE = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

// One pass tries the table in order, so it can miss a character whose entry came earlier; passes
// repeat until one removes nothing. For a space, a tab and "x", the first pass removes the space,
// the second the tab, and the third ends the loop.
std::string_view trim_unicode(std::string_view s) {
  for (bool again = true; again;) {
    again = false;
    for (auto ws : WHITE_SPACE) {
      if (s.starts_with(ws)) {
        s.remove_prefix(ws.size());
        again = true;
      }
    }
  }
  for (bool again = true; again;) {
    again = false;
    for (auto ws : WHITE_SPACE) {
      if (s.ends_with(ws)) {
        s.remove_suffix(ws.size());
        again = true;
      }
    }
  }
  return s;
}

}  // namespace

std::string RetryModeParseError::display() const {
  return "error parsing string '" + message + "' as RetryMode, valid options are: " +
         base::debug_pretty(std::vector<RetryMode>{RetryMode::Standard, RetryMode::Adaptive});
}

base::Result<RetryMode, RetryModeParseError> parse_retry_mode(std::string_view text) {
  const std::string_view t = trim_unicode(text);
  if (base::ascii::iequals(t, "standard")) return RetryMode::Standard;
  if (base::ascii::iequals(t, "adaptive")) return RetryMode::Adaptive;
  // Empty and all-white texts also end here, with an empty message. The error owns its copy
  // because t only views the caller's text.
  return base::err(RetryModeParseError{std::string(t)});
}

}  // namespace klt_tamber_types::retry
