/*
 * Forwards UTF-8 checking, encoding and lossy decoding to base::utf8 and provides the error that
 * reports how far the input was valid.
 */
#include "klt_tamber_types/utf8.h"

#include "base/utf8.h"

namespace klt_tamber_types::utf8 {

std::optional<size_t> first_invalid(std::string_view s) { return base::utf8::first_invalid(s); }

void push_utf8(std::string& out, char32_t cp) { base::utf8::push(out, cp); }

std::string lossy(std::string_view bytes) { return base::utf8::lossy(bytes); }

std::string Utf8Error::display() const {
  return "invalid utf-8 sequence after byte " + std::to_string(valid_up_to_);
}

void Utf8Error::debug_fmt(base::Formatter& f) const {
  f.debug_struct("Utf8Error").field("valid_up_to", valid_up_to_).finish();
}

}  // namespace klt_tamber_types::utf8
