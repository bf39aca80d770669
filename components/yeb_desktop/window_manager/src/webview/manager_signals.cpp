// The pages' channel into the application: the bridge and the scripts every page gets, the check
// that only the application's own pages use it, and the windows' native signals.

#include "base/base64.h"
#include "base/log.h"
#include "manager_parts.h"

namespace yeb_desktop::window_manager::webview {

namespace detail {
namespace {

void reply_error(WindowSignals& s, const std::string& message) {
  ::yeb::ServerOriginatedMessage reply;
  reply.set_error(message);
  std::string bytes;
  reply.SerializeToString(&bytes);
  (void)s.proxy.send_event(core::event::Event::window(
      s.id, core::event::window_event::Emit{core::event::EmitEventName::GlobalErrorOccurred,
                                            base::base64::encode(bytes)}));
}

// The page load showing in the window.
core::webview::PageLoad current_page_load(const WindowSignals& s) {
  return s.notifications->window(s.id)->page_load();
}

void on_script_message(JSCValue* value, WindowSignals* s) {
  if (!jsc_value_is_string(value)) return reply_error(*s, "request is not a string");
  gchar* text = jsc_value_to_string(value);
  std::string payload = text ? text : "";
  g_free(text);
  (void)s->proxy.send_event(core::event::Event::window(
      s->id, core::event::window_event::Api{std::move(payload), current_page_load(*s)}));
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
  if (uri && protocol::webview::is_trusted_page(uri) && protocol::webview::is_trusted_page(origin))
    return TRUE;
  BASE_WARN(TARGET, "page request from an untrusted page refused", base::log::dbg("window_id", s->id),
            base::log::f("url", std::string(uri ? uri : "")), base::log::f("origin", origin));
  reply_error(*s, "page is not trusted");
  return FALSE;
}

}  // namespace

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
  if (uri && protocol::webview::navigation_allowed(s->id, s->rule, uri)) {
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

std::string bridge_script() {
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

}  // namespace detail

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

}  // namespace yeb_desktop::window_manager::webview
