#include "yeb_desktop/window_manager/webview/manager.h"

#include <glib-unix.h>
#include <libayatana-appindicator/app-indicator.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>

#include "base/base64.h"
#include "base/fatal.h"
#include "base/log.h"
#include "base/url.h"
#include "yeb_desktop/core/deep_link.h"
#include "yeb_desktop/platform/icons.h"
#include "yeb_desktop/protocol/schemes.h"
#include "yeb_desktop/protocol/utils/window.h"
#include "yeb_desktop/protocol/webview/pages.h"
#include "yeb_desktop/window_manager/tray_update.h"
#include "yeb_desktop/window_manager/webview/menu.h"
#include "yeb_desktop/window_manager/webview/script.h"
#include "yeb_integrations/desktop_entry.h"
#include "yeb_settings/settings.h"
#include "yeb_util/directories.h"
#include "yeb_util/open.h"

namespace yeb_desktop::webview {
namespace {

constexpr std::string_view TARGET = "yeb_desktop::webview";

std::optional<event::EventLoopProxy>& proxy_slot() {
  static std::optional<event::EventLoopProxy> slot;
  return slot;
}
std::mutex& proxy_slot_mu() {
  static std::mutex mu;
  return mu;
}

// Everything a window's signal handlers need, owned by the window's widget.
struct WindowSignals {
  WebviewManager* manager;
  WindowId id;
  HostRule rule;
  event::EventLoopProxy proxy;
  std::shared_ptr<WebviewNotificationsState> notifications;
};

void reply_error(WindowSignals& s, const std::string& message) {
  ::yeb::ServerOriginatedMessage reply;
  reply.set_error(message);
  std::string bytes;
  reply.SerializeToString(&bytes);
  (void)s.proxy.send_event(event::Event::window(
      s.id,
      event::window_event::Emit{event::EmitEventName::GlobalErrorOccurred, base::base64::encode(bytes)}));
}

// The page load showing in the window.
PageLoad current_page_load(const WindowSignals& s) { return s.notifications->window(s.id)->page_load(); }

void on_script_message(JSCValue* value, WindowSignals* s) {
  if (!jsc_value_is_string(value)) return reply_error(*s, "request is not a string");
  gchar* text = jsc_value_to_string(value);
  std::string payload = text ? text : "";
  g_free(text);
  (void)s->proxy.send_event(
      event::Event::window(s->id, event::window_event::Api{std::move(payload), current_page_load(*s)}));
}

std::string string_property(JSCValue* object, const char* name) {
  std::string out;
  if (!jsc_value_is_object(object)) return out;
  JSCValue* v = jsc_value_object_get_property(object, name);
  if (v && jsc_value_is_string(v)) {
    gchar* text = jsc_value_to_string(v);
    out = text ? text : "";
    g_free(text);
  }
  if (v) g_object_unref(v);
  return out;
}

// Only the application's own pages may use the page interface: the view must show one, and the
// bridge, which runs in the top frame only, names the origin of the document that posted.
gboolean on_script_message_guard(WebKitWebView* view, const std::string& origin, WindowSignals* s) {
  const char* uri = webkit_web_view_get_uri(view);
  if (uri && is_trusted_page(uri) && is_trusted_page(origin)) return TRUE;
  BASE_WARN(TARGET, "page request from an untrusted page refused", base::log::dbg("window_id", s->id),
            base::log::f("url", std::string(uri ? uri : "")), base::log::f("origin", origin));
  reply_error(*s, "page is not trusted");
  return FALSE;
}

struct MessageContext {
  WebKitWebView* view;
  WindowSignals* signals;
};

void on_guarded_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* c = static_cast<MessageContext*>(data);
  // The bridge posts { origin, request }.
  JSCValue* message = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_object(message)) return;
  if (!on_script_message_guard(c->view, string_property(message, "origin"), c->signals)) return;
  JSCValue* request = jsc_value_object_get_property(message, "request");
  on_script_message(request, c->signals);
  g_object_unref(request);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* s = static_cast<WindowSignals*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && navigation_allowed(s->id, s->rule, uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer data) {
  // A new document starts without subscriptions, so a reloaded page can subscribe again.
  // Answers and notifications meant for the document before are dropped by its load number.
  if (load_event != WEBKIT_LOAD_COMMITTED) return;
  auto* s = static_cast<WindowSignals*>(data);
  s->notifications->window(s->id)->begin_page_load();
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* s = static_cast<WindowSignals*>(data);
  s->manager->close_requested(s->id);
  return TRUE;  // closing only hides: the windows live as long as the application
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* s = static_cast<WindowSignals*>(data);
  s->manager->focus_changed(s->id, true);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* s = static_cast<WindowSignals*>(data);
  s->manager->focus_changed(s->id, false);
  return FALSE;
}

struct DialogPending {
  std::optional<base::mpsc::Sender<event::DialogResult>> tx;
  std::shared_ptr<std::map<int, event::DialogResult>> results;
};

void on_dialog_response(GtkDialog* d, gint response, gpointer data) {
  auto* p = static_cast<DialogPending*>(data);
  if (p->tx) {
    auto it = p->results->find(response);
    // Closing the dialog without a button counts as its cancelling choice.
    event::DialogResult result =
        it != p->results->end() ? it->second : event::DialogResult{event::DialogResult::Kind::Cancel, ""};
    if (!p->tx->try_send(std::move(result))) {
      BASE_ERROR(TARGET, "Failed to send dialog result", base::log::f("err", "channel closed"));
    }
    p->tx.reset();
  }
  gtk_widget_destroy(GTK_WIDGET(d));
}

void on_dialog_pending_free(gpointer data, GClosure*) { delete static_cast<DialogPending*>(data); }

std::string with_path(const std::string& url, const std::string& path) {
  auto u = base::Url::parse(url);
  if (!u) return url;
  return std::string(u->with_path(path).text());
}

// The icon shows through a tray host on the session bus. Without one the indicator library falls
// back to an icon of its own, whose set-up crashes here (and which no tray shows anyway); the icon
// then waits for a host to appear instead.
void disable_status_icon_fallback() {
  static const bool done = [] {
    auto* klass = static_cast<AppIndicatorClass*>(g_type_class_ref(APP_INDICATOR_TYPE));
    klass->fallback = [](AppIndicator*) -> GtkStatusIcon* { return nullptr; };
    klass->unfallback = [](AppIndicator*, GtkStatusIcon*) {};
    return true;
  }();
  (void)done;
}

// The appearance new windows start with, read once per process; later changes reach the windows as
// theme events from the settings listeners.
std::optional<event::Theme> start_theme() {
  static const std::optional<event::Theme> theme = [] {
    auto text = yeb_settings::settings::get_string("app.theme");
    if (text && *text == std::optional<std::string>("dark")) return std::optional(event::Theme::Dark);
    if (text && *text == std::optional<std::string>("light")) return std::optional(event::Theme::Light);
    return std::optional<event::Theme>();
  }();
  return theme;
}

}  // namespace

bool has_global_proxy() {
  std::lock_guard lk(proxy_slot_mu());
  return proxy_slot().has_value();
}

std::string javascript_init(bool enabled) {
  return std::string("(function () {\n") +
         "  if (window.yeb && window.yeb.postMessage) return;\n"
         "  window.yeb = window.yeb || {};\n"
         "  window.yeb.enabled = " +
         (enabled ? "true" : "false") +
         ";\n"
         "  window.yeb.postMessage = function (b64) {\n"
         "    document.dispatchEvent(new CustomEvent('" +
         std::string(PAGE_REQUEST_EVENT) +
         "', {detail: b64}));\n"
         "  };\n"
         "})();\n";
}

static std::string bridge_script() {
  // Runs in a world of its own in the top frame: the page cannot replace what it uses, and a
  // frame has no bridge and no handler.
  return std::string("(function () {\n") + "  var handler = window.webkit.messageHandlers." +
         std::string(MESSAGE_HANDLER_NAME) +
         ";\n"
         "  document.addEventListener('" +
         std::string(PAGE_REQUEST_EVENT) +
         "', function (e) {\n"
         "    handler.postMessage({origin: location.origin, request: e.detail});\n"
         "  });\n"
         "})();\n";
}

tray::TrayHooks ManagerOptions::default_tray_hooks() {
  tray::TrayHooks h;
  // The update and uninstall flows need the manager's runtime and proxy: new_ fills them in. The
  // click report belongs to telemetry, which the application object wires.
  h.open_url = [](std::string_view url) { return yeb_util::open::open_url(std::string(url)).has_value(); };
  return h;
}

namespace {

// The window manager's side of what the platform layer asks of the windows.
class ManagerPlatformWindows : public platform::PlatformWindows {
 public:
  explicit ManagerPlatformWindows(WebviewManager& m) : m_(m) {}
  std::optional<bool> dashboard_visible() override {
    auto w = m_.window(dashboard_id());
    if (!w) return std::nullopt;
    return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w->window())));
  }
  bool set_autocomplete_level(int64_t level) override {
    auto w = m_.window(autocomplete_id());
    if (!w) return false;
    // X11 has no numeric window levels: any level keeps the popup above ordinary windows.
    gtk_window_set_keep_above(w->window(), level != 0);
    return true;
  }
  bool activation_policy_is_regular() override {
    std::lock_guard lk(activation_policy_mutex());
    return activation_policy() == ActivationPolicy::Regular;
  }
  void set_activation_policy(bool regular) override {
    std::lock_guard lk(activation_policy_mutex());
    activation_policy() = regular ? ActivationPolicy::Regular : ActivationPolicy::Accessory;
    if (auto w = m_.window(dashboard_id())) gtk_window_set_skip_taskbar_hint(w->window(), !regular);
  }

 private:
  WebviewManager& m_;
};

}  // namespace

void WebviewManager::make_platform() {
  auto proxy = shared_.proxy;
  platform::PlatformSender sender{
      [proxy](event::Event e) mutable { return proxy.send_event(std::move(e)).has_value(); },
      [proxy](event::PlatformBoundEvent e) mutable {
        return proxy.send_event(event::Event(std::move(e))).has_value();
      }};
  std::shared_ptr<linux_ax::AxWorld> world;
  if (!headless_ && options_.accessibility_world) world = options_.accessibility_world();
  platform::PlatformOptions o;
  o.broadcast_accessibility = [notifs = shared_.notifications,
                               proxy](bool enabled) mutable -> base::Result<void, std::string> {
    ::yeb::Notification n;
    n.mutable_accessibility_change_notification()->set_enabled(enabled);
    if (auto r = notifs->broadcast_notification_all(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_ACCESSIBILITY_CHANGE,
                                                    n, proxy);
        !r) {
      return base::err(r.error().display());
    }
    return {};
  };
  platform_ = std::make_unique<platform::PlatformState>(std::move(sender), std::move(world), std::move(o));
  platform_windows_ = std::make_unique<ManagerPlatformWindows>(*this);
  handle_ctx_->screens = [this](const WindowState& w) {
    Screens s = gdk_screens(w.window());
    if (auto active = platform_->get_active_window()) {
      s.active_window = ExternalWindowFrame{LogicalPosition{active->rect.x, active->rect.y},
                                            LogicalSize{active->rect.width, active->rect.height}};
    }
    return s;
  };
}

std::unique_ptr<WebviewManager> WebviewManager::new_(ManagerOptions options,
                                                     std::shared_ptr<base::Runtime> runtime, Shared shared) {
  std::unique_ptr<WebviewManager> m(new WebviewManager(std::move(shared)));
  m->options_ = std::move(options);
  m->runtime_ = std::move(runtime);
  m->headless_ = gdk_display_get_default() == nullptr;
  if (!m->options_.tray_hooks.update) {
    m->options_.tray_hooks.update = tray::update_hook(*m->runtime_, m->shared_.proxy);
  }
  if (!m->options_.dashboard_visible) {
    // Started hidden: no Dock icon until the dashboard shows.
    std::lock_guard lk(activation_policy_mutex());
    activation_policy() = ActivationPolicy::Accessory;
  }
  {
    std::lock_guard lk(proxy_slot_mu());
    if (proxy_slot()) base::fatal("GLOBAL_PROXY set twice");
    proxy_slot() = m->shared_.proxy;
  }
  std::function<void(bool)> popup_visibility = [state = m->shared_.yebterm](bool visible) {
    state->for_each([visible](yeb_remote_ipc::yebterm::YebtermSession& s) {
      (void)s.command_sender.send(yeb_remote_ipc::yebterm::YebtermCommand{
          yeb_remote_ipc::yebterm::YebtermCommand::SetVisible{visible}});
    });
  };
  m->handle_ctx_ = std::make_unique<HandleContext>(
      HandleContext{*m->shared_.notifications, m->shared_.requests, {}, std::move(popup_visibility)});
  m->make_platform();
  return m;
}

WebviewManager::~WebviewManager() {
  // Menu clicks not taken yet would reach a manager that is gone.
  while (g_source_remove_by_user_data(this)) {
  }
  links_.reset();
  tray_.reset();
  for (auto& [id, w] : windows_) gtk_widget_destroy(GTK_WIDGET(w->window()));
  windows_.clear();
  std::lock_guard lk(proxy_slot_mu());
  proxy_slot().reset();
}

std::shared_ptr<WindowState> WebviewManager::window(const WindowId& id) const {
  auto it = windows_.find(id.text());
  return it == windows_.end() ? nullptr : it->second;
}

base::Result<void, startup::WindowError> WebviewManager::build_dashboard(const DashboardOptions& options) {
  if (headless_) return {};
  const std::string base_url = dashboard::url();
  return build_window(dashboard_id(), options.shown, true, dashboard_start_url(base_url, options), base_url);
}

base::Result<void, startup::WindowError> WebviewManager::build_autocomplete(bool enabled) {
  if (headless_) return {};
  const std::string url = autocomplete::url();
  return build_window(autocomplete_id(), false, enabled, url, url);
}

base::Result<void, startup::WindowError> WebviewManager::build_window(const WindowId& id, bool visible,
                                                                      bool enabled, const std::string& url,
                                                                      const std::string& base_url) {
  std::filesystem::path data_dir = options_.data_dir;
  if (data_dir.empty()) {
    auto d = yeb_util::directories::yeb_data_dir();
    if (!d) return base::err(startup::WindowError(base::display(d.error())));
    data_dir = *d;
  }
  const bool popup = id.text() == AUTOCOMPLETE_ID_TEXT;
  const std::filesystem::path data = data_dir / "webcontexts" / id.text();
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", (data / "cache").c_str(), nullptr);
  // One context per window: schemes register per context, so each serves its own page files.
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);

  // GTK keeps one appearance for the whole application; none follows the system's.
  if (auto theme = start_theme()) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 *theme == event::Theme::Dark ? TRUE : FALSE, nullptr);
  }
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  GdkPixbuf* window_icon = utils::icon();
  gtk_window_set_icon(window, window_icon);
  g_object_unref(window_icon);
  auto* signals = new WindowSignals{this, id, popup ? HostRule::Autocomplete : HostRule::Dashboard,
                                    shared_.proxy, shared_.notifications};
  g_object_set_data_full(G_OBJECT(widget), "yeb-window-signals", signals,
                         [](gpointer p) { delete static_cast<WindowSignals*>(p); });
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
  WebKitUserScript* bridge_user_script = webkit_user_script_new_for_world(
      bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      BRIDGE_WORLD.data(), nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge_user_script);
  webkit_user_script_unref(bridge_user_script);
  if (!options_.page_script.empty()) {
    const std::string guarded = only_in_trusted_pages(options_.page_script);
    WebKitUserScript* page =
        webkit_user_script_new(guarded.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, page);
    webkit_user_script_unref(page);
  }

  WebKitWebView* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, TRUE);

  auto* message_ctx = new MessageContext{view, signals};
  g_object_set_data_full(G_OBJECT(widget), "yeb-message-context", message_ctx,
                         [](gpointer p) { delete static_cast<MessageContext*>(p); });
  const std::string detailed = "script-message-received::" + std::string(MESSAGE_HANDLER_NAME);
  g_signal_connect(content, detailed.c_str(), G_CALLBACK(on_guarded_script_message), message_ctx);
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
    gtk_window_set_accept_focus(window, FALSE);
    gtk_window_set_focus_on_map(window, FALSE);
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
    // Transparent: only what the page draws shows.
    GdkScreen* screen = gtk_widget_get_screen(widget);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(widget, rgba);
    gtk_widget_set_app_paintable(widget, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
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
    gtk_box_pack_end(GTK_BOX(dashboard_box_), GTK_WIDGET(view), TRUE, TRUE, 0);
    gtk_widget_show(dashboard_box_);
    content_widget = dashboard_box_;
  }
  gtk_container_add(GTK_CONTAINER(widget), content_widget);
  gtk_widget_show(GTK_WIDGET(view));
  webkit_web_view_load_uri(view, url.c_str());
  if (visible) {
    gtk_widget_show_all(widget);
    if (!popup) {
      std::lock_guard lk(activation_policy_mutex());
      activation_policy() = ActivationPolicy::Regular;
    }
  }
  windows_[id.text()] = std::make_shared<WindowState>(window, id, view, context, enabled, base_url);
  return {};
}

void WebviewManager::initialize_platform() { platform_event(platform::platform_event::Initialize{}); }

void WebviewManager::start() {
  if (started_) base::fatal("window manager started twice");
  started_ = true;
  base::Runtime& rt = *runtime_;

  if (!headless_) {
    // 1. The menu-bar icon.
    const bool hidden = yeb_settings::settings::get_bool_or("app.hideMenubarIcon", false);
    const bool logged_in = options_.is_logged_in && base::block_on(rt, options_.is_logged_in());
    std::filesystem::path icons =
        options_.icon_dir.empty() ? options_.resources_dir / "icons" : options_.icon_dir;
    disable_status_icon_fallback();
    tray_ = std::make_unique<tray::Tray>(icons.string(),
                                         [this](std::string id) { queue_menu_click(std::move(id)); });
    tray_->set_menu(tray::get_context_menu(logged_in));
    tray_->set_visible(!hidden);

    // 2. The application menu bar, with its shortcuts on the dashboard window.
    if (auto dash = window(dashboard_id()); dash && dashboard_box_) {
      GtkAccelGroup* accel = gtk_accel_group_new();
      gtk_window_add_accel_group(dash->window(), accel);
      menu_bar_ = menu::menu_bar(accel, dash->window(), dash->webview(),
                                 [this](std::string id) { queue_menu_click(std::move(id)); });
      g_object_unref(accel);
      gtk_box_pack_start(GTK_BOX(dashboard_box_), menu_bar_, FALSE, FALSE, 0);
      gtk_widget_show_all(menu_bar_);
    }
  }

  // The desktop's requests to open links, while the application runs.
  links_ = std::make_unique<LinkService>(yeb_integrations::APPLICATION_ID,
                                         [this](const std::vector<std::string>& urls) { open_urls(urls); });

  // 10. Handled once the loop runs.
  if (!shared_.proxy.send_event(event::PlatformBoundEvent{platform::platform_event::InitializePostRun{}})) {
    base::fatal("Failed to send post init event");
  }
}

base::Result<void, startup::WindowError> WebviewManager::run() {
  if (!started_) start();
  main_loop_ = g_main_loop_new(nullptr, FALSE);
  auto quit = +[](gpointer data) -> gboolean {
    static_cast<WebviewManager*>(data)->handle_event(event::ControlFlow::exit(0));
    return G_SOURCE_CONTINUE;
  };
  const guint term = g_unix_signal_add(SIGTERM, quit, this);
  const guint intr = g_unix_signal_add(SIGINT, quit, this);
  g_idle_add(
      +[](gpointer) -> gboolean {
        BASE_INFO(TARGET, "Yeb has started");
        return G_SOURCE_REMOVE;
      },
      nullptr);
  BASE_INFO(TARGET, "Main loop running");
  g_main_loop_run(main_loop_);
  g_source_remove(term);
  g_source_remove(intr);
  g_main_loop_unref(main_loop_);
  main_loop_ = nullptr;
  return {};
}

void WebviewManager::queue_menu_click(std::string id) {
  {
    std::lock_guard lk(clicks_mu_);
    clicks_.push_back(std::move(id));
  }
  // Each click wakes the loop once; the loop event takes one click.
  g_idle_add(
      +[](gpointer data) -> gboolean {
        static_cast<WebviewManager*>(data)->take_menu_click();
        return G_SOURCE_REMOVE;
      },
      this);
}

void WebviewManager::take_menu_click() {
  std::optional<std::string> id;
  {
    std::lock_guard lk(clicks_mu_);
    if (!clicks_.empty()) {
      id = std::move(clicks_.front());
      clicks_.pop_front();
    }
  }
  if (!id) return;
  BASE_INFO(TARGET, "Menu Event", base::log::f("menu_event", *id));
  auto proxy = shared_.proxy;
  menu::handle_event(*id, proxy);
  tray::handle_event(*id, proxy, options_.tray_hooks);
}

void WebviewManager::platform_event(event::PlatformBoundEvent e) {
  platform_->handle(std::move(e), *platform_windows_);
}

void WebviewManager::close_requested(const WindowId& id) {
  take_menu_click();
  auto w = window(id);
  if (!w) return;
  gtk_widget_hide(GTK_WIDGET(w->window()));
  if (id == dashboard_id()) {
    (void)shared_.proxy.send_event(
        event::PlatformBoundEvent{platform::platform_event::AppWindowFocusChanged{id, true, false, false}});
  }
}

void WebviewManager::focus_changed(const WindowId& id, bool focused) {
  take_menu_click();
  auto w = window(id);
  if (!w) return;
  auto proxy = shared_.proxy;
  if (focused && id != autocomplete_id()) {
    (void)proxy.send_event(event::Event::window(autocomplete_id(), event::window_event::Hide{}));
  }
  GtkWidget* widget = GTK_WIDGET(w->window());
  GdkWindow* gdk = gtk_widget_get_window(widget);
  const bool fullscreen = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
  (void)proxy.send_event(event::PlatformBoundEvent{platform::platform_event::AppWindowFocusChanged{
      id, focused, fullscreen, static_cast<bool>(gtk_widget_get_visible(widget))}});
}

void WebviewManager::open_urls(const std::vector<std::string>& urls) {
  take_menu_click();
  event::window_event::Batch batch;
  for (auto& path : deep_link::navigation_paths(urls)) {
    batch.events.push_back(event::window_event::NavigateRelative{std::move(path)});
  }
  // The dashboard is not shown by this: the page decides what a navigation shows.
  if (auto sent = shared_.proxy.send_event(event::Event::window(dashboard_id(), std::move(batch))); !sent) {
    BASE_WARN(TARGET, "Error sending event", base::log::disp("err", sent.error()));
  }
}

void WebviewManager::dispatch(const std::shared_ptr<WindowState>& w, event::WindowEvent e) {
  if (!w->enabled() && !e.accepted_when_disabled()) {
    BASE_TRACE(TARGET, "Ignoring event for disabled window", base::log::dbg("window_id", w->window_id()),
               base::log::dbg("window_event", e));
    return;
  }
  w->handle(std::move(e), *handle_ctx_);
}

void WebviewManager::handle_event(event::Event e) {
  take_menu_click();
  BASE_TRACE(TARGET, "Main loop event", base::log::dbg("event", e));
  std::visit(
      [&](auto& ev) {
        using T = std::decay_t<decltype(ev)>;
        if constexpr (std::is_same_v<T, event::event_kind::WindowEvent>) {
          if (auto w = window(ev.window_id)) {
            dispatch(w, std::move(ev.window_event));
          } else {
            BASE_WARN(TARGET, "No window " + std::string(ev.window_id.text()) + " available for event");
            BASE_TRACE(TARGET, "Event", base::log::dbg("window_event", ev.window_event));
          }
        } else if constexpr (std::is_same_v<T, event::event_kind::WindowEventAll>) {
          for (auto& [id, w] : windows_) dispatch(w, ev.window_event);
        } else if constexpr (std::is_same_v<T, event::PlatformBoundEvent>) {
          platform_event(std::move(ev));
        } else if constexpr (std::is_same_v<T, event::ControlFlow>) {
          if (ev.kind == event::ControlFlow::Kind::Exit) {
            exit_code_ = ev.exit_code;
            if (main_loop_) g_main_loop_quit(main_loop_);
          }
        } else if constexpr (std::is_same_v<T, event::event_kind::SetTrayVisible>) {
          if (tray_) tray_->set_visible(ev.visible);
        } else if constexpr (std::is_same_v<T, event::event_kind::ReloadCredentials> ||
                             std::is_same_v<T, event::event_kind::ReloadAccessibility>) {
          // The platform layer knows the permission once it follows other applications; an unknown
          // answer counts as granted.
          const bool ax = platform_->world()
                              ? platform_->accessibility_is_enabled().value_or(true)
                              : !options_.accessibility_enabled || options_.accessibility_enabled();
          const bool enabled = !yeb_settings::settings::get_bool_or("autocomplete.disable", false) && ax;
          (void)shared_.proxy.send_event(
              event::Event::window(autocomplete_id(), event::window_event::SetEnabled{enabled}));
        } else if constexpr (std::is_same_v<T, event::event_kind::ReloadTray>) {
          if (tray_) tray_->set_menu(tray::get_context_menu(ev.is_logged_in));
        } else {
          show_message(std::move(ev));
        }
      },
      e.v);
}

void WebviewManager::show_message(event::ShowMessageNotification m) {
  GtkWindow* parent = nullptr;
  if (m.parent) {
    if (auto w = window(*m.parent)) parent = w->window();
  }
  const bool custom_buttons = m.buttons && m.buttons_result;
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                             custom_buttons ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK, "%s", m.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", m.body.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), m.title.c_str());
  using K = event::DialogButtons::Kind;
  using R = event::DialogResult;
  // Response ids map back to results; custom labels keep their role.
  auto results = std::make_shared<std::map<int, R>>();
  auto add = [&](const char* label, int response, R result) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), label, response);
    (*results)[response] = std::move(result);
  };
  auto label = [&](size_t i, const char* fallback) {
    return i < m.buttons->labels.size() ? m.buttons->labels[i].c_str() : fallback;
  };
  if (custom_buttons) {
    switch (m.buttons->kind) {
      case K::Ok:
        add("OK", GTK_RESPONSE_OK, {R::Kind::Ok, ""});
        break;
      case K::OkCancel:
        add("Cancel", GTK_RESPONSE_CANCEL, {R::Kind::Cancel, ""});
        add("OK", GTK_RESPONSE_OK, {R::Kind::Ok, ""});
        break;
      case K::YesNo:
        add("No", GTK_RESPONSE_NO, {R::Kind::No, ""});
        add("Yes", GTK_RESPONSE_YES, {R::Kind::Yes, ""});
        break;
      case K::YesNoCancel:
        add("Cancel", GTK_RESPONSE_CANCEL, {R::Kind::Cancel, ""});
        add("No", GTK_RESPONSE_NO, {R::Kind::No, ""});
        add("Yes", GTK_RESPONSE_YES, {R::Kind::Yes, ""});
        break;
      case K::OkCustom:
        add(label(0, "OK"), GTK_RESPONSE_OK, {R::Kind::Custom, label(0, "OK")});
        break;
      case K::OkCancelCustom:
        add(label(1, "Cancel"), GTK_RESPONSE_CANCEL, {R::Kind::Custom, label(1, "Cancel")});
        add(label(0, "OK"), GTK_RESPONSE_OK, {R::Kind::Custom, label(0, "OK")});
        break;
      case K::YesNoCancelCustom:
        add(label(2, "Cancel"), GTK_RESPONSE_CANCEL, {R::Kind::Custom, label(2, "Cancel")});
        add(label(1, "No"), GTK_RESPONSE_NO, {R::Kind::Custom, label(1, "No")});
        add(label(0, "Yes"), GTK_RESPONSE_YES, {R::Kind::Custom, label(0, "Yes")});
        break;
    }
  }
  auto* pending = new DialogPending{custom_buttons ? m.buttons_result : std::nullopt, results};
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_dialog_response), pending, on_dialog_pending_free,
                        GConnectFlags(0));
  gtk_widget_show_all(dialog);
}

std::string dashboard_start_url(const std::string& base,
                                const startup::WindowManager::DashboardOptions& options) {
  if (options.not_signed_in) return with_path(base, "/");
  if (options.page) return with_path(base, *options.page);
  return base;
}

std::filesystem::path default_resources_dir(const yeb_os_shim::Context& ctx) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && std::filesystem::is_directory(exe.parent_path() / "resources", ec)) {
    return exe.parent_path() / "resources";
  }
  if (auto installed = yeb_util::directories::resources_path_ctx(ctx)) return *installed;
  return {};
}

}  // namespace yeb_desktop::webview
