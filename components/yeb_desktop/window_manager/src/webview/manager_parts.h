#pragma once
// What the window manager's source files share: its log target, and the signal handlers and the
// bridge script that window building connects to each window and injects into its pages.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

#include "yeb_desktop/protocol/webview/pages.h"
#include "yeb_desktop/window_manager/webview/manager.h"

namespace yeb_desktop::window_manager::webview::detail {

inline constexpr std::string_view TARGET = "yeb_desktop::webview";

// Everything a window's signal handlers need, owned by the window's widget.
struct WindowSignals {
  WebviewManager* manager;
  core::webview::WindowId id;
  protocol::webview::HostRule rule;
  core::event::EventLoopProxy proxy;
  std::shared_ptr<handlers::webview::WebviewNotificationsState> notifications;
};

struct MessageContext {
  WebKitWebView* view;
  WindowSignals* signals;
};

// The handlers each window's widget, view and content manager are connected to.
void on_guarded_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data);
void on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer data);
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data);
gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data);

// The script of the bridge's own world, which hands the page's requests to the message handler.
std::string bridge_script();

}  // namespace yeb_desktop::window_manager::webview::detail
