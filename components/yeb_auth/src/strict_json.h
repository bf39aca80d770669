#pragma once
// Reading a JSON object whose top-level keys may each occur once: a provider's answer with a key
// twice is refused rather than read by whichever copy the parser keeps.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.h"

namespace yeb_auth::strict_json {

// The object; the failure text says what was wrong.
base::Result<nlohmann::json, std::string> parse_object(std::string_view text);

}  // namespace yeb_auth::strict_json
