#pragma once
// The JSON value of settings, state and history rows. Objects keep their members in ascending byte
// order of their keys (std::map with std::less on std::string compares bytes as unsigned).

#include <nlohmann/json.hpp>

namespace yeb_settings {

using Json = nlohmann::json;
// A settings map: key text to value, in byte order of the keys.
using Map = Json::object_t;

// Equality that keeps integers and floating-point numbers apart (nlohmann's == treats 1 and 1.0 as
// equal), recursively.
bool json_identical(const Json& a, const Json& b);

}  // namespace yeb_settings
