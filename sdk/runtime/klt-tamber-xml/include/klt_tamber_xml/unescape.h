#pragma once
// Decodes the five predefined entities and character references; nothing else is expanded.

#include <string_view>

#include "base/result.h"
#include "klt_tamber_types/cow.h"
#include "klt_tamber_xml/error.h"

namespace klt_tamber_xml::unescape {

// The input itself when it holds no `&`.
[[nodiscard]] base::Result<klt_tamber_types::CowStr, decode::XmlDecodeError> unescape(std::string_view s);

}  // namespace klt_tamber_xml::unescape
