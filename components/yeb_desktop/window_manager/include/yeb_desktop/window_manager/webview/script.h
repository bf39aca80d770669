#pragma once
// The scripts native code runs in a page. Values placed in a script are JSON string literals, so
// quotes, backslashes and line breaks in them cannot end the literal early.

#include <string>
#include <string_view>

#include "yeb_desktop/core/event.h"

namespace yeb_desktop::window_manager::webview {

std::string json_string_literal(std::string_view s);
std::string enabled_script(bool enabled);
std::string emit_script(core::event::EmitEventName name, std::string_view payload);
std::string navigate_absolute_script(std::string_view url);
std::string reload_script(std::string_view url);
inline constexpr std::string_view NAVIGATE_FORWARD_SCRIPT = "window.history.forward();";
inline constexpr std::string_view NAVIGATE_BACK_SCRIPT = "window.history.back();";
inline constexpr std::string_view DEBUG_MODE_ON_SCRIPT =
    "document.querySelector(':root').style.setProperty('background-color', 'red');";
inline constexpr std::string_view DEBUG_MODE_OFF_SCRIPT =
    "document.querySelector(':root').style.removeProperty('background-color');";

}  // namespace yeb_desktop::window_manager::webview
