#pragma once
// The application menu bar: dashboard commands (back, forward, reload, close) with their keyboard
// shortcuts, and the standard edit and window commands. Lives in the dashboard window; main thread
// only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "yeb_desktop/core/event.h"

namespace yeb_desktop::window_manager::webview::menu {

// One custom item; the accelerator is written as "super+r", where super is the platform's command
// modifier (Control here).
struct CustomItem {
  std::string_view text_pattern;  // "{}" stands for the product name
  std::string_view id;
  std::string_view accelerator;
};
inline constexpr CustomItem CUSTOM_ITEMS[] = {
    {"Backward", "dashboard-back", "super+["},     {"Forward", "dashboard-forward", "super+]"},
    {"Reload", "dashboard-reload", "super+r"},     {"Close Window", "dashboard-quit", "super+w"},
    {"Quit {} (UI)", "dashboard-quit", "super+q"},
};

struct Accelerator {
  guint key = 0;
  GdkModifierType mods = GdkModifierType(0);
};
// "super+[" and the like; none for text that is not a known key.
std::optional<Accelerator> parse_accelerator(std::string_view text);

// Builds the menu bar, attaching the custom items' shortcuts to `accel`. `on_click` gets the id of
// every custom item activated; the standard items act on `target` themselves.
GtkWidget* menu_bar(GtkAccelGroup* accel, GtkWindow* target, WebKitWebView* view,
                    std::function<void(std::string)> on_click);

// Turns a click on one of the custom items into a command for the dashboard; other ids are left
// to the menu-bar icon's handler.
void handle_event(std::string_view id, core::event::EventLoopProxy& proxy);

}  // namespace yeb_desktop::window_manager::webview::menu
