#include "wire.h"

#include <algorithm>
#include <set>

#include "base/percent.h"

namespace yeb_auth::wire {

using nlohmann::json;

namespace {

// The years 0000 to 9999, what an RFC 3339 text can hold.
constexpr int64_t FIRST_SECOND = -62167219200;
constexpr int64_t LAST_SECOND = 253402300799;

const char* reason(uint16_t status) {
  switch (status) {
    // clang-format off
    case 100: return "Continue"; case 101: return "Switching Protocols"; case 102: return "Processing";
    case 200: return "OK"; case 201: return "Created"; case 202: return "Accepted";
    case 203: return "Non Authoritative Information"; case 204: return "No Content";
    case 205: return "Reset Content"; case 206: return "Partial Content"; case 207: return "Multi-Status";
    case 208: return "Already Reported"; case 226: return "IM Used";
    case 300: return "Multiple Choices"; case 301: return "Moved Permanently"; case 302: return "Found";
    case 303: return "See Other"; case 304: return "Not Modified"; case 305: return "Use Proxy";
    case 307: return "Temporary Redirect"; case 308: return "Permanent Redirect";
    case 400: return "Bad Request"; case 401: return "Unauthorized"; case 402: return "Payment Required";
    case 403: return "Forbidden"; case 404: return "Not Found"; case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable"; case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout"; case 409: return "Conflict"; case 410: return "Gone";
    case 411: return "Length Required"; case 412: return "Precondition Failed";
    case 413: return "Payload Too Large"; case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type"; case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed"; case 418: return "I'm a teapot";
    case 421: return "Misdirected Request"; case 422: return "Unprocessable Entity"; case 423: return "Locked";
    case 424: return "Failed Dependency"; case 426: return "Upgrade Required";
    case 428: return "Precondition Required"; case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large"; case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error"; case 501: return "Not Implemented"; case 502: return "Bad Gateway";
    case 503: return "Service Unavailable"; case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported"; case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage"; case 508: return "Loop Detected"; case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return nullptr;
      // clang-format on
  }
}

}  // namespace

std::string status_text(uint16_t status) {
  const char* r = reason(status);
  return std::to_string(status) + " " + (r ? r : "<unknown status code>");
}

std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields) {
  return base::form::serialize(fields);
}

klt_tamber_types::date_time::DateTime after(const klt_tamber_types::date_time::DateTime& now, int64_t secs) {
  int64_t sum = 0;
  if (__builtin_add_overflow(now.secs(), secs, &sum)) sum = secs > 0 ? LAST_SECOND : FIRST_SECOND;
  sum = std::clamp(sum, FIRST_SECOND, LAST_SECOND);
  return klt_tamber_types::date_time::DateTime::from_parts(sum, sum == LAST_SECOND ? 0 : now.subsec_nanos());
}

error::Error json_error(std::string message) {
  return error::Error(error::Error::Json{std::move(message), 0, 0});
}

// Nesting past this many levels fails a read.
constexpr size_t MAX_DEPTH = 128;

error::Result<std::optional<nlohmann::json>> parse_record(std::string_view text, std::string_view type,
                                                          const std::vector<std::string_view>& fields,
                                                          bool positional) {
  // The keys seen in each object being read, and an empty entry for each array.
  std::vector<std::set<std::string, std::less<>>> open;
  std::optional<std::string> twice;
  bool too_deep = false;
  json j;
  try {
    j = json::parse(text, [&](int, json::parse_event_t event, json& parsed) {
      switch (event) {
        case json::parse_event_t::object_start:
        case json::parse_event_t::array_start:
          open.emplace_back();
          if (open.size() > MAX_DEPTH) too_deep = true;
          break;
        case json::parse_event_t::object_end:
        case json::parse_event_t::array_end:
          if (!open.empty()) open.pop_back();
          break;
        case json::parse_event_t::key:
          if (open.size() == 1 && !twice && parsed.is_string()) {
            const auto& key = parsed.get_ref<const std::string&>();
            const bool field = std::find(fields.begin(), fields.end(), key) != fields.end();
            if (field && !open.back().insert(key).second) twice = key;
          }
          break;
        case json::parse_event_t::value:
          break;
      }
      return true;
    });
  } catch (const json::exception& e) {
    return base::err(json_error(e.what()));
  }
  if (too_deep) return base::err(json_error("recursion limit exceeded"));
  if (twice) return base::err(json_error("duplicate field `" + *twice + "`"));
  if (j.is_null()) return std::optional<json>();
  if (positional && j.is_array()) {
    if (j.size() > fields.size()) return base::err(json_error("trailing characters"));
    if (j.size() < fields.size()) {
      return base::err(json_error("invalid length " + std::to_string(j.size()) + ", expected struct " +
                                  std::string(type) + " with " + std::to_string(fields.size()) +
                                  " elements"));
    }
    json record = json::object();
    size_t i = 0;
    for (auto name : fields) record[std::string(name)] = std::move(j[i++]);
    return std::optional<json>(std::move(record));
  }
  if (!j.is_object()) return base::err(json_error("invalid type: expected struct " + std::string(type)));
  return std::optional<json>(std::move(j));
}

}  // namespace yeb_auth::wire
