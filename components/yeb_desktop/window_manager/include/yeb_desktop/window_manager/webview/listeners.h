#pragma once
// The settings listeners started with the main loop: each turns changes of one bus channel into
// main-loop events.

#include <functional>
#include <optional>
#include <string>

#include "base/async/runtime.h"
#include "base/time.h"
#include "yeb_desktop/core/event.h"
#include "yeb_desktop/core/notification_bus.h"

namespace yeb_desktop::window_manager::webview {

// "dark" and "light" exactly; anything else is no theme.
std::optional<core::event::Theme> theme_from(core::notification_bus::JsonNotification n);
// The icon is hidden only for a JSON true.
bool tray_visible_from(core::notification_bus::JsonNotification n);

struct ListenerHooks {
  std::function<std::string()> dashboard_url;           // default: dashboard::url
  std::function<std::string()> autocomplete_url;        // default: autocomplete::url
  std::function<base::Task<void>()> clear_index_cache;  // default: the completion-spec index's
  base::Duration debounce = base::Duration::from_millis(500);
};

// Starts the seven listeners, each with its own copy of the proxy, and returns at once.
void init_webview_notification_listeners(const base::Executor& ex, core::event::EventLoopProxy proxy,
                                         core::notification_bus::NotificationBus& bus,
                                         ListenerHooks hooks = {});

}  // namespace yeb_desktop::window_manager::webview
