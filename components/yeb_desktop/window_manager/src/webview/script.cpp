#include "yeb_desktop/window_manager/webview/script.h"

#include <nlohmann/json.hpp>

namespace yeb_desktop::window_manager::webview {

namespace {

// Printable ASCII other than the quote and the backslash stands for itself in a JSON string, so
// such text (base64 payloads always are) is written as it is.
bool needs_escaping(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') return true;
  }
  return false;
}

void append_json_string_literal(std::string& out, std::string_view s) {
  if (needs_escaping(s)) {
    out += nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  out += '"';
  out += s;
  out += '"';
}

}  // namespace

std::string json_string_literal(std::string_view s) {
  std::string out;
  append_json_string_literal(out, s);
  return out;
}

std::string enabled_script(bool enabled) {
  return std::string("window.yeb.enabled = ") + (enabled ? "true" : "false") + ";";
}

std::string emit_script(core::event::EmitEventName name, std::string_view payload) {
  constexpr std::string_view HEAD = "document.dispatchEvent(new CustomEvent('";
  constexpr std::string_view MIDDLE = "', {'detail': ";
  constexpr std::string_view TAIL = "}));";
  const std::string_view event_name = core::event::display_text(name);
  std::string s;
  s.reserve(HEAD.size() + event_name.size() + MIDDLE.size() + payload.size() + 2 + TAIL.size());
  s += HEAD;
  s += event_name;
  s += MIDDLE;
  append_json_string_literal(s, payload);
  s += TAIL;
  return s;
}

std::string navigate_absolute_script(std::string_view url) {
  // A JSON string is also a valid JavaScript string literal.
  return "window.location.href = " + json_string_literal(url) + ";";
}

std::string reload_script(std::string_view url) {
  const std::string u = json_string_literal(url);
  return "if (window.location.href === 'about:blank') {console.log('Reloading window to', " + u +
         ");window.location.href = " + u +
         ";} else {console.log('Reloading window');window.location.reload();}";
}

}  // namespace yeb_desktop::window_manager::webview
