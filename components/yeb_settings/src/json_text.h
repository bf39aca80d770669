#pragma once
// JSON text in and out, with the store's limits and forms.

#include <string>
#include <string_view>

#include "yeb_settings/error.h"
#include "yeb_settings/json.h"

namespace yeb_settings::detail {

// Nesting limit of the settings file: the top-level object is level 1.
inline constexpr int SETTINGS_MAX_DEPTH = 127;

// One JSON document, white space around it allowed; max_depth 0 means no limit.
error::Result<Json> parse_json(std::string_view text, int max_depth);
// A settings file: one object, nesting limited.
error::Result<Map> parse_settings(std::string_view text);

// Two-space pretty form, "{}" and "[]" for empty containers, no final line break.
error::Result<std::string> to_pretty(const Json& v);
// No white space between tokens.
error::Result<std::string> to_compact(const Json& v);

}  // namespace yeb_settings::detail
