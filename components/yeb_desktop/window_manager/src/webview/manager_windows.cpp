// Building the two windows: their web contexts, scripts, signals and page addresses.

#include "base/log.h"
#include "base/url.h"
#include "manager_parts.h"
#include "yeb_desktop/platform/icons.h"
#include "yeb_desktop/protocol/schemes.h"
#include "yeb_desktop/protocol/utils/window.h"
#include "yeb_settings/settings.h"
#include "yeb_util/directories.h"

namespace yeb_desktop::window_manager::webview {

using namespace detail;

namespace {

// A URL that does not parse is returned unchanged, so the caller still has something to load.
std::string with_path(const std::string& url, const std::string& path) {
  auto u = base::Url::parse(url);
  if (!u) return url;
  return std::string(u->with_path(path).text());
}

// The appearance new windows start with, read once per process; later changes reach the windows as
// theme events from the settings listeners.
std::optional<core::event::Theme> start_theme() {
  // The static is initialized once, on first use. A failed read, a missing setting or any text
  // other than "dark" or "light" gives no theme, and build_window then leaves the GTK appearance
  // alone.
  static const std::optional<core::event::Theme> theme = [] {
    auto text = yeb_settings::settings::get_string("app.theme");
    if (text && *text == std::optional<std::string>("dark")) return std::optional(core::event::Theme::Dark);
    if (text && *text == std::optional<std::string>("light")) return std::optional(core::event::Theme::Light);
    return std::optional<core::event::Theme>();
  }();
  return theme;
}

}  // namespace

// Headless mode succeeds without creating a window, so callers must not take success to mean that
// one exists. The start URL may carry a page path, while the window state keeps the plain base
// URL.
base::Result<void, core::services::WindowError> WebviewManager::build_dashboard(
    const DashboardOptions& options) {
  if (headless_) return {};
  const std::string base_url = protocol::webview::dashboard::url();
  return build_window(core::webview::dashboard_id(), options.shown, true,
                      dashboard_start_url(base_url, options), base_url);
}

// Built hidden whatever the enabled flag says; the flag sets the window state's gate and the value
// the page reads.
base::Result<void, core::services::WindowError> WebviewManager::build_autocomplete(bool enabled) {
  if (headless_) return {};
  const std::string url = protocol::webview::autocomplete::url();
  return build_window(core::webview::autocomplete_id(), false, enabled, url, url);
}

// Sets up one window in a fixed order: context and schemes, scripts, view, signals, layout, and
// only then the page load. Finding the data directory is the one step that can fail, and it comes
// before any GTK or WebKit object is created, so the error path has nothing to release.
base::Result<void, core::services::WindowError> WebviewManager::build_window(
    const core::webview::WindowId& id, bool visible, bool enabled, const std::string& url,
    const std::string& base_url) {
  std::filesystem::path data_dir = options_.data_dir;
  if (data_dir.empty()) {
    auto d = yeb_util::directories::yeb_data_dir();
    if (!d) return base::err(core::services::WindowError(base::display(d.error())));
    data_dir = *d;
  }
  const bool popup = id.text() == core::webview::AUTOCOMPLETE_ID_TEXT;
  // Each window stores its web data apart: with data directory /d and id x, the data goes to
  // /d/webcontexts/x and the cache to /d/webcontexts/x/cache.
  const std::filesystem::path data = data_dir / "webcontexts" / id.text();
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", (data / "cache").c_str(), nullptr);
  // One context per window: schemes register per context, so each serves its own page files.
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
  // The context keeps its own reference to the data manager.
  g_object_unref(data_manager);

  // GTK keeps one appearance for the whole application; none follows the system's.
  if (auto theme = start_theme()) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 *theme == core::event::Theme::Dark ? TRUE : FALSE, nullptr);
  }
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  GdkPixbuf* window_icon = protocol::utils::icon();
  gtk_window_set_icon(window, window_icon);
  g_object_unref(window_icon);
  auto* signals = new WindowSignals{
      this, id, popup ? protocol::webview::HostRule::Autocomplete : protocol::webview::HostRule::Dashboard,
      shared_.proxy, shared_.notifications};
  // The widget owns the record and deletes it at its own end; the signal handlers below get only
  // the bare pointer.
  g_object_set_data_full(G_OBJECT(widget), "yeb-window-signals", signals,
                         [](gpointer p) { delete static_cast<WindowSignals*>(p); });
  // Registered before the view loads its first address, which this context has to serve. The page
  // load is passed as a function because it changes with every committed document.
  protocol::register_window_schemes(
      context, id,
      {runtime_->executor(), yeb_os_shim::Context::new_(), options_.handler, options_.resources_dir,
       [notifications = shared_.notifications, id] { return notifications->window(id)->page_load(); },
       protocol::icons::PlatformIcons{platform::icon_for_name, platform::icon_for_path}});

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string init = javascript_init(enabled);
  WebKitUserScript* script =
      webkit_user_script_new(init.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  const std::string bridge = bridge_script();
  // The two worlds share the document but not their script globals. The page's postMessage raises
  // an event on the document, the bridge's listener hears it there, and the bridge alone posts to
  // the message handler.
  WebKitUserScript* bridge_user_script = webkit_user_script_new_for_world(
      bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      BRIDGE_WORLD.data(), nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge_user_script);
  webkit_user_script_unref(bridge_user_script);
  if (!options_.page_script.empty()) {
    const std::string guarded = protocol::webview::only_in_trusted_pages(options_.page_script);
    WebKitUserScript* page =
        webkit_user_script_new(guarded.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, page);
    webkit_user_script_unref(page);
  }

  WebKitWebView* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  // The view now holds the content manager, which keeps the pointer valid for the signal and
  // handler calls below.
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, TRUE);

  // The message signal comes from the content manager and does not name the view, yet the handler
  // has to check the address the view is showing, so both pointers are bundled here.
  auto* message_ctx = new MessageContext{view, signals};
  g_object_set_data_full(G_OBJECT(widget), "yeb-message-context", message_ctx,
                         [](gpointer p) { delete static_cast<MessageContext*>(p); });
  const std::string detailed = "script-message-received::" + std::string(MESSAGE_HANDLER_NAME);
  g_signal_connect(content, detailed.c_str(), G_CALLBACK(on_guarded_script_message), message_ctx);
  // Registered after the signal is connected, so no message can arrive without a listener. The
  // names are passed through data(), so both constants must end in a null character.
  webkit_user_content_manager_register_script_message_handler_in_world(content, MESSAGE_HANDLER_NAME.data(),
                                                                       BRIDGE_WORLD.data());
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), signals);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), signals);
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), signals);
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus_in), signals);
  g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus_out), signals);

  GtkWidget* content_widget = GTK_WIDGET(view);
  if (popup) {
    gtk_window_set_title(window, AUTOCOMPLETE_TITLE.data());
    gtk_window_set_default_size(window, 1, 1);
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
    // Refusing focus leaves the keyboard with the application the user is typing in when the popup
    // appears.
    gtk_window_set_accept_focus(window, FALSE);
    gtk_window_set_focus_on_map(window, FALSE);
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
    // Transparent: only what the page draws shows.
    GdkScreen* screen = gtk_widget_get_screen(widget);
    // The visual has to be chosen before the window is realized. On a screen without an alpha
    // visual the default one stays and the popup is opaque.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(widget, rgba);
    gtk_widget_set_app_paintable(widget, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    // The view paints an opaque background by default, which would cover the transparent window.
    webkit_web_view_set_background_color(view, &clear);
  } else {
    gtk_window_set_title(window, DASHBOARD_TITLE.data());
    gtk_window_set_default_size(window, DASHBOARD_WIDTH, DASHBOARD_HEIGHT);
    GdkGeometry hints{};
    hints.min_width = DASHBOARD_MIN_WIDTH;
    hints.min_height = DASHBOARD_MIN_HEIGHT;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    // The application menu bar goes above the page when the manager starts.
    dashboard_box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // Packed at the end and set to expand, so the page takes the remaining space and the start of
    // the box stays free for the menu bar.
    gtk_box_pack_end(GTK_BOX(dashboard_box_), GTK_WIDGET(view), TRUE, TRUE, 0);
    gtk_widget_show(dashboard_box_);
    content_widget = dashboard_box_;
  }
  gtk_container_add(GTK_CONTAINER(widget), content_widget);
  // The view is shown even when the window is not, so that showing only the top-level window later
  // reveals the page.
  gtk_widget_show(GTK_WIDGET(view));
  // Comes after the scripts and handlers are in place, because the first document needs them from
  // its start. A hidden window loads its page too.
  webkit_web_view_load_uri(view, url.c_str());
  if (visible) {
    gtk_widget_show_all(widget);
    // Only a dashboard that starts visible makes the application a regular one; a visible popup
    // would not.
    if (!popup) {
      std::lock_guard lk(activation_policy_mutex());
      activation_policy() = ActivationPolicy::Regular;
    }
  }
  // Events are delivered through this map. Building a window again under the same id replaces its
  // entry.
  windows_[id.text()] = std::make_shared<WindowState>(window, id, view, context, enabled, base_url);
  return {};
}

// Not being signed in wins over a requested page: with both set, the dashboard opens at "/" and
// the page is ignored.
std::string dashboard_start_url(const std::string& base,
                                const core::services::WindowManager::DashboardOptions& options) {
  if (options.not_signed_in) return with_path(base, "/");
  if (options.page) return with_path(base, *options.page);
  return base;
}

}  // namespace yeb_desktop::window_manager::webview
