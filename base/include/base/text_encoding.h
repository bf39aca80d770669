#pragma once
// Text in a named character encoding turned into UTF-8 the way browsers read a body: the label
// resolved by the WHATWG Encoding Standard's table, a byte-order mark of UTF-8, UTF-16LE or UTF-16BE
// winning over the label, UTF-8 for a missing or unknown label, and U+FFFD for malformed input.

#include <optional>
#include <string>
#include <string_view>

namespace base::text_encoding {

// The `charset` parameter of a Content-Type value (quotes removed), or none.
std::optional<std::string> charset_of(std::string_view content_type);

// The encoding's name for `label` ("latin1" gives "windows-1252"): surrounding ASCII white space
// and letter case do not matter. None for a label the table does not know.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// `bytes` as UTF-8, decoded by the BOM, else by `label`'s encoding, else as UTF-8.
std::string decode(std::string_view bytes, std::optional<std::string_view> label);

}  // namespace base::text_encoding
