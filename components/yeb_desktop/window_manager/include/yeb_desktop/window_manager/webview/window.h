#pragma once
// One webview window's state: its native window and webview, remembered geometry and address, and
// the enabled flag. Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "base/async/mpsc.h"
#include "yeb_desktop/core/event.h"
#include "yeb_desktop/handlers/webview/notification.h"
#include "yeb_desktop/handlers/webview/router.h"
#include "yeb_desktop/window_manager/webview/geometry.h"

namespace yeb_desktop::window_manager::webview {

class WindowState;

// What carrying out an event needs besides the window itself.
struct HandleContext {
  handlers::webview::WebviewNotificationsState& notifications;
  base::mpsc::UnboundedSender<handlers::webview::PageRequest>& requests;
  // The displays and the focused external window, for placement.
  std::function<Screens(const WindowState&)> screens;
  // Tells the terminal sessions whether the popup shows; may be empty.
  std::function<void(bool)> popup_visibility;
};

// Screens as GDK reports them, with no external window known.
Screens gdk_screens(GtkWindow* window);

class WindowState {
 public:
  WindowState(GtkWindow* window, core::webview::WindowId id, WebKitWebView* webview,
              WebKitWebContext* context, bool enabled, std::string url);
  ~WindowState();
  WindowState(const WindowState&) = delete;
  WindowState& operator=(const WindowState&) = delete;

  void handle(core::event::WindowEvent e, HandleContext& ctx);
  core::event::WindowGeometryResult update_window_geometry(
      const std::optional<core::webview::WindowPosition>& position,
      const std::optional<core::webview::LogicalSize>& size,
      const std::optional<core::webview::LogicalSize>& anchor, bool dry_run, const Screens& screens);
  // Delivers an event notification when the page subscribed to them.
  void notification(const handlers::webview::WebviewNotificationsState& notifications,
                    const ::yeb::Notification& n);
  void run_script(std::string_view script);

  const core::webview::WindowId& window_id() const { return id_; }
  GtkWindow* window() const { return window_; }
  WebKitWebView* webview() const { return webview_; }
  bool enabled() const { return enabled_.load(); }
  std::string url() const;
  Geometry geometry() const;

 private:
  void hide(HandleContext& ctx);
  void show(HandleContext& ctx);
  void drag();

  GtkWindow* window_;
  core::webview::WindowId id_;
  WebKitWebView* webview_;
  WebKitWebContext* context_;  // kept alive as long as the webview
  mutable std::mutex geometry_mu_;
  Geometry geometry_;
  mutable std::mutex url_mu_;
  std::string url_;
  std::atomic<bool> enabled_;
};

// The application's activation policy: regular while the dashboard shows, accessory otherwise.
enum class ActivationPolicy { Regular, Accessory };
std::mutex& activation_policy_mutex();
ActivationPolicy& activation_policy();

}  // namespace yeb_desktop::window_manager::webview
