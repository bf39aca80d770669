/*
 * Builds the dashboard's GTK menu bar and turns clicked item ids into window events. Items from
 * the custom table report their id to the callback given to menu_bar, and an id that reaches
 * handle_event becomes an event for the dashboard, sent through the event loop. The Edit and
 * Window items skip that path and act directly on the web view or the window. Both pointers are
 * kept without ownership, so the view and window must outlive the bar's items.
 */
#include "yeb_desktop/window_manager/webview/menu.h"

#include "base/fatal.h"
#include "yeb_desktop/core/services.h"

namespace yeb_desktop::window_manager::webview::menu {
namespace {

// Replaces only the first "{}"; a pattern without one is returned as it is. In "Quit {}" the two
// characters at index 5 give way to the application name.
std::string product(std::string_view pattern) {
  std::string s(pattern);
  if (auto at = s.find("{}"); at != std::string::npos) s.replace(at, 2, core::services::APP_NAME);
  return s;
}

// One per item, owned by its signal closure and freed with it. The callback is a copy, so the
// caller's function need not outlive menu_bar.
struct ClickTarget {
  std::string id;
  std::function<void(std::string)> on_click;
};

struct EditTarget {
  WebKitWebView* view;
  const char* command;
};

// Returns the inner menu, to which entries are added, and not the item that sits in the bar.
GtkWidget* submenu(GtkMenuShell* bar, const char* title) {
  GtkWidget* item = gtk_menu_item_new_with_label(title);
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
  gtk_menu_shell_append(bar, item);
  return menu;
}

}  // namespace

// Accepts an optional "super+" followed by one lowercase letter or a square bracket. "super+["
// gives Control with the left bracket key, "r" leaves the modifiers at their default, and
// "super+R" or "shift+a" gives no value.
std::optional<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator a;
  // The command modifier of the platform the accelerators were written for is Control here.
  constexpr std::string_view SUPER = "super+";
  if (text.substr(0, SUPER.size()) == SUPER) {
    a.mods = GDK_CONTROL_MASK;
    text.remove_prefix(SUPER.size());
  }
  if (text == "[") {
    a.key = GDK_KEY_bracketleft;
  } else if (text == "]") {
    a.key = GDK_KEY_bracketright;
  } else if (text.size() == 1 && text[0] >= 'a' && text[0] <= 'z') {
    a.key = gdk_unicode_to_keyval(guint32(text[0]));
  } else {
    return std::nullopt;
  }
  return a;
}

// Puts the shortcuts into the given accelerator group, which takes effect only once it is attached
// to a window; that is left to the caller.
GtkWidget* menu_bar(GtkAccelGroup* accel, GtkWindow* target, WebKitWebView* view,
                    std::function<void(std::string)> on_click) {
  GtkWidget* bar = gtk_menu_bar_new();
  GtkMenuShell* shell = GTK_MENU_SHELL(bar);

  GtkWidget* app = submenu(shell, std::string(core::services::APP_NAME).c_str());
  for (const CustomItem& c : CUSTOM_ITEMS) {
    GtkWidget* item = gtk_menu_item_new_with_label(product(c.text_pattern).c_str());
    auto accelerator = parse_accelerator(c.accelerator);
    // The accelerators come from a fixed table, so one that does not parse is a programming error
    // and stops the program rather than leaving an item without its key.
    if (!accelerator) base::fatal("menu accelerator does not parse: " + std::string(c.accelerator));
    gtk_widget_add_accelerator(item, "activate", accel, accelerator->key, accelerator->mods,
                               GTK_ACCEL_VISIBLE);
    auto* t = new ClickTarget{std::string(c.id), on_click};
    g_signal_connect_data(
        item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
          auto* click = static_cast<ClickTarget*>(data);
          click->on_click(click->id);
        }),
        t, [](gpointer data, GClosure*) { delete static_cast<ClickTarget*>(data); }, GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(app), item);
  }

  GtkWidget* edit = submenu(shell, "Edit");
  struct Standard {
    const char* text;
    const char* command;  // none: a separator
  };
  const Standard edits[] = {{"Undo", WEBKIT_EDITING_COMMAND_UNDO},
                            {"Redo", WEBKIT_EDITING_COMMAND_REDO},
                            {nullptr, nullptr},
                            {"Copy", WEBKIT_EDITING_COMMAND_COPY},
                            {"Paste", WEBKIT_EDITING_COMMAND_PASTE},
                            {"Cut", WEBKIT_EDITING_COMMAND_CUT},
                            {"Select All", WEBKIT_EDITING_COMMAND_SELECT_ALL}};
  for (const Standard& s : edits) {
    // An entry without text becomes a separator and gets no handler, since it has no command to
    // run.
    if (!s.text) {
      gtk_menu_shell_append(GTK_MENU_SHELL(edit), gtk_separator_menu_item_new());
      continue;
    }
    // The standard items act on the page themselves; the keys stay with the page, which already
    // handles them, so these carry no shortcuts of their own.
    GtkWidget* item = gtk_menu_item_new_with_label(s.text);
    auto* t = new EditTarget{view, s.command};
    g_signal_connect_data(
        item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
          auto* edit_target = static_cast<EditTarget*>(data);
          webkit_web_view_execute_editing_command(edit_target->view, edit_target->command);
        }),
        t, [](gpointer data, GClosure*) { delete static_cast<EditTarget*>(data); }, GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(edit), item);
  }

  GtkWidget* window = submenu(shell, "Window");
  GtkWidget* minimize = gtk_menu_item_new_with_label("Minimize");
  // The swapped form passes the window as the first argument, which is what gtk_window_iconify
  // expects; a plain connection would pass the menu item.
  g_signal_connect_swapped(minimize, "activate", G_CALLBACK(gtk_window_iconify), target);
  gtk_menu_shell_append(GTK_MENU_SHELL(window), minimize);

  submenu(shell, "Help");
  return bar;
}

// Unknown ids are ignored without a log, because the manager also passes clicks here that are
// meant for the tray. "dashboard-quit" hides the dashboard and leaves the application running.
void handle_event(std::string_view id, core::event::EventLoopProxy& proxy) {
  namespace we = core::event::window_event;
  std::optional<core::event::WindowEvent> e;
  if (id == "dashboard-quit") {
    e = we::Hide{};
  } else if (id == "dashboard-reload") {
    e = we::Reload{};
  } else if (id == "dashboard-back") {
    e = we::NavigateBack{};
  } else if (id == "dashboard-forward") {
    e = we::NavigateForward{};
  }
  if (e) (void)proxy.send_event(core::event::Event::window(core::webview::dashboard_id(), std::move(*e)));
}

}  // namespace yeb_desktop::window_manager::webview::menu
