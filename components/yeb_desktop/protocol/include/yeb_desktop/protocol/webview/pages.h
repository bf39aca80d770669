#pragma once
// Where each window's page comes from and which hosts it may navigate to.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "yeb_desktop/core/webview/window_id.h"

namespace yeb_desktop::protocol::webview {

inline constexpr std::string_view RESOURCE_URL = "ycliresource://localhost";

namespace autocomplete {
// AUTOCOMPLETE_URL, then the setting developer.autocomplete.host, then the built-in page.
std::string url();
}  // namespace autocomplete
namespace dashboard {
std::string url();
}  // namespace dashboard

enum class HostRule { Autocomplete, Dashboard };

// Allows a navigation only to a URL whose host passes the window's host rule.
bool navigation_allowed(const core::webview::WindowId& window, HostRule rule, std::string_view url);

// Whether a page at `origin_url` (the top frame's address) may use the page interface: only the
// application's own pages and the configured page addresses.
bool is_trusted_page(std::string_view origin_url);

// `script` wrapped so that it runs only in a top frame showing a trusted page, checked by the page's
// own address when the script starts (before any script of the page). The page constants carry the
// user's whole environment; another origin's page must not read them.
std::string only_in_trusted_pages(std::string_view script);

}  // namespace yeb_desktop::protocol::webview
