#include "yeb_desktop/protocol/util.h"

#include <algorithm>
#include <cctype>

#include "base/ascii.h"

namespace yeb_desktop::protocol {
const std::string* find_header(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (base::ascii::iequals(k, name)) return &v;
  }
  return nullptr;
}

void remove_header(Headers& headers, std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return base::ascii::iequals(h.first, name); });
}

void set_header(Headers& headers, std::string_view name, std::string value) {
  remove_header(headers, name);
  headers.emplace_back(base::ascii::lowercase(name), std::move(value));
}

}  // namespace yeb_desktop::protocol

namespace yeb_desktop::protocol::util {

SchemeResponse plain(uint16_t status, std::string_view content_type, std::string body) {
  SchemeResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", std::string(content_type));
  r.body = std::move(body);
  return r;
}

SchemeResult res_404() { return plain(404, "text/plain", "Not Found"); }

SchemeResult res_500(std::string error_text) { return plain(500, "text/plain", std::move(error_text)); }

}  // namespace yeb_desktop::protocol::util
