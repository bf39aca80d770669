#include "strict_json.h"

#include <optional>
#include <set>

namespace yeb_auth::strict_json {

base::Result<nlohmann::json, std::string> parse_object(std::string_view text) {
  using nlohmann::json;
  std::set<std::string> seen;
  std::optional<std::string> repeated;
  json j;
  try {
    j = json::parse(text, [&](int depth, json::parse_event_t event, json& parsed) {
      if (event == json::parse_event_t::key && depth == 1 && !repeated &&
          !seen.insert(parsed.get<std::string>()).second) {
        repeated = parsed.get<std::string>();
      }
      return true;
    });
  } catch (const json::exception& e) {
    return base::err(std::string(e.what()));
  }
  if (repeated) return base::err("duplicate field `" + *repeated + "`");
  if (!j.is_object()) return base::err(std::string("invalid type: expected a map"));
  return j;
}

}  // namespace yeb_auth::strict_json
