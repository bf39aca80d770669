#include "yeb_desktop/window_manager/webview/window.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "base/fatal.h"
#include "base/log.h"
#include "yeb_desktop/window_manager/webview/script.h"
#include "yeb_settings/settings.h"

namespace yeb_desktop::window_manager::webview {
namespace {
constexpr std::string_view TARGET = "yeb_desktop::webview::window";
}

std::mutex& activation_policy_mutex() {
  static std::mutex mu;
  return mu;
}
ActivationPolicy& activation_policy() {
  static ActivationPolicy policy = ActivationPolicy::Accessory;
  return policy;
}

Screens gdk_screens(GtkWindow* window) {
  Screens s;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  GdkMonitor* holder = nullptr;
  if (GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window)))
    holder = gdk_display_get_monitor_at_window(display, w);
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle r;
    gdk_monitor_get_geometry(m, &r);
    const int scale = gdk_monitor_get_scale_factor(m);
    s.displays.push_back({double(r.x), double(r.y), uint32_t(r.width * scale), uint32_t(r.height * scale),
                          double(scale > 0 ? scale : 1)});
    if (m == primary) s.main_display = size_t(i);
    if (m == holder) s.window_display = size_t(i);
  }
  if (!holder) s.window_display = s.main_display;
  s.autocomplete_height = double(yeb_settings::settings::get_int_or("autocomplete.height", 140));
  return s;
}

WindowState::WindowState(GtkWindow* window, core::webview::WindowId id, WebKitWebView* webview,
                         WebKitWebContext* context, bool enabled, std::string url)
    : window_(window),
      id_(std::move(id)),
      webview_(webview),
      context_(context),
      url_(std::move(url)),
      enabled_(enabled) {
  const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  if (!(scale > 0) || !std::isnormal(scale)) base::fatal("invalid window scale factor");
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(window, &x, &y);
  gtk_window_get_size(window, &w, &h);
  geometry_.position = {core::webview::Absolute{core::webview::LogicalPosition{x / scale, y / scale}}};
  geometry_.size = {std::round(w * scale) / scale, std::round(h * scale) / scale};
  geometry_.anchor = {0, 0};
}

WindowState::~WindowState() {
  if (context_) g_object_unref(context_);
}

std::string WindowState::url() const {
  std::lock_guard lk(url_mu_);
  return url_;
}

Geometry WindowState::geometry() const {
  std::lock_guard lk(geometry_mu_);
  return geometry_;
}

void WindowState::run_script(std::string_view script) {
  webkit_web_view_evaluate_javascript(webview_, script.data(), gssize(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

core::event::WindowGeometryResult WindowState::update_window_geometry(
    const std::optional<core::webview::WindowPosition>& position,
    const std::optional<core::webview::LogicalSize>& size,
    const std::optional<core::webview::LogicalSize>& anchor, bool dry_run, const Screens& screens) {
  std::lock_guard lk(geometry_mu_);
  // The span this placement's events belong to, with what it was asked; rendered only when they are
  // logged.
  std::string span;
  if (base::log::enabled(base::log::Level::Trace, TARGET)) {
    span = "update_window_geometry{position=" + base::debug(position) + " size=" + base::debug(size) +
           " anchor=" + base::debug(anchor) + " dry_run=" + (dry_run ? "true" : "false") + "}";
  }
  auto plan = plan_window_geometry(geometry_, position, size, anchor, dry_run, screens);
  if (plan.apply) {
    const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    core::webview::LogicalPosition target =
        std::holds_alternative<core::webview::LogicalPosition>(plan.target)
            ? std::get<core::webview::LogicalPosition>(plan.target)
            : core::webview::LogicalPosition{
                  std::get<core::webview::PhysicalPosition>(plan.target).x / scale,
                  std::get<core::webview::PhysicalPosition>(plan.target).y / scale};
    gtk_window_move(window_, int(std::lround(target.x)), int(std::lround(target.y)));
    BASE_TRACE(TARGET, "updated window geometry: first set", base::log::f("span", span),
               base::log::dbg("window_id", id_), base::log::dbg("position", target),
               base::log::f("is_above", plan.result.is_above),
               base::log::f("is_clipped", plan.result.is_clipped));
    gtk_window_resize(window_, std::max(1, int(std::lround(geometry_.size.width))),
                      std::max(1, int(std::lround(geometry_.size.height))));
    gtk_window_move(window_, int(std::lround(target.x)), int(std::lround(target.y)));
    BASE_TRACE(TARGET, "updated window geometry: second set", base::log::f("span", span),
               base::log::dbg("window_id", id_));
  }
  return plan.result;
}

void WindowState::notification(const handlers::webview::WebviewNotificationsState& notifications,
                               const ::yeb::Notification& n) {
  if (auto payload = notifications.event_notification_payload(id_, n)) {
    run_script(emit_script(core::event::EmitEventName::ProtoMessageReceived, *payload));
  }
}

void WindowState::hide(HandleContext& ctx) {
  if (!gtk_widget_get_visible(GTK_WIDGET(window_))) return;
  gtk_widget_hide(GTK_WIDGET(window_));
  if (id_.text() == core::webview::AUTOCOMPLETE_ID_TEXT) {
    if (ctx.popup_visibility) ctx.popup_visibility(false);
  } else if (id_.text() == core::webview::DASHBOARD_ID_TEXT) {
    std::lock_guard lk(activation_policy_mutex());
    activation_policy() = ActivationPolicy::Accessory;
  }
}

void WindowState::show(HandleContext& ctx) {
  if (id_.text() == core::webview::AUTOCOMPLETE_ID_TEXT) {
    if (ctx.popup_visibility) ctx.popup_visibility(true);
    // The popup never takes the focus from the terminal.
    gtk_widget_show_all(GTK_WIDGET(window_));
    if (GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window_))) gdk_window_raise(w);
    return;
  }
  if (id_.text() == core::webview::DASHBOARD_ID_TEXT) {
    std::lock_guard lk(activation_policy_mutex());
    if (activation_policy() != ActivationPolicy::Regular) {
      activation_policy() = ActivationPolicy::Regular;
      gtk_window_set_skip_taskbar_hint(window_, FALSE);
    }
  }
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_present_with_time(window_, gtk_get_current_event_time());
}

void WindowState::drag() {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window_, 1, x, y, gtk_get_current_event_time());
}

void WindowState::handle(core::event::WindowEvent e, HandleContext& ctx) {
  namespace we = core::event::window_event;
  std::visit(
      [&](auto& ev) {
        using T = std::decay_t<decltype(ev)>;
        if constexpr (std::is_same_v<T, we::SetEnabled>) {
          run_script(enabled_script(ev.enabled));
          enabled_.store(ev.enabled);
        } else if constexpr (std::is_same_v<T, we::SetTheme>) {
          // GTK keeps one appearance for the whole application; following the system means taking
          // the desktop's own value back.
          GtkSettings* settings = gtk_settings_get_default();
          if (ev.theme == core::event::Theme::Dark || ev.theme == core::event::Theme::Light) {
            g_object_set(settings, "gtk-application-prefer-dark-theme",
                         ev.theme == core::event::Theme::Dark ? TRUE : FALSE, nullptr);
          } else {
            gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
          }
        } else if constexpr (std::is_same_v<T, we::UpdateWindowGeometry>) {
          const Screens screens = ctx.screens ? ctx.screens(*this) : gdk_screens(window_);
          auto r = update_window_geometry(ev.position, ev.size, ev.anchor, ev.dry_run, screens);
          if (ev.tx && !ev.tx->send(r)) {
            BASE_ERROR(TARGET, "failed to send window geometry update result",
                       base::log::f("err", "channel closed"));
          }
        } else if constexpr (std::is_same_v<T, we::Hide>) {
          hide(ctx);
        } else if constexpr (std::is_same_v<T, we::Show>) {
          show(ctx);
        } else if constexpr (std::is_same_v<T, we::Emit>) {
          if (ev.page_load && *ev.page_load != ctx.notifications.window(id_)->page_load()) {
            // Its page is gone; the page showing now did not ask.
            BASE_DEBUG(TARGET, "Dropped an answer for a page that is gone", base::log::dbg("window_id", id_));
            return;
          }
          run_script(emit_script(ev.event_name, ev.payload));
        } else if constexpr (std::is_same_v<T, we::NavigateRelative>) {
          const std::string payload = nlohmann::json{{"path", ev.path}}.dump();
          notification(ctx.notifications,
                       handlers::webview::event_notification("dashboard.navigate", payload));
        } else if constexpr (std::is_same_v<T, we::NavigateAbsolute>) {
          run_script(navigate_absolute_script(ev.url));
          std::lock_guard lk(url_mu_);
          url_ = ev.url;
        } else if constexpr (std::is_same_v<T, we::NavigateForward>) {
          run_script(NAVIGATE_FORWARD_SCRIPT);
        } else if constexpr (std::is_same_v<T, we::NavigateBack>) {
          run_script(NAVIGATE_BACK_SCRIPT);
        } else if constexpr (std::is_same_v<T, we::Event>) {
          notification(ctx.notifications, handlers::webview::event_notification(ev.event_name, ev.payload));
        } else if constexpr (std::is_same_v<T, we::Reload>) {
          BASE_INFO(TARGET, "Reloading window", base::log::dbg("window_id", id_));
          run_script(reload_script(url()));
        } else if constexpr (std::is_same_v<T, we::Api>) {
          if (!ctx.requests.send(handlers::webview::PageRequest{id_, std::move(ev.payload), ev.page_load})) {
            BASE_ERROR(TARGET, "page request channel closed", base::log::dbg("window_id", id_));
          }
        } else if constexpr (std::is_same_v<T, we::Devtools>) {
          WebKitWebInspector* inspector = webkit_web_view_get_inspector(webview_);
          if (webkit_web_inspector_get_web_view(inspector)) {
            webkit_web_inspector_close(inspector);
          } else {
            webkit_web_inspector_show(inspector);
          }
        } else if constexpr (std::is_same_v<T, we::DebugMode>) {
          run_script(ev.on ? DEBUG_MODE_ON_SCRIPT : DEBUG_MODE_OFF_SCRIPT);
        } else if constexpr (std::is_same_v<T, we::Drag>) {
          drag();
        } else {
          for (auto& inner : ev.events) handle(std::move(inner), ctx);
        }
      },
      e.v);
}

}  // namespace yeb_desktop::window_manager::webview
