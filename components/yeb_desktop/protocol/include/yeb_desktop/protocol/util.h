#pragma once
// The request and response of a custom URL scheme as the scheme handlers see them, and the plain
// responses they share.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/async/runtime.h"
#include "base/debug.h"
#include "base/result.h"
#include "yeb_desktop/core/webview/window_id.h"
#include "yeb_os_shim/context.h"

namespace yeb_desktop::protocol {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Header names compare case-insensitively.
const std::string* find_header(const Headers& headers, std::string_view name);
// Replaces every value of `name` with one, stored under the lower-case name.
void set_header(Headers& headers, std::string_view name, std::string value);
void remove_header(Headers& headers, std::string_view name);

struct SchemeRequest {
  std::string method = "GET";
  std::string uri;
  Headers headers;
  std::string body;
  // Of the webview that asked, when known: the address of the page it shows, and that page's load.
  std::optional<std::string> page_url = std::nullopt;
  std::optional<core::webview::PageLoad> page_load = std::nullopt;
  const std::string* header(std::string_view name) const { return find_header(headers, name); }
};

struct SchemeResponse {
  uint16_t status = 200;
  Headers headers;
  std::string body;
  const std::string* header(std::string_view name) const { return find_header(headers, name); }
};

struct SchemeError {
  std::string message;
  std::string display() const { return message; }
  void debug_fmt(base::Formatter& f) const { f.debug_tuple("SchemeError").field(message).finish(); }
};

using SchemeResult = base::Result<SchemeResponse, SchemeError>;
using SchemeHandler =
    std::function<base::Task<SchemeResult>(SchemeRequest, core::webview::WindowId, yeb_os_shim::Context)>;

}  // namespace yeb_desktop::protocol

namespace yeb_desktop::protocol::util {

// 404, text/plain, "Not Found".
SchemeResult res_404();
// 500, text/plain, the error's own text.
SchemeResult res_500(std::string error_text);
// A response with a status, one Content-Type header and a body.
SchemeResponse plain(uint16_t status, std::string_view content_type, std::string body);

}  // namespace yeb_desktop::protocol::util
