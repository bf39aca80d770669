#include "yeb_desktop/page_interface.h"

#include <mutex>

#include "base/log.h"

namespace yeb_desktop::page_interface {
namespace {

using yeb_desktop_api::RequestContext;
using yeb_desktop_api::RequestResult;
using yeb_desktop_api::Wrapped;
namespace rr = yeb_desktop_api::RequestResultImpl;

constexpr const char* TARGET = "yeb_desktop::request";

class AppEventHandler final : public yeb_desktop_api::EventHandler {
 public:
  explicit AppEventHandler(NativeShared shared) : shared_(std::move(shared)) {}

  base::Task<RequestResult> notification(Wrapped<::yeb::NotificationRequest> w) override {
    const auto& r = w.request;
    if (!r.has_type() || !::yeb::NotificationType_IsValid(r.type())) {
      co_return rr::error("NotificationRequest must have a known type");
    }
    const auto type = r.type();
    const webview::WindowId window(w.context.origin);
    if (!r.has_subscribe() || r.subscribe()) {
      if (type == ::yeb::NOTIFICATION_TYPE_ALL)
        co_return rr::error("Cannot subscribe to All notification type");
      auto entry = shared_.notifications->window(window);
      // The test and the entry are one step, so of two racing subscriptions one wins.
      std::lock_guard lk(subscribe_mu_);
      if (entry->contains(type)) {
        co_return rr::error("Already subscribed to notification type " + notification_debug_name(type));
      }
      entry->insert(type, w.id);
      co_return rr::success();
    }
    auto entry = shared_.notifications->find(window);
    if (type == ::yeb::NOTIFICATION_TYPE_ALL) {
      if (entry) entry->clear();
      co_return rr::success();
    }
    std::lock_guard lk(subscribe_mu_);
    if (!entry || !entry->contains(type)) {
      co_return rr::error("Not subscribed notification type " + notification_debug_name(type));
    }
    entry->remove(type);
    co_return rr::success();
  }

  base::Task<void> user_logged_in_callback(RequestContext) override {
    if (!shared_.proxy.send_event(event::event_kind::ReloadTray{true})) {
      BASE_ERROR(TARGET, "Unable to send event on user log in",
                 base::log::f("err", std::string("EventLoopClosed")));
    }
    co_return;
  }

  base::Task<RequestResult> position_window(Wrapped<::yeb::PositionWindowRequest>) override {
    return missing("position_window");
  }
  base::Task<RequestResult> insert_text(Wrapped<::yeb::InsertTextRequest>) override {
    return missing("insert_text");
  }
  base::Task<RequestResult> update_application_properties(
      Wrapped<::yeb::UpdateApplicationPropertiesRequest>) override {
    return missing("update_application_properties");
  }
  base::Task<RequestResult> onboarding(Wrapped<::yeb::OnboardingRequest>) override {
    return missing("onboarding");
  }
  base::Task<RequestResult> window_focus(Wrapped<::yeb::WindowFocusRequest>) override {
    return missing("window_focus");
  }
  base::Task<RequestResult> run_process(Wrapped<::yeb::RunProcessRequest>) override {
    return missing("run_process");
  }
  base::Task<RequestResult> aggregate_session_metric_action(
      Wrapped<::yeb::AggregateSessionMetricActionRequest>) override {
    return missing("aggregate_session_metric_action");
  }
  base::Task<RequestResult> user_logout(Wrapped<::yeb::UserLogoutRequest>) override {
    return missing("user_logout");
  }
  base::Task<RequestResult> drag_window(Wrapped<::yeb::DragWindowRequest>) override {
    return missing("drag_window");
  }

 private:
  static base::Task<RequestResult> missing(std::string what) {
    co_return rr::error(what + " is not available in this build");
  }

  NativeShared shared_;
  std::mutex subscribe_mu_;
};

}  // namespace

std::string notification_debug_name(::yeb::NotificationType type) {
  switch (type) {
    case ::yeb::NOTIFICATION_TYPE_ALL:
      return "All";
    case ::yeb::NOTIFICATION_TYPE_NOTIFY_ON_EDITBUFFFER_CHANGE:
      return "NotifyOnEditbuffferChange";
    case ::yeb::NOTIFICATION_TYPE_NOTIFY_ON_SETTINGS_CHANGE:
      return "NotifyOnSettingsChange";
    case ::yeb::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT:
      return "NotifyOnPrompt";
    case ::yeb::NOTIFICATION_TYPE_NOTIFY_ON_LOCATION_CHANGE:
      return "NotifyOnLocationChange";
    case ::yeb::NOTIFICATION_TYPE_NOTIFY_ON_PROCESS_CHANGED:
      return "NotifyOnProcessChanged";
    case ::yeb::NOTIFICATION_TYPE_NOTIFY_ON_KEYBINDING_PRESSED:
      return "NotifyOnKeybindingPressed";
    case ::yeb::NOTIFICATION_TYPE_NOTIFY_ON_FOCUS_CHANGED:
      return "NotifyOnFocusChanged";
    case ::yeb::NOTIFICATION_TYPE_NOTIFY_ON_HISTORY_UPDATED:
      return "NotifyOnHistoryUpdated";
    case ::yeb::NOTIFICATION_TYPE_NOTIFY_ON_APPLICATION_UPDATE_AVAILABLE:
      return "NotifyOnApplicationUpdateAvailable";
    case ::yeb::NOTIFICATION_TYPE_NOTIFY_ON_LOCAL_STATE_CHANGED:
      return "NotifyOnLocalStateChanged";
    case ::yeb::NOTIFICATION_TYPE_NOTIFY_ON_EVENT:
      return "NotifyOnEvent";
    case ::yeb::NOTIFICATION_TYPE_NOTIFY_ON_ACCESSIBILITY_CHANGE:
      return "NotifyOnAccessibilityChange";
    default:
      return std::to_string(static_cast<int>(type));
  }
}

std::shared_ptr<yeb_desktop_api::EventHandler> app_event_handler(NativeShared shared) {
  return std::make_shared<AppEventHandler>(std::move(shared));
}

webview::RequestContextFactory context_factory(Shared shared) {
  return [shared = std::move(shared)](const webview::WindowId& window) {
    RequestContext c;
    c.kv = shared.kv;
    c.pkce = shared.pkce;
    c.services = shared.services;
    c.origin = window.text();
    return c;
  };
}

}  // namespace yeb_desktop::page_interface
