#include "desktop_observer/window_tracker/window_tracker.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "base/log.h"

namespace desktop_observer::window_tracker {

namespace {

constexpr std::string_view TARGET = "macos_utils::window_server";

constexpr std::array<std::string_view, 7> IGNORED = {"com.pdelmar.yeb",
                                                     "com.apple.controlcenter",
                                                     "com.belvane.driftquill",
                                                     "com.apple.WebKit.WebContent",
                                                     "com.apple.WebKit.Networking",
                                                     "com.apple.ViewBridgeAuxiliary",
                                                     "com.apple.notificationcenterui"};

constexpr std::array<std::string_view, 6> SCREEN_READER_APPS = {"com.microsoft.VSCode",
                                                                "com.microsoft.VSCodeInsiders",
                                                                "com.todesktop.230313mzl4w4u92",
                                                                "com.todesktop.23052492jqa5xjo",
                                                                "co.zeit.hyper",
                                                                "org.tabby"};

constexpr std::array<std::string_view, 8> NOTIFICATIONS = {
    linux_ax::notification::WINDOW_CREATED,        linux_ax::notification::FOCUSED_WINDOW_CHANGED,
    linux_ax::notification::MAIN_WINDOW_CHANGED,   linux_ax::notification::APPLICATION_SHOWN,
    linux_ax::notification::APPLICATION_ACTIVATED, linux_ax::notification::WINDOW_RESIZED,
    linux_ax::notification::WINDOW_MOVED,          linux_ax::notification::UI_ELEMENT_DESTROYED};

template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

struct SendError {
  void debug_fmt(base::Formatter& f) const { f.write("SendError { .. }"); }
};

}  // namespace

void ApplicationSpecifier::debug_fmt(base::Formatter& f) const {
  f.debug_struct("ApplicationSpecifier").field("pid", pid).field("bundle_id", bundle_id).finish();
}

Scheduler glib_scheduler() {
  return [](std::chrono::milliseconds delay, std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));  // owned by the GLib source
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  };
}

WindowServer::WindowServer(linux_ax::AxWorld& world, EventSender sender, Scheduler schedule)
    : world_(world),
      sender_(std::move(sender)),
      schedule_(std::move(schedule)),
      self_(std::make_shared<WindowServer*>(this)) {
  std::weak_ptr<WindowServer*> weak = self_;
  world_.subscribe_workspace(
      [weak](linux_ax::WorkspaceChange change, const std::optional<linux_ax::RunningApp>& app) {
        if (auto self = weak.lock(); self && *self) (*self)->on_workspace(change, app);
      });
  init();
}

WindowServer::~WindowServer() {
  *self_ = nullptr;
  for (const auto& [app, id] : observers_) world_.remove_observer(id);
}

void WindowServer::init() {
  for (const auto& [app, id] : observers_) world_.remove_observer(id);
  observers_.clear();
  if (auto front = world_.frontmost()) register_app(*front, true);
  for (const auto& app : world_.running()) register_app(app, false);
  BASE_INFO(TARGET, "Tracking " + std::to_string(observers_.size()) + " applications");
}

void WindowServer::remove_bundle(const std::string& bundle_id) {
  for (auto it = observers_.begin(); it != observers_.end();) {
    if (it->first.bundle_id == bundle_id) {
      world_.remove_observer(it->second);
      it = observers_.erase(it);
    } else {
      ++it;
    }
  }
}

void WindowServer::send(WindowServerEvent e, std::string_view failure_text) {
  if (!sender_(std::move(e))) BASE_WARN(TARGET, std::string(failure_text) + base::debug(SendError{}));
}

void WindowServer::register_app(const linux_ax::RunningApp& app, bool report_focus) {
  if (!world_.is_trusted()) {
    BASE_INFO(TARGET, "Cannot register to observer window events without accessibility perms");
    return;
  }
  if (!app.bundle_id || app.bundle_id->empty()) {
    BASE_DEBUG(TARGET, "Ignoring empty bundle id");
    return;
  }
  // The application's own windows (the popup, the dashboard) are not another application's focus.
  // Its bundle identifier stands in the list below; here its windows carry no such identifier, so
  // it is known by its process.
  if (app.pid == static_cast<int64_t>(::getpid())) {
    BASE_DEBUG(TARGET, "Ignoring this application's own windows");
    return;
  }
  const std::string& bundle_id = *app.bundle_id;
  const ApplicationSpecifier spec{static_cast<int32_t>(app.pid), bundle_id};
  UIElement app_element(world_, world_.application(app.pid));
  if (listed(IGNORED, bundle_id)) {
    BASE_DEBUG(TARGET, "Ignoring bundle id " + base::debug(bundle_id));
    return;
  }
  if (app.activation_policy == linux_ax::ActivationPolicy::Prohibited) {
    BASE_DEBUG(TARGET, "Ignoring application by activation policy");
    return;
  }
  if (observers_.contains(spec)) {
    BASE_DEBUG(TARGET, "app " + bundle_id + " is already registered");
    remove_bundle(bundle_id);
  }
  if (report_focus) {
    std::weak_ptr<WindowServer*> weak = self_;
    schedule_(FOCUS_REPORT_DELAY, [weak, spec, app_element] {
      auto self = weak.lock();
      if (!self || !*self) return;
      if (auto window = app_element.get_element(linux_ax::attr::FOCUSED_WINDOW)) {
        BASE_TRACE(TARGET, "Reporting the focused window of " + base::debug(spec.bundle_id));
        (*self)->send(event::FocusChanged{spec, std::move(*window)}, "Error sending focus changed event: ");
      }
    });
  }
  if (listed(SCREEN_READER_APPS, bundle_id)) (void)app_element.enable_screen_reader_accessibility();

  std::weak_ptr<WindowServer*> weak = self_;
  auto observer =
      world_.create_observer(app.pid, [weak, spec](const linux_ax::Element& el, std::string_view name) {
        if (auto self = weak.lock(); self && *self) (*self)->on_ax(spec, el, name);
      });
  bool ok = observer.has_value();
  if (ok) {
    for (auto name : NOTIFICATIONS) {
      if (world_.add_notification(*observer, app_element.element(), name) != linux_ax::AX_SUCCESS) {
        ok = false;
        break;
      }
    }
  }
  if (!ok) {
    if (observer) world_.remove_observer(*observer);
    BASE_WARN(TARGET, "Error setting up tracking for '" + base::debug(bundle_id) + "'");
    return;
  }
  BASE_DEBUG(TARGET, "Began tracking " + base::debug(bundle_id));
  if (auto it = observers_.find(spec); it != observers_.end()) world_.remove_observer(it->second);
  observers_[spec] = *observer;
}

void WindowServer::on_ax(const ApplicationSpecifier& app, const linux_ax::Element& el,
                         std::string_view name) {
  namespace n = linux_ax::notification;
  constexpr std::string_view FAILURE = "Error sending focus changed event: ";
  BASE_TRACE(TARGET, "AX event " + std::string(name) + " from " + base::debug(app.bundle_id));
  if (name == n::FOCUSED_WINDOW_CHANGED || name == n::MAIN_WINDOW_CHANGED) {
    send(event::FocusChanged{app, UIElement(world_, el)}, FAILURE);
  } else if (name == n::APPLICATION_SHOWN || name == n::APPLICATION_ACTIVATED) {
    if (auto window = UIElement(world_, el).get_element(linux_ax::attr::FOCUSED_WINDOW)) {
      send(event::FocusChanged{app, std::move(*window)}, FAILURE);
    }
  } else if (name == n::WINDOW_MOVED || name == n::WINDOW_RESIZED) {
    send(event::RequestCaretPositionUpdate{}, FAILURE);
  } else if (name == n::UI_ELEMENT_DESTROYED) {
    UIElement app_element(world_, world_.application(app.pid));
    if (!app_element.get_element(linux_ax::attr::FOCUSED_WINDOW)) send(event::WindowDestroyed{app}, FAILURE);
  } else {
    BASE_INFO(TARGET, "Unhandled AX event: " + std::string(name));
  }
}

void WindowServer::on_workspace(linux_ax::WorkspaceChange change,
                                const std::optional<linux_ax::RunningApp>& app) {
  using linux_ax::WorkspaceChange;
  switch (change) {
    case WorkspaceChange::ActiveSpaceChanged: {
      auto front = world_.frontmost();
      if (!front) return;
      UIElement app_element(world_, world_.application(front->pid));
      auto window = app_element.get_element(linux_ax::attr::FOCUSED_WINDOW);
      if (!window) return;
      auto fullscreen = window->get_bool(linux_ax::attr::FULL_SCREEN);
      if (!fullscreen) return;
      send(event::ActiveSpaceChanged{*fullscreen}, "Error sending active space changed notif: ");
      return;
    }
    case WorkspaceChange::Launched:
      if (!app) return;
      BASE_TRACE(TARGET, "Launched application - " + base::debug(app->bundle_id));
      register_app(*app, true);
      return;
    case WorkspaceChange::Activated:
      if (!app) return;
      BASE_TRACE(TARGET, "Activated application " + base::debug(app->bundle_id));
      register_app(*app, true);
      return;
    case WorkspaceChange::Terminated: {
      if (!app || !app->bundle_id) return;
      const std::string& id = *app->bundle_id;
      BASE_TRACE(TARGET, "Terminated application - " + base::debug(id));
      for (const auto& other : world_.running()) {
        if (other.bundle_id == id) return;
      }
      BASE_TRACE(TARGET, "Deregistering app " + base::debug(id) + " since no other instances are running");
      remove_bundle(id);
      return;
    }
  }
}

}  // namespace desktop_observer::window_tracker
