#pragma once
// Page notification subscriptions: which window subscribed to which kind, under which request id,
// and delivery of notifications to the subscribed windows as replies to that request.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/debug.h"
#include "base/result.h"
#include "yeb_desktop/core/event.h"
#include "yeb_proto/messages.h"

namespace yeb_desktop::handlers::webview {

using NotificationType = ::yeb::NotificationType;

// The name under which a subscription is written in a state dump ("editbuffer_change").
std::string_view serialised_name(NotificationType t);

class WebviewNotificationWindowState {
 public:
  bool contains(NotificationType t) const;
  std::optional<int64_t> get(NotificationType t) const;
  void insert(NotificationType t, int64_t request_id);
  // Enters the subscription unless one of that kind is there; whether it did. A subscription from a
  // page load that is gone is not entered (and not refused: nobody is left to tell).
  bool try_insert(NotificationType t, int64_t request_id,
                  std::optional<core::webview::PageLoad> page_load = std::nullopt);
  void remove(NotificationType t);
  void clear();

  // The page load showing in the window: 0 until the first document commits.
  core::webview::PageLoad page_load() const;
  // A new document committed: its subscriptions start empty. Returns its load number.
  core::webview::PageLoad begin_page_load();
  nlohmann::ordered_json to_json() const;
  void debug_fmt(base::Formatter& f) const;

 private:
  friend class WebviewNotificationsState;  // reads a subscription and its page load at once
  mutable std::shared_mutex mu_;
  std::unordered_map<int, int64_t> subs_;
  core::webview::PageLoad page_load_ = 0;
};

struct NotificationError {
  enum class Kind { Encode, LoopClosed };
  Kind kind;
  std::string display() const {
    return kind == Kind::Encode ? "failed to encode notification" : "event loop closed";
  }
  void debug_fmt(base::Formatter& f) const { f.write(kind == Kind::Encode ? "Encode" : "EventLoopClosed"); }
};

class WebviewNotificationsState {
 public:
  // Finds or creates the window's entry; entries are never removed.
  std::shared_ptr<WebviewNotificationWindowState> window(const core::webview::WindowId& id);
  std::shared_ptr<WebviewNotificationWindowState> find(const core::webview::WindowId& id) const;
  // The window's subscriptions as the dump-state command writes them.
  nlohmann::ordered_json to_json() const;
  void debug_fmt(base::Formatter& f) const;

  // Sends `notification` to every window subscribed to `type`, as the reply to its subscribing
  // request, in one hand-off to the loop.
  [[nodiscard]] base::Result<void, NotificationError> broadcast_notification_all(
      NotificationType type, const ::yeb::Notification& notification,
      core::event::EventLoopProxy& proxy) const;
  // The events `broadcast_notification_all` sends, for a caller that sends more with them.
  [[nodiscard]] base::Result<std::vector<core::event::Event>, NotificationError> notification_events(
      NotificationType type, const ::yeb::Notification& notification) const;

  // The base64 payload that delivers an event notification to one window, or nothing (logged) when
  // the window has not subscribed to event notifications.
  std::optional<std::string> event_notification_payload(const core::webview::WindowId& id,
                                                        const ::yeb::Notification& notification) const;

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<core::webview::WindowId, std::shared_ptr<WebviewNotificationWindowState>> windows_;
};

// The event notification that `WindowEvent::Event` delivers.
::yeb::Notification event_notification(std::string_view event_name,
                                       const std::optional<std::string>& payload);

}  // namespace yeb_desktop::handlers::webview
