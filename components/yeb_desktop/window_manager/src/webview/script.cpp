#include "yeb_desktop/window_manager/webview/script.h"

#include <nlohmann/json.hpp>

namespace yeb_desktop::webview {

std::string json_string_literal(std::string_view s) {
  return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string enabled_script(bool enabled) {
  return std::string("window.yeb.enabled = ") + (enabled ? "true" : "false") + ";";
}

std::string emit_script(event::EmitEventName name, std::string_view payload) {
  std::string s = "document.dispatchEvent(new CustomEvent('";
  s += event::display_text(name);
  s += "', {'detail': ";
  s += json_string_literal(payload);
  s += "}));";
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

}  // namespace yeb_desktop::webview
