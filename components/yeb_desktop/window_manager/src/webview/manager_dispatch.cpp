// The loop's events: menu clicks, the windows' native events, links, and each user event handed to
// its window, the platform layer or a dialog.

#include <mutex>

#include "base/log.h"
#include "manager_parts.h"
#include "yeb_desktop/core/deep_link.h"
#include "yeb_desktop/window_manager/webview/menu.h"
#include "yeb_settings/settings.h"

namespace yeb_desktop::window_manager::webview {

using detail::TARGET;

namespace {

// Carries what the response handler needs past the end of show_message, which returns while the
// dialog is still open. tx is empty when no answer is wanted; results maps the GTK response id of
// each added button to the answer it sends.
struct DialogPending {
  std::optional<base::mpsc::Sender<core::event::DialogResult>> tx;
  std::shared_ptr<std::map<int, core::event::DialogResult>> results;
};

// Runs for a button and also when the dialog is closed, which GTK reports as
// GTK_RESPONSE_DELETE_EVENT. No button is stored under that id, so closing a Yes/No dialog answers
// Cancel with empty text, and so does closing one with custom labels.
void on_dialog_response(GtkDialog* d, gint response, gpointer data) {
  auto* p = static_cast<DialogPending*>(data);
  if (p->tx) {
    auto it = p->results->find(response);
    // Closing the dialog without a button counts as its cancelling choice.
    core::event::DialogResult result =
        it != p->results->end() ? it->second
                                : core::event::DialogResult{core::event::DialogResult::Kind::Cancel, ""};
    if (!p->tx->try_send(std::move(result))) {
      BASE_ERROR(TARGET, "Failed to send dialog result", base::log::f("err", "channel closed"));
    }
    // One answer per dialog: a further response finds tx empty and sends nothing.
    p->tx.reset();
  }
  // Destroying the dialog drops the signal connection, and with it the record p points to, so p
  // must not be used after this.
  gtk_widget_destroy(GTK_WIDGET(d));
}

// Tied to the signal closure rather than to a response, so the record is also freed when the
// dialog is destroyed with its parent and never answered. Its sender then goes away without a
// result.
void on_dialog_pending_free(gpointer data, GClosure*) { delete static_cast<DialogPending*>(data); }

}  // namespace

// Only stores the id and schedules an idle callback; the click is acted on later, on the main
// loop. The callback holds a plain pointer, so the manager must still exist when it runs.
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

// Takes the oldest click, if there is one. The native event handlers and handle_event call this
// first, so a waiting click is handled ahead of the event that overtook its idle callback. With
// two clicks queued, a focus change takes the first, the first idle callback the second, and the
// second callback finds the queue empty and returns.
void WebviewManager::take_menu_click() {
  std::optional<std::string> id;
  {
    // The lock covers only the queue. It is released before the handlers below run, so they do not
    // hold up a thread that queues another click.
    std::lock_guard lk(clicks_mu_);
    if (!clicks_.empty()) {
      id = std::move(clicks_.front());
      clicks_.pop_front();
    }
  }
  if (!id) return;
  BASE_INFO(TARGET, "Menu Event", base::log::f("menu_event", *id));
  auto proxy = shared_.proxy;
  // Both handlers are given every id; the menu one ignores those it does not know.
  menu::handle_event(*id, proxy);
  tray::handle_event(*id, proxy, options_.tray_hooks);
}

void WebviewManager::close_requested(const core::webview::WindowId& id) {
  take_menu_click();
  auto w = window(id);
  if (!w) return;
  // Hidden, not destroyed: the page stays loaded and the window can be shown again.
  gtk_widget_hide(GTK_WIDGET(w->window()));
  if (id == core::webview::dashboard_id()) {
    (void)shared_.proxy.send_event(core::event::PlatformBoundEvent{
        core::platform::platform_event::AppWindowFocusChanged{id, true, false, false}});
  }
}

void WebviewManager::focus_changed(const core::webview::WindowId& id, bool focused) {
  take_menu_click();
  auto w = window(id);
  if (!w) return;
  auto proxy = shared_.proxy;
  // When another window of the application gains focus, the popup is told to hide. Its own focus
  // is left out, or it would hide itself.
  if (focused && id != core::webview::autocomplete_id()) {
    (void)proxy.send_event(
        core::event::Event::window(core::webview::autocomplete_id(), core::event::window_event::Hide{}));
  }
  GtkWidget* widget = GTK_WIDGET(w->window());
  GdkWindow* gdk = gtk_widget_get_window(widget);
  // The GdkWindow is null until the widget is realized; the window then counts as not fullscreen.
  const bool fullscreen = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
  (void)proxy.send_event(
      core::event::PlatformBoundEvent{core::platform::platform_event::AppWindowFocusChanged{
          id, focused, fullscreen, static_cast<bool>(gtk_widget_get_visible(widget))}});
}

void WebviewManager::open_urls(const std::vector<std::string>& urls) {
  take_menu_click();
  // All paths travel in one event, so they reach the dashboard together and in the order
  // navigation_paths returned them. With no usable path an empty batch is still sent.
  core::event::window_event::Batch batch;
  for (auto& path : core::deep_link::navigation_paths(urls)) {
    batch.events.push_back(core::event::window_event::NavigateRelative{std::move(path)});
  }
  // The dashboard is not shown by this: the page decides what a navigation shows.
  if (auto sent = shared_.proxy.send_event(
          core::event::Event::window(core::webview::dashboard_id(), std::move(batch)));
      !sent) {
    BASE_WARN(TARGET, "Error sending event", base::log::disp("err", sent.error()));
  }
}

// Common gate for events to one window and to all of them: a disabled window gets only the events
// that say they are accepted when disabled, and the rest are dropped with a trace.
void WebviewManager::dispatch(const std::shared_ptr<WindowState>& w, core::event::WindowEvent e) {
  if (!w->enabled() && !e.accepted_when_disabled()) {
    BASE_TRACE(TARGET, "Ignoring event for disabled window", base::log::dbg("window_id", w->window_id()),
               base::log::dbg("window_event", e));
    return;
  }
  w->handle(std::move(e), *handle_ctx_);
}

// Takes the event by value so that each branch can move its payload out. The final else is the
// message notification, so a new event kind needs a branch of its own above it.
void WebviewManager::handle_event(core::event::Event e) {
  take_menu_click();
  BASE_TRACE(TARGET, "Main loop event", base::log::dbg("event", e));
  std::visit(
      [&](auto& ev) {
        using T = std::decay_t<decltype(ev)>;
        if constexpr (std::is_same_v<T, core::event::event_kind::WindowEvent>) {
          if (auto w = window(ev.window_id)) {
            dispatch(w, std::move(ev.window_event));
          } else {
            BASE_WARN(TARGET, "No window " + std::string(ev.window_id.text()) + " available for event");
            BASE_TRACE(TARGET, "Event", base::log::dbg("window_event", ev.window_event));
          }
        } else if constexpr (std::is_same_v<T, core::event::event_kind::WindowEventAll>) {
          // The event is copied for each window; moving it would leave the second window an
          // emptied one.
          for (auto& [id, w] : windows_) dispatch(w, ev.window_event);
        } else if constexpr (std::is_same_v<T, core::event::PlatformBoundEvent>) {
          platform_event(std::move(ev));
        } else if constexpr (std::is_same_v<T, core::event::ControlFlow>) {
          // The exit code is stored before the loop is told to quit, and also when there is no
          // loop to quit.
          if (ev.kind == core::event::ControlFlow::Kind::Exit) {
            exit_code_ = ev.exit_code;
            if (main_loop_) g_main_loop_quit(main_loop_);
          }
        } else if constexpr (std::is_same_v<T, core::event::event_kind::SetTrayVisible>) {
          if (tray_) tray_->set_visible(ev.visible);
        } else if constexpr (std::is_same_v<T, core::event::event_kind::ReloadCredentials> ||
                             std::is_same_v<T, core::event::event_kind::ReloadAccessibility>) {
          // The platform layer knows the permission once it follows other applications; an unknown
          // answer counts as granted.
          const bool ax = platform_->world()
                              ? platform_->accessibility_is_enabled().value_or(true)
                              : !options_.accessibility_enabled || options_.accessibility_enabled();
          // The setting and the permission must both allow it. Without a platform world and
          // without an accessibility_enabled option, ax is true, so an unset autocomplete.disable
          // gives enabled. The result goes out as an event instead of being applied here.
          const bool enabled = !yeb_settings::settings::get_bool_or("autocomplete.disable", false) && ax;
          (void)shared_.proxy.send_event(core::event::Event::window(
              core::webview::autocomplete_id(), core::event::window_event::SetEnabled{enabled}));
        } else if constexpr (std::is_same_v<T, core::event::event_kind::ReloadTray>) {
          if (tray_) tray_->set_menu(tray::get_context_menu(ev.is_logged_in));
        } else {
          show_message(std::move(ev));
        }
      },
      e.v);
}

// Shows the dialog and returns at once; the answer comes later through on_dialog_response. A
// parent id that matches no window gives a dialog without a parent.
void WebviewManager::show_message(core::event::ShowMessageNotification m) {
  GtkWindow* parent = nullptr;
  if (m.parent) {
    if (auto w = window(*m.parent)) parent = w->window();
  }
  // Custom buttons need both the description and a place to send the answer. If either is missing,
  // the dialog gets a plain OK button and reports nothing.
  const bool custom_buttons = m.buttons && m.buttons_result;
  // The title and body are passed as arguments to "%s", so a percent sign in them is shown as
  // text.
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                             custom_buttons ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK, "%s", m.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", m.body.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), m.title.c_str());
  using K = core::event::DialogButtons::Kind;
  using R = core::event::DialogResult;
  // Response ids map back to results; custom labels keep their role.
  auto results = std::make_shared<std::map<int, R>>();
  auto add = [&](const char* label, int response, R result) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), label, response);
    (*results)[response] = std::move(result);
  };
  // Dereferences m.buttons, so it may only be called when custom_buttons is true. A label that was
  // not supplied falls back to the standard word.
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
      // Labels are listed with the affirmative one first, while buttons are added with the
      // cancelling one first. Labels {"Save", "Discard"} add Discard, then Save, and clicking Save
      // answers Custom with "Save"; with {"Save"} alone the other button reads Cancel.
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

}  // namespace yeb_desktop::window_manager::webview
