#include "yeb_desktop/request/webview/notification.h"

#include <glib.h>

#include <mutex>

#include "base/base64.h"
#include "base/log.h"

namespace yeb_desktop::webview {

namespace {
constexpr std::string_view TARGET = "yeb_desktop::webview::notification";

std::string type_debug(NotificationType t) {
  const std::string& n = ::yeb::NotificationType_Name(t);
  return n.empty() ? std::to_string(static_cast<int>(t)) : n;
}

std::optional<std::string> encode_reply(int64_t id, const ::yeb::Notification& notification) {
  ::yeb::ServerOriginatedMessage msg;
  msg.set_id(id);
  *msg.mutable_notification() = notification;
  std::string bytes;
  if (!msg.SerializeToString(&bytes)) return std::nullopt;
  return base::base64::encode(bytes);
}
}  // namespace

std::string_view serialised_name(NotificationType t) {
  switch (t) {
    case ::yeb::NOTIFICATION_TYPE_ALL:
      return "all";
    case ::yeb::NOTIFICATION_TYPE_NOTIFY_ON_EDITBUFFFER_CHANGE:
      return "editbuffer_change";
    case ::yeb::NOTIFICATION_TYPE_NOTIFY_ON_SETTINGS_CHANGE:
      return "settings_change";
    case ::yeb::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT:
      return "prompt";
    case ::yeb::NOTIFICATION_TYPE_NOTIFY_ON_LOCATION_CHANGE:
      return "location_change";
    case ::yeb::NOTIFICATION_TYPE_NOTIFY_ON_PROCESS_CHANGED:
      return "process_change";
    case ::yeb::NOTIFICATION_TYPE_NOTIFY_ON_KEYBINDING_PRESSED:
      return "keybinding_pressed";
    case ::yeb::NOTIFICATION_TYPE_NOTIFY_ON_FOCUS_CHANGED:
      return "focus_change";
    case ::yeb::NOTIFICATION_TYPE_NOTIFY_ON_HISTORY_UPDATED:
      return "history_update";
    case ::yeb::NOTIFICATION_TYPE_NOTIFY_ON_APPLICATION_UPDATE_AVAILABLE:
      return "application_update_available";
    case ::yeb::NOTIFICATION_TYPE_NOTIFY_ON_LOCAL_STATE_CHANGED:
      return "local_state_change";
    case ::yeb::NOTIFICATION_TYPE_NOTIFY_ON_EVENT:
      return "event";
    case ::yeb::NOTIFICATION_TYPE_NOTIFY_ON_ACCESSIBILITY_CHANGE:
      return "accessibility_change";
    default:
      return "unknown";
  }
}

bool WebviewNotificationWindowState::contains(NotificationType t) const {
  std::shared_lock lk(mu_);
  return subs_.count(t) != 0;
}
std::optional<int64_t> WebviewNotificationWindowState::get(NotificationType t) const {
  std::shared_lock lk(mu_);
  auto it = subs_.find(t);
  if (it == subs_.end()) return std::nullopt;
  return it->second;
}
void WebviewNotificationWindowState::insert(NotificationType t, int64_t request_id) {
  std::unique_lock lk(mu_);
  subs_[t] = request_id;
}
bool WebviewNotificationWindowState::try_insert(NotificationType t, int64_t request_id,
                                                std::optional<PageLoad> page_load) {
  std::unique_lock lk(mu_);
  if (page_load && *page_load != page_load_) return true;
  return subs_.emplace(t, request_id).second;
}
void WebviewNotificationWindowState::remove(NotificationType t) {
  std::unique_lock lk(mu_);
  subs_.erase(t);
}
void WebviewNotificationWindowState::clear() {
  std::unique_lock lk(mu_);
  subs_.clear();
}
PageLoad WebviewNotificationWindowState::page_load() const {
  std::shared_lock lk(mu_);
  return page_load_;
}
PageLoad WebviewNotificationWindowState::begin_page_load() {
  std::unique_lock lk(mu_);
  subs_.clear();
  return ++page_load_;
}
nlohmann::ordered_json WebviewNotificationWindowState::to_json() const {
  std::shared_lock lk(mu_);
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& [t, id] : subs_) j[std::string(serialised_name(static_cast<NotificationType>(t)))] = id;
  return j;
}
void WebviewNotificationWindowState::debug_fmt(base::Formatter& f) const {
  std::shared_lock lk(mu_);
  f.debug_tuple("WebviewNotificationWindowState")
      .field_with([&](base::Formatter& g) {
        auto m = g.debug_map();
        for (const auto& [t, id] : subs_) m.entry(type_debug(static_cast<NotificationType>(t)), id);
        m.finish();
      })
      .finish();
}

std::shared_ptr<WebviewNotificationWindowState> WebviewNotificationsState::window(const WindowId& id) {
  {
    std::shared_lock lk(mu_);
    auto it = windows_.find(id);
    if (it != windows_.end()) return it->second;
  }
  std::unique_lock lk(mu_);
  auto& slot = windows_[id];
  if (!slot) slot = std::make_shared<WebviewNotificationWindowState>();
  return slot;
}

std::shared_ptr<WebviewNotificationWindowState> WebviewNotificationsState::find(const WindowId& id) const {
  std::shared_lock lk(mu_);
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second;
}

nlohmann::ordered_json WebviewNotificationsState::to_json() const {
  std::shared_lock lk(mu_);
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& [id, w] : windows_) j[id.text()] = w->to_json();
  return j;
}

void WebviewNotificationsState::debug_fmt(base::Formatter& f) const {
  std::shared_lock lk(mu_);
  f.debug_struct("WebviewNotificationsState")
      .field_with("subscriptions",
                  [&](base::Formatter& g) {
                    auto m = g.debug_map();
                    for (const auto& [id, w] : windows_) m.entry(id, *w);
                    m.finish();
                  })
      .finish();
}

base::Result<void, NotificationError> WebviewNotificationsState::broadcast_notification_all(
    NotificationType type, const ::yeb::Notification& notification, event::EventLoopProxy& proxy) const {
  BASE_DEBUG(TARGET, "Broadcasting webview notification",
             base::log::f("notification_type", type_debug(type)));
  struct Target {
    WindowId window;
    int64_t request_id;
    PageLoad page_load;  // the subscription's, so it does not reach a page that loaded since
  };
  std::vector<Target> targets;
  {
    std::shared_lock lk(mu_);
    for (const auto& [id, w] : windows_) {
      std::shared_lock wl(w->mu_);
      if (auto it = w->subs_.find(type); it != w->subs_.end()) {
        targets.push_back({id, it->second, w->page_load_});
      }
    }
  }
  for (auto& t : targets) {
    auto payload = encode_reply(t.request_id, notification);
    if (!payload) return base::err(NotificationError{NotificationError::Kind::Encode});
    auto sent = proxy.send_event(event::Event::window(
        std::move(t.window),
        event::window_event::Emit{event::EmitEventName::Notification, std::move(*payload), t.page_load}));
    if (!sent) return base::err(NotificationError{NotificationError::Kind::LoopClosed});
  }
  return {};
}

std::optional<std::string> WebviewNotificationsState::event_notification_payload(
    const WindowId& id, const ::yeb::Notification& notification) const {
  constexpr auto type = ::yeb::NOTIFICATION_TYPE_NOTIFY_ON_EVENT;
  auto w = find(id);
  if (!w) {
    BASE_WARN(TARGET, "No subscriptions for window", base::log::f("notification_type", type_debug(type)),
              base::log::dbg("window_id", id));
    return std::nullopt;
  }
  auto rid = w->get(type);
  if (!rid) {
    BASE_WARN(TARGET, "No subscription for notification type",
              base::log::f("notification_type", type_debug(type)), base::log::dbg("window_id", id));
    return std::nullopt;
  }
  auto payload = encode_reply(*rid, notification);
  if (!payload) {
    BASE_ERROR(TARGET, "Failed to encode notification", base::log::f("err", "encode error"));
    return std::nullopt;
  }
  BASE_DEBUG(TARGET, "Sending notification", base::log::f("notification_type", type_debug(type)),
             base::log::dbg("window_id", id));
  return payload;
}

::yeb::Notification event_notification(std::string_view event_name,
                                       const std::optional<std::string>& payload) {
  ::yeb::Notification n;
  auto* e = n.mutable_event_notification();
  e->set_event_name(std::string(event_name));
  if (payload) e->set_payload(*payload);
  return n;
}

}  // namespace yeb_desktop::webview
