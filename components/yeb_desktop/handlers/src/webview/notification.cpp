/*
 * Keeps, for each window, the notification types its page subscribed to with their request ids,
 * and turns a notification into one encoded message per subscriber. notification_events gathers
 * the targets under the locks, serialises once and returns events, which
 * broadcast_notification_all posts to the event loop; event_notification_payload does the same
 * work for a single window. Each window also counts its page loads, and starting a new load drops
 * the old subscriptions. Where the table lock and a window lock are held together, the table lock
 * is taken first.
 */
#include "yeb_desktop/handlers/webview/notification.h"

#include <glib.h>

#include <mutex>
#include <vector>

#include "base/base64.h"
#include "base/log.h"

namespace yeb_desktop::handlers::webview {

namespace {
constexpr std::string_view TARGET = "yeb_desktop::webview::notification";
// Edit-buffer notifications are the shim hook handler's; their line carries its target.
constexpr std::string_view EDIT_BUFFER_TARGET = "yeb_desktop::remote_ipc";

// protobuf gives an empty name for a number the enum does not define; the number itself is then
// logged.
std::string type_debug(NotificationType t) {
  const std::string& n = ::yeb::NotificationType_Name(t);
  return n.empty() ? std::to_string(static_cast<int>(t)) : n;
}

// A ServerOriginatedMessage carrying `id` and the already serialised notification, as the message
// itself would serialise: fields in number order, the id (1, varint) then the notification (1000,
// length-delimited). The notification is serialised once however many windows receive it.
void append_varint(std::string& out, std::uint64_t v) {
  // Writes seven bits at a time, lowest first, with the high bit set while more follow. The value
  // 8002 becomes C2 3E: its low seven bits are 0x42, plus 0x80, and the remaining 62 is 0x3E.
  while (v >= 0x80) {
    out += static_cast<char>(static_cast<std::uint8_t>(v) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

std::string encode_reply_bytes(int64_t id, std::string_view notification) {
  // The tags below are written by hand. If a field were renumbered, these checks would stop the
  // build, where otherwise pages would get bytes they read wrongly.
  static_assert(::yeb::ServerOriginatedMessage::kIdFieldNumber == 1);
  static_assert(::yeb::ServerOriginatedMessage::kNotificationFieldNumber == 1000);
  std::string out;
  // Upper bound of the header: one tag byte, up to ten for a 64-bit id, two for the second tag and
  // five for a 32-bit length. The string therefore grows without reallocating.
  out.reserve(1 + 10 + 2 + 5 + notification.size());
  // Field 1 with wire type 0: (1 << 3) | 0 = 8.
  out += '\x08';
  // A negative id becomes a large unsigned value and takes ten bytes, which is how protobuf writes
  // a negative int64.
  append_varint(out, static_cast<std::uint64_t>(id));
  // Field 1000 with wire type 2, length-delimited: 8000 + 2 = 8002, which takes two bytes.
  append_varint(out, (1000u << 3) | 2u);
  append_varint(out, notification.size());
  out += notification;
  return out;
}

std::optional<std::string> serialise(const ::yeb::Notification& notification) {
  std::string bytes;
  if (!notification.SerializeToString(&bytes)) return std::nullopt;
  return bytes;
}

// For a single receiver. It serialises on each call, whereas notification_events reuses one
// serialised copy for its targets.
std::optional<std::string> encode_reply(int64_t id, const ::yeb::Notification& notification) {
  auto bytes = serialise(notification);
  if (!bytes) return std::nullopt;
  return base::base64::encode(encode_reply_bytes(id, *bytes));
}
}  // namespace

// Stable names used as keys in the JSON dump. The views point at string literals, so they stay
// valid for the life of the process. A type without a case becomes "unknown".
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
// The id is copied out before the lock is released, so a later remove or page load does not touch
// the caller's value.
std::optional<int64_t> WebviewNotificationWindowState::get(NotificationType t) const {
  std::shared_lock lk(mu_);
  auto it = subs_.find(t);
  if (it == subs_.end()) return std::nullopt;
  return it->second;
}
// Overwrites an earlier subscription to the same type, unlike try_insert.
void WebviewNotificationWindowState::insert(NotificationType t, int64_t request_id) {
  std::unique_lock lk(mu_);
  subs_[t] = request_id;
}
// False means only that the type is already subscribed. A request from an earlier page load
// returns true but stores nothing: if the request carries load 3 and the window is at 4, its page
// has gone. Without a page load that check is skipped.
bool WebviewNotificationWindowState::try_insert(NotificationType t, int64_t request_id,
                                                std::optional<core::webview::PageLoad> page_load) {
  // One lock covers both the check and the insert, so begin_page_load cannot slip in between and
  // leave an old page's subscription in the new set.
  std::unique_lock lk(mu_);
  if (page_load && *page_load != page_load_) return true;
  // emplace keeps an existing entry, so the first request id stays in force when a second one is
  // refused.
  return subs_.emplace(t, request_id).second;
}
void WebviewNotificationWindowState::remove(NotificationType t) {
  std::unique_lock lk(mu_);
  subs_.erase(t);
}
// Drops the subscriptions but leaves the page load number as it is; begin_page_load changes both.
void WebviewNotificationWindowState::clear() {
  std::unique_lock lk(mu_);
  subs_.clear();
}
core::webview::PageLoad WebviewNotificationWindowState::page_load() const {
  std::shared_lock lk(mu_);
  return page_load_;
}
// Clears the subscriptions and raises the number under one lock, so no reader sees old
// subscriptions paired with the new load. Returns the new number.
core::webview::PageLoad WebviewNotificationWindowState::begin_page_load() {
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

// Finds the window's state or creates it. Callers share ownership, so the state stays valid after
// the table lock is released.
std::shared_ptr<WebviewNotificationWindowState> WebviewNotificationsState::window(
    const core::webview::WindowId& id) {
  {
    // A window already in the table needs only the shared lock, so lookups do not block one
    // another.
    std::shared_lock lk(mu_);
    auto it = windows_.find(id);
    if (it != windows_.end()) return it->second;
  }
  std::unique_lock lk(mu_);
  // Another thread may have added the window between the two locks. operator[] then finds its
  // entry and the null test keeps it, so both callers get the same state.
  auto& slot = windows_[id];
  if (!slot) slot = std::make_shared<WebviewNotificationWindowState>();
  return slot;
}

// Never adds a window; an unknown id gives null.
std::shared_ptr<WebviewNotificationWindowState> WebviewNotificationsState::find(
    const core::webview::WindowId& id) const {
  std::shared_lock lk(mu_);
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second;
}

nlohmann::ordered_json WebviewNotificationsState::to_json() const {
  std::shared_lock lk(mu_);
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // Takes each window's lock while the table lock is held. Code that holds a window lock must
  // therefore not ask for the table lock, or the two could deadlock.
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

// Returns one event per window subscribed to exactly this type and posts nothing itself. An empty
// list means no subscriber; an error means that the notification could not be serialised.
base::Result<std::vector<core::event::Event>, NotificationError>
WebviewNotificationsState::notification_events(NotificationType type,
                                               const ::yeb::Notification& notification) const {
  BASE_DEBUG(TARGET, "Broadcasting webview notification",
             base::log::f("notification_type", type_debug(type)));
  struct Target {
    core::webview::WindowId window;
    int64_t request_id;
    core::webview::PageLoad page_load;  // the subscription's, so it does not reach a page that loaded since
  };
  std::vector<Target> targets;
  {
    std::shared_lock lk(mu_);
    for (const auto& [id, w] : windows_) {
      // The request id and the page load are read under the same hold of the window lock, so they
      // belong together.
      std::shared_lock wl(w->mu_);
      if (auto it = w->subs_.find(type); it != w->subs_.end()) {
        targets.push_back({id, it->second, w->page_load_});
      }
    }
  }
  std::vector<core::event::Event> events;
  // Leaves before serialising, so a notification nobody listens to costs only the lookup. Encoding
  // also happens after both locks are released.
  if (targets.empty()) return events;
  const auto bytes = serialise(notification);
  if (!bytes) return base::err(NotificationError{NotificationError::Kind::Encode});
  events.reserve(targets.size() + 2);  // room for what a hook sends after its notification
  for (auto& t : targets) {
    if (type == ::yeb::NOTIFICATION_TYPE_NOTIFY_ON_EDITBUFFFER_CHANGE) {
      BASE_DEBUG(EDIT_BUFFER_TARGET, "Sending edit buffer change notification to webview",
                 base::log::f("message_id", t.request_id));
    }
    // Only the window id is moved out of the target; the request id and page load are separate
    // members and remain readable in the same call. Each window gets its own request id around the
    // shared bytes.
    events.push_back(core::event::Event::window(
        std::move(t.window),
        core::event::window_event::Emit{core::event::EmitEventName::Notification,
                                        base::base64::encode(encode_reply_bytes(t.request_id, *bytes)),
                                        t.page_load}));
  }
  return events;
}

// Posts all the events in one call. Having no subscriber is a success and does not touch the
// proxy, so a closed loop is reported only when there was something to send.
base::Result<void, NotificationError> WebviewNotificationsState::broadcast_notification_all(
    NotificationType type, const ::yeb::Notification& notification,
    core::event::EventLoopProxy& proxy) const {
  auto events = notification_events(type, notification);
  if (!events) return base::err(events.error());
  if (events->empty()) return {};
  if (!proxy.send_events(std::move(*events)))
    return base::err(NotificationError{NotificationError::Kind::LoopClosed});
  return {};
}

// Builds the encoded payload for one window and leaves sending to the caller. A window that is
// unknown, has no event subscription or whose notification cannot be encoded gives nothing, each
// with its own log line.
std::optional<std::string> WebviewNotificationsState::event_notification_payload(
    const core::webview::WindowId& id, const ::yeb::Notification& notification) const {
  constexpr auto type = ::yeb::NOTIFICATION_TYPE_NOTIFY_ON_EVENT;
  // find is used rather than window so that asking about an unknown id does not add it to the
  // table.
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
  // Left unset when there is no payload, which keeps a missing payload distinct from an empty one.
  if (payload) e->set_payload(*payload);
  return n;
}

}  // namespace yeb_desktop::handlers::webview
