#include "yeb_desktop/window_manager/webview/listeners.h"

#include "base/async/broadcast.h"
#include "base/async/mpsc.h"
#include "base/async/timer.h"
#include "base/log.h"
#include "yeb_desktop/protocol/spec.h"
#include "yeb_desktop/protocol/webview/pages.h"

namespace yeb_desktop::window_manager::webview {

using core::notification_bus::JsonNotification;

namespace {
constexpr std::string_view TARGET = "yeb_desktop::webview::notification";

void lag_warning(const std::string& key, uint64_t missed) {
  const std::string text = "Notification bus '" + key + "' lagged by " + std::to_string(missed) + " messages";
  BASE_WARN(TARGET, text);
}

// Runs `on_item` for each change of `key`; ends when the channel closes or `on_item` says the
// main loop has gone.
base::Task<void> listen(base::broadcast::Receiver<JsonNotification> rx, std::string key,
                        std::function<bool(JsonNotification)> on_item) {
  for (;;) {
    auto item = co_await rx.recv();
    if (item) {
      if (!on_item(std::move(*item))) co_return;
    } else if (item.error().is_lagged()) {
      lag_warning(key, item.error().missed);
    } else {
      co_return;
    }
  }
}

base::Task<void> debouncer(base::mpsc::Receiver<core::notification_bus::Halfpost> rx,
                           core::event::EventLoopProxy proxy, ListenerHooks hooks) {
  for (;;) {
    if (!co_await rx.recv()) co_return;
    // Restart the wait on every signal, so a burst clears once, one period after its last signal.
    for (;;) {
      auto next = co_await base::timeout(hooks.debounce, rx.recv());
      if (next) {
        if (!*next) co_return;
        continue;
      }
      break;
    }
    BASE_INFO(TARGET, "clearing autocomplete cache");
    (void)proxy.send_event(core::event::Event::window(core::webview::autocomplete_id(),
                                                      core::event::window_event::Event{"clear-cache", {}}));
    auto clear = hooks.clear_index_cache ? hooks.clear_index_cache() : protocol::spec::clear_index_cache();
    co_await std::move(clear);
  }
}

base::Task<void> halfpost_listener(base::broadcast::Receiver<core::notification_bus::Halfpost> rx,
                                   base::mpsc::Sender<core::notification_bus::Halfpost> tx) {
  for (;;) {
    auto item = co_await rx.recv();
    if (item) {
      auto sent = co_await tx.send(core::notification_bus::Halfpost{});
      if (!sent) BASE_ERROR(TARGET, "Error sending notification: channel closed");
    } else if (item.error().is_lagged()) {
      lag_warning("halfpost", item.error().missed);
    } else {
      co_return;
    }
  }
}

}  // namespace

std::optional<core::event::Theme> theme_from(JsonNotification n) {
  auto s = std::move(n).as_string();
  if (s == "dark") return core::event::Theme::Dark;
  if (s == "light") return core::event::Theme::Light;
  return std::nullopt;
}

bool tray_visible_from(JsonNotification n) { return std::move(n).as_bool() != std::optional<bool>(true); }

void init_webview_notification_listeners(const base::Executor& ex, core::event::EventLoopProxy proxy,
                                         core::notification_bus::NotificationBus& bus, ListenerHooks hooks) {
  if (!hooks.dashboard_url) hooks.dashboard_url = [] { return protocol::webview::dashboard::url(); };
  if (!hooks.autocomplete_url) hooks.autocomplete_url = [] { return protocol::webview::autocomplete::url(); };

  base::spawn(ex,
              listen(bus.subscribe_settings("app.theme"), "app.theme", [proxy](JsonNotification n) mutable {
                auto theme = theme_from(std::move(n));
                BASE_DEBUG(TARGET, "Theme changed", base::log::dbg("theme", theme));
                return proxy.send_event(core::event::Event::all(core::event::window_event::SetTheme{theme}))
                    .has_value();
              }));
  base::spawn(ex,
              listen(bus.subscribe_settings("app.hideMenubarIcon"), "app.hideMenubarIcon",
                     [proxy](JsonNotification n) mutable {
                       const bool visible = tray_visible_from(std::move(n));
                       BASE_DEBUG(TARGET, "Tray icon", base::log::f("enabled", visible));
                       return proxy.send_event(core::event::event_kind::SetTrayVisible{visible}).has_value();
                     }));
  struct Nav {
    const char* key;
    core::webview::WindowId window;
    std::function<std::string()> url;
    const char* message;
  };
  const Nav navs[] = {
      {"developer.dashboard.host", core::webview::dashboard_id(), hooks.dashboard_url, "Dashboard host"},
      {"developer.dashboard.build", core::webview::dashboard_id(), hooks.dashboard_url, "Dashboard host"},
      {"developer.autocomplete.host", core::webview::autocomplete_id(), hooks.autocomplete_url,
       "Autocomplete host"},
      {"developer.autocomplete.build", core::webview::autocomplete_id(), hooks.autocomplete_url,
       "Autocomplete host"},
  };
  for (const Nav& nav : navs) {
    base::spawn(ex, listen(bus.subscribe_settings(nav.key), nav.key, [proxy, nav](JsonNotification) mutable {
                  // The address is computed afresh: the item itself is only a trigger.
                  std::string url = nav.url();
                  BASE_DEBUG(TARGET, nav.message, base::log::f("url", url));
                  return proxy
                      .send_event(core::event::Event::window(
                          nav.window, core::event::window_event::NavigateAbsolute{url}))
                      .has_value();
                }));
  }
  auto [tx, rx] = base::mpsc::channel<core::notification_bus::Halfpost>(1);
  base::spawn(ex, debouncer(std::move(rx), proxy, hooks));
  base::spawn(ex, halfpost_listener(bus.subscribe_halfpost(), std::move(tx)));
}

}  // namespace yeb_desktop::window_manager::webview
