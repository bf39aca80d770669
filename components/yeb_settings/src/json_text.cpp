/*
 * Converts between JSON text and Json values, turning the JSON library's exceptions into error
 * results. parse_settings runs parse_json with the settings file's depth limit and then insists on
 * an object, while the two printing functions share one dump helper. Failures in either direction
 * pass through from_parse_error, which trims the message and pulls out the position.
 * json_identical stands apart from the rest: it is a comparison stricter than the library's own
 * ==.
 */
#include "json_text.h"

#include <cmath>
#include <cstdlib>

namespace yeb_settings {

using error::JsonFailure;

bool json_identical(const Json& a, const Json& b) {
  // Signed and unsigned are one kind (an exact integer); only floating point stands apart.
  if (a.is_number_integer() && b.is_number_integer()) return a == b;
  // The library's == calls 1 and 1.0 equal; here their types differ, so they are not identical.
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::object: {
      const auto& x = a.get_ref<const Json::object_t&>();
      const auto& y = b.get_ref<const Json::object_t&>();
      if (x.size() != y.size()) return false;
      // Both maps iterate in key order, so equal objects line up pair by pair. The size check
      // above keeps j within y.
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        if (i->first != j->first || !json_identical(i->second, j->second)) return false;
      }
      return true;
    }
    case Json::value_t::array: {
      const auto& x = a.get_ref<const Json::array_t&>();
      const auto& y = b.get_ref<const Json::array_t&>();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!json_identical(x[i], y[i])) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

namespace detail {
namespace {

// Thrown by the parser callback to abandon a parse. It does not derive from the library's
// exceptions, so parse_json can tell the two apart.
struct DepthExceeded {};

// nlohmann's messages read "[json.exception.parse_error.101] parse error at line 1, column 2: text";
// the store's form puts the position after the text.
JsonFailure from_parse_error(const nlohmann::json::exception& e) {
  std::string_view what = e.what();
  // The reader quotes the text it last read; that may be a private setting, so it is left out.
  if (auto quoted = what.find("; last read: "); quoted != std::string_view::npos)
    what = what.substr(0, quoted);
  if (auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
  std::size_t line = 0, column = 0;
  if (auto at = what.find("at line "); at != std::string_view::npos) {
    const char* p = what.data() + at + 8;
    char* end = nullptr;
    line = std::strtoull(p, &end, 10);
    std::string_view rest(end, what.data() + what.size() - end);
    if (rest.starts_with(", column ")) {
      column = std::strtoull(rest.data() + 9, &end, 10);
      rest = std::string_view(end, what.data() + what.size() - end);
    }
    if (rest.starts_with(": ")) rest.remove_prefix(2);
    return JsonFailure(std::string(rest), line, column);
  }
  if (auto colon = what.find(": "); colon != std::string_view::npos) what.remove_prefix(colon + 2);
  return JsonFailure(std::string(what));
}

}  // namespace

error::Result<Json> parse_json(std::string_view text, int max_depth) {
  try {
    // Zero or a negative limit parses without the callback.
    if (max_depth <= 0) return Json::parse(text.begin(), text.end());
    // The callback sees the depth before a container is entered: 0 for the top level.
    Json::parser_callback_t cb = [max_depth](int depth, Json::parse_event_t event, Json&) {
      // With a limit of 127, the 127th nested container arrives with depth 126 and passes; the
      // 128th arrives with 127 and throws.
      if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
          depth >= max_depth) {
        throw DepthExceeded{};
      }
      return true;
    };
    return Json::parse(text.begin(), text.end(), cb);
  } catch (const DepthExceeded&) {
    return base::err(error::Error(JsonFailure("recursion limit exceeded")));
  } catch (const nlohmann::json::exception& e) {
    return base::err(error::Error(from_parse_error(e)));
  }
}

error::Result<Map> parse_settings(std::string_view text) {
  Json v = BASE_TRY(parse_json(text, SETTINGS_MAX_DEPTH));
  if (!v.is_object()) {
    return base::err(error::Error(
        JsonFailure(std::string("invalid type: ") + v.type_name() + ", expected a JSON object")));
  }
  return std::move(v.get_ref<Json::object_t&>());
}

namespace {
error::Result<std::string> dump(const Json& v, int indent) {
  try {
    // An indent of -1 selects the one-line form. Text that is not valid UTF-8 makes the strict
    // handler throw, so the caller gets an error and no altered output.
    return v.dump(indent, ' ', false, Json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return base::err(error::Error(from_parse_error(e)));
  }
}
}  // namespace

error::Result<std::string> to_pretty(const Json& v) { return dump(v, 2); }
error::Result<std::string> to_compact(const Json& v) { return dump(v, -1); }

}  // namespace detail
}  // namespace yeb_settings
