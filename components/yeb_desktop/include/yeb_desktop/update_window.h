#pragma once
// The page of the progress window shown while an update found at start is installed, and the
// scripts that drive it. Every value reaches the page as a number or a JSON string literal.

#include <cstdint>
#include <string>
#include <string_view>

namespace yeb_desktop::update {

inline constexpr const char* TARGET = "yeb_desktop::update";

// The whole page: inline style, logo and script; it loads nothing from the network.
std::string_view update_page_html();

// Truncated toward zero into the 32-bit range; not-a-number gives 0.
int32_t percent_value(float percent);
std::string progress_script(float percent);         // "updateProgress(42);"
std::string message_script(std::string_view text);  // "updateMessage(\"...\");"
std::string error_script(std::string_view text);    // "updateError(\"...\");"

}  // namespace yeb_desktop::update
