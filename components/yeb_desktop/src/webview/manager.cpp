/*
 * Runs the application's GTK windows, each with a WebKit view, and moves messages between the
 * pages and the rest of the program. Page messages, hide requests and error replies become events
 * sent through the loop's proxy, and handle_event passes them to a window's state, shows a dialog
 * or ends the loop. WebviewManager::create must come first, since it fills the process-wide proxy
 * slot that global_proxy reads; run then blocks until an exit event, and the destructor empties
 * the slot.
 */
#include "yeb_desktop/webview/manager.h"

#include <unistd.h>

#include <mutex>

#include "base/fatal.h"
#include "base/log.h"
#include "yeb_desktop/webview/pages.h"
#include "yeb_desktop/webview/script.h"
#include "yeb_settings/settings.h"

namespace yeb_desktop::webview {
namespace {

constexpr const char* TARGET = "yeb_desktop::webview";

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
  WindowId id;
  HostRule rule;
  event::EventLoopProxy proxy;
  std::shared_ptr<WebviewNotificationsState> notifications;
  std::filesystem::path pages;  // this window's own page files
};

// The extension is compared case-sensitively, and only the last one counts: app.min.js is
// JavaScript, while a name ending in .HTML falls through to the binary type. Browsers compile
// WebAssembly while streaming only when it arrives as application/wasm.
const char* mime_type(const std::filesystem::path& p) {
  const std::string ext = p.extension().string();
  if (ext == ".html" || ext == ".htm") return "text/html";
  if (ext == ".js" || ext == ".mjs") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".json") return "application/json";
  if (ext == ".png") return "image/png";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".wasm") return "application/wasm";
  return "application/octet-stream";
}

void finish_error(WebKitURISchemeRequest* request, const char* message) {
  GError* error = g_error_new_literal(g_quark_from_static_string("ycliresource"), 404, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve_resource(WebKitURISchemeRequest* request, gpointer data) {
  const auto* s = static_cast<const WindowSignals*>(data);
  std::filesystem::path rel = webkit_uri_scheme_request_get_path(request);
  // An absolute right-hand side would replace s->pages in the join below, so relative_path drops
  // the leading slash. Normalising folds inner steps: /js/../app.js becomes app.js, while /../x
  // stays ../x and is refused.
  rel = rel.relative_path().lexically_normal();
  // Only files inside the window's own folder.
  if (rel.empty() || rel == ".") rel = "index.html";
  if (!rel.empty() && *rel.begin() == "..") return finish_error(request, "not found");
  const std::filesystem::path file = s->pages / rel;
  gchar* contents = nullptr;
  gsize len = 0;
  if (!g_file_get_contents(file.c_str(), &contents, &len, nullptr)) return finish_error(request, "not found");
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, gssize(len), g_free);
  webkit_uri_scheme_request_finish(request, stream, gint64(len), mime_type(file));
  g_object_unref(stream);
}

// Sends an error to the page as a window event. The serialised message is binary, so it is
// base64-encoded to travel as text.
void reply_error(WindowSignals& s, const std::string& message) {
  ::yeb::ServerOriginatedMessage reply;
  reply.set_error(message);
  std::string bytes;
  reply.SerializeToString(&bytes);
  (void)s.proxy.send_event(event::Event::window(
      s.id, event::window_event::Emit{event::EmitEventName::GlobalErrorOccurred, base64_encode(bytes)}));
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* s = static_cast<WindowSignals*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return reply_error(*s, "request is not a string");
  gchar* text = jsc_value_to_string(value);
  std::string payload = text ? text : "";
  g_free(text);
  (void)s->proxy.send_event(event::Event::window(s->id, event::window_event::Api{std::move(payload)}));
}

// Only the application's own pages may use the page interface.
gboolean on_script_message_guard(WebKitWebView* view, WindowSignals* s) {
  // The address is read when the message arrives, so the page then in the view decides. A view
  // without an address is refused too, and an error reply is sent in either case.
  const char* uri = webkit_web_view_get_uri(view);
  if (uri && is_trusted_page(uri)) return TRUE;
  BASE_WARN(TARGET, "page request from an untrusted page refused", base::log::dbg("window_id", s->id),
            base::log::f("url", std::string(uri ? uri : "")));
  reply_error(*s, "page is not trusted");
  return FALSE;
}

// The message signal hands over the content manager and not the view, so the view whose address
// must be checked is carried here. build_window ties its lifetime to the window widget.
struct MessageContext {
  WebKitWebView* view;
  WindowSignals* signals;
};

void on_guarded_script_message(WebKitUserContentManager* m, WebKitJavascriptResult* result, gpointer data) {
  auto* c = static_cast<MessageContext*>(data);
  if (on_script_message_guard(c->view, c->signals)) on_script_message(m, result, c->signals);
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
  if (load_event != WEBKIT_LOAD_COMMITTED) return;
  // Commit is the point where the new document replaces the old, so a load that fails before it
  // keeps the current page's subscriptions.
  auto* s = static_cast<WindowSignals*>(data);
  if (auto w = s->notifications->find(s->id)) w->clear();
}

gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* s = static_cast<WindowSignals*>(data);
  // Closing only hides: the windows live as long as the application.
  (void)s->proxy.send_event(event::Event::window(s->id, event::window_event::Hide{}));
  (void)widget;
  return TRUE;
}

gboolean on_dashboard_focus(GtkWidget*, GdkEvent*, gpointer data) {
  auto* s = static_cast<WindowSignals*>(data);
  (void)s->proxy.send_event(event::Event::window(autocomplete_id(), event::window_event::Hide{}));
  return FALSE;
}

// State of one open message dialog, freed when its response handler is disconnected, whether or
// not an answer came. tx is empty when nobody waits for an answer; results maps the buttons'
// response ids to what is sent.
struct DialogPending {
  std::optional<base::mpsc::Sender<event::DialogResult>> tx;
  std::shared_ptr<std::map<int, event::DialogResult>> results;
};

void on_dialog_response(GtkDialog* d, gint response, gpointer data) {
  auto* p = static_cast<DialogPending*>(data);
  // The sender is dropped after the first answer, so one dialog sends at most one result. If the
  // dialog is destroyed along with its parent, no answer is sent and the sender is simply
  // released.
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
  // Destroying the dialog also disconnects this handler, which lets on_dialog_pending_free delete
  // p, so p must not be used after this line.
  gtk_widget_destroy(GTK_WIDGET(d));
}

void on_dialog_pending_free(gpointer data, GClosure*) { delete static_cast<DialogPending*>(data); }

}  // namespace

// Returns a copy, so the lock is not held while the caller sends. Calling it before create, or
// after the manager is gone, ends the process; has_global_proxy tells beforehand.
event::EventLoopProxy global_proxy() {
  std::lock_guard lk(proxy_slot_mu());
  if (!proxy_slot()) base::fatal("GLOBAL_PROXY read before it was set");
  return *proxy_slot();
}
bool has_global_proxy() {
  std::lock_guard lk(proxy_slot_mu());
  return proxy_slot().has_value();
}

// Builds the script that gives a page window.yeb. The early return keeps a second run in the same
// document from replacing an existing postMessage. enabled is written in as a literal, so the text
// shows the state at build time and a later change does not alter it.
std::string javascript_init(bool enabled) {
  return std::string("(function () {\n") +
         "  if (window.yeb && window.yeb.postMessage) return;\n"
         "  window.yeb = window.yeb || {};\n"
         "  window.yeb.enabled = " +
         (enabled ? "true" : "false") +
         ";\n"
         "  window.yeb.postMessage = function (b64) {\n"
         "    window.webkit.messageHandlers." +
         std::string(MESSAGE_HANDLER_NAME) +
         ".postMessage(b64);\n"
         "  };\n"
         "})();\n";
}

// Sets up the loop, the proxy slot, the request router and then both windows, because the later
// parts use the earlier ones. A second manager can be created only once the first has been
// destroyed, since a filled proxy slot is fatal.
std::unique_ptr<WebviewManager> WebviewManager::create(ManagerOptions options,
                                                       std::shared_ptr<base::Runtime> runtime) {
  std::unique_ptr<WebviewManager> m(new WebviewManager());
  m->options_ = std::move(options);
  m->runtime_ = std::move(runtime);
  m->loop_ = std::make_unique<base::EventLoop<event::Event>>(
      nullptr, [raw = m.get()](event::Event e) { raw->handle_event(std::move(e)); });
  {
    std::lock_guard lk(proxy_slot_mu());
    if (proxy_slot()) base::fatal("GLOBAL_PROXY set twice");
    proxy_slot() = m->loop_->proxy();
  }
  // The sending end goes to handle_ctx_, for the windows' handlers, and the receiving end to the
  // router task. requests_ is filled first because the context is built from it.
  auto [tx, rx] = base::mpsc::unbounded_channel<PageRequest>();
  m->requests_ = tx;
  m->handle_ctx_ = std::make_unique<HandleContext>(
      HandleContext{*m->notifications_, *m->requests_, {}, m->options_.popup_visibility});
  base::spawn(*m->runtime_, page_request_router(std::move(rx), m->loop_->proxy(), m->options_.handler));

  const std::string dashboard =
      dashboard::url() + (m->options_.dashboard_path.empty() ? "/" : m->options_.dashboard_path);
  m->build_window(autocomplete_id(), false, m->options_.autocomplete_enabled, autocomplete::url());
  m->build_window(dashboard_id(), m->options_.dashboard_visible, true, dashboard);
  return m;
}

WebviewManager::~WebviewManager() {
  if (loop_) loop_->close();
  for (auto& [id, w] : windows_) gtk_widget_destroy(GTK_WIDGET(w->window()));
  windows_.clear();
  // Emptying the slot lets a later create succeed instead of stopping at the set-twice check.
  std::lock_guard lk(proxy_slot_mu());
  proxy_slot().reset();
}

std::shared_ptr<WindowState> WebviewManager::window(const WindowId& id) const {
  auto it = windows_.find(id.text());
  return it == windows_.end() ? nullptr : it->second;
}

// Builds one window with its own WebKit context, connects its signals, starts loading url and
// files the state under the id text. Only the autocomplete id gets the popup treatment; any other
// id gets the dashboard's rule, title and size.
std::shared_ptr<WindowState> WebviewManager::build_window(const WindowId& id, bool visible, bool enabled,
                                                          const std::string& url) {
  const bool popup = id.text() == AUTOCOMPLETE_ID_TEXT;
  const std::filesystem::path data = options_.data_dir / "webcontexts" / id.text();
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", (data / "cache").c_str(), nullptr);
  // One context per window: schemes register per context, so each serves its own page files.
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  auto* signals = new WindowSignals{id, popup ? HostRule::Autocomplete : HostRule::Dashboard, loop_->proxy(),
                                    notifications_, options_.resources_dir / id.text()};
  g_object_set_data_full(G_OBJECT(widget), "yeb-window-signals", signals,
                         [](gpointer p) { delete static_cast<WindowSignals*>(p); });
  webkit_web_context_register_uri_scheme(context, "ycliresource", serve_resource, signals, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string init = javascript_init(enabled);
  // Injected at document start, so window.yeb exists before the page's own scripts run, and in the
  // top frame only, so embedded frames do not get it.
  WebKitUserScript* script =
      webkit_user_script_new(init.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  WebKitWebView* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, TRUE);

  auto* message_ctx = new MessageContext{view, signals};
  g_object_set_data_full(G_OBJECT(widget), "yeb-message-context", message_ctx,
                         [](gpointer p) { delete static_cast<MessageContext*>(p); });
  const std::string detailed = "script-message-received::" + std::string(MESSAGE_HANDLER_NAME);
  // Connected before the handler is registered, so no message can arrive while nobody listens.
  g_signal_connect(content, detailed.c_str(), G_CALLBACK(on_guarded_script_message), message_ctx);
  webkit_user_content_manager_register_script_message_handler(content, MESSAGE_HANDLER_NAME.data());
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), signals);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), signals);
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), signals);

  if (popup) {
    gtk_window_set_title(window, AUTOCOMPLETE_TITLE.data());
    gtk_window_set_default_size(window, 1, 1);
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
    // Without focus, the popup does not take the keyboard from the window the user is typing in,
    // neither on a click nor when it is shown.
    gtk_window_set_accept_focus(window, FALSE);
    gtk_window_set_focus_on_map(window, FALSE);
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
    // Transparent: only what the page draws shows.
    GdkScreen* screen = gtk_widget_get_screen(widget);
    // The visual has to be chosen before the window is realised. Where the screen has no visual
    // with alpha, the default one stays.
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
    g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_dashboard_focus), signals);
  }
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  // Loading starts only after the script and handlers are in place, so the first document already
  // gets window.yeb and the policy check. It happens for hidden windows too.
  webkit_web_view_load_uri(view, url.c_str());
  if (visible) {
    gtk_widget_show_all(widget);
    if (!popup) {
      std::lock_guard lk(activation_policy_mutex());
      activation_policy() = ActivationPolicy::Regular;
    }
  }
  auto state = std::make_shared<WindowState>(window, id, view, context, enabled, url);
  windows_[id.text()] = state;
  return state;
}

void WebviewManager::dispatch(const std::shared_ptr<WindowState>& w, event::WindowEvent e) {
  if (!w->enabled() && !e.accepted_when_disabled()) {
    BASE_TRACE(TARGET, "event dropped for a disabled window", base::log::dbg("window_id", w->window_id()));
    return;
  }
  w->handle(std::move(e), *handle_ctx_);
}

void WebviewManager::handle_event(event::Event e) {
  BASE_TRACE(TARGET, "user event", base::log::dbg("event", e));
  std::visit(
      [&](auto& ev) {
        using T = std::decay_t<decltype(ev)>;
        if constexpr (std::is_same_v<T, event::event_kind::WindowEvent>) {
          if (auto w = window(ev.window_id)) {
            dispatch(w, std::move(ev.window_event));
          } else {
            BASE_WARN(TARGET, "event for an unknown window dropped",
                      base::log::dbg("window_id", ev.window_id));
          }
        } else if constexpr (std::is_same_v<T, event::event_kind::WindowEventAll>) {
          // Passed as a copy, not moved, because each window needs the event whole.
          for (auto& [id, w] : windows_) dispatch(w, ev.window_event);
        } else if constexpr (std::is_same_v<T, event::PlatformBoundEvent>) {
          BASE_DEBUG(TARGET, "platform event without a platform layer", base::log::dbg("event", ev));
        } else if constexpr (std::is_same_v<T, event::ControlFlow>) {
          if (ev.kind == event::ControlFlow::Kind::Exit) {
            exit_code_ = ev.exit_code;
            if (main_loop_) g_main_loop_quit(main_loop_);
          }
        } else if constexpr (std::is_same_v<T, event::event_kind::SetTrayVisible>) {
          if (options_.set_tray_visible) options_.set_tray_visible(ev.visible);
        } else if constexpr (std::is_same_v<T, event::event_kind::ReloadCredentials> ||
                             std::is_same_v<T, event::event_kind::ReloadAccessibility>) {
          // Without an accessibility callback the permission counts as given. The popup is enabled
          // only if autocomplete.disable is false as well, so with that setting true it goes off
          // whatever the callback says.
          const bool ax = !options_.accessibility_enabled || options_.accessibility_enabled();
          const bool enabled = !yeb_settings::settings::get_bool_or("autocomplete.disable", false) && ax;
          (void)loop_->proxy().send_event(
              event::Event::window(autocomplete_id(), event::window_event::SetEnabled{enabled}));
        } else if constexpr (std::is_same_v<T, event::event_kind::ReloadTray>) {
          if (options_.reload_tray) options_.reload_tray(ev.is_logged_in);
        } else {
          // Whatever no branch above names must convert to ShowMessageNotification, so a new event
          // kind without a branch of its own normally fails to compile here.
          show_message(std::move(ev));
        }
      },
      e.v);
}

// Shows the dialog and returns at once; the answer comes later through on_dialog_response. Choices
// are offered only when m has both buttons and a result channel; otherwise there is a single OK
// and nothing is sent back.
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
  // There may be fewer labels than the kind needs: OkCancelCustom with the one label "Save" shows
  // Cancel and Save. The returned pointer can point into m, so it is good only while m lives.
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
        // Custom buttons answer with kind Custom and the text shown, even the cancelling one.
        // Closing the dialog gives kind Cancel with no text, so a receiver has to handle both.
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

// Blocks until an Exit event quits the loop, then returns the stored exit code. The null context
// is the default one, where GTK delivers its own events. main_loop_ is non-null only meanwhile,
// which is what handle_event tests before quitting it.
int WebviewManager::run() {
  main_loop_ = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(main_loop_);
  g_main_loop_unref(main_loop_);
  main_loop_ = nullptr;
  loop_->close();
  return exit_code_;
}

}  // namespace yeb_desktop::webview
