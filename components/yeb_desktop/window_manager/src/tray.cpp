#include "yeb_desktop/window_manager/tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include "base/log.h"
#include "yeb_desktop/core/cli.h"
#include "yeb_settings/state.h"

namespace yeb_desktop::tray {
namespace {
constexpr std::string_view TARGET = "yeb_desktop::tray";

std::string product(std::string_view pattern) {
  std::string s(pattern);
  s.replace(s.find("{}"), 2, PRODUCT_NAME);
  return s;
}

void navigate_and_show(event::EventLoopProxy& proxy, std::string path) {
  namespace we = event::window_event;
  (void)proxy.send_event(event::Event::window(
      webview::dashboard_id(), we::Batch{{we::NavigateRelative{std::move(path)}, we::Show{}}}));
}
}  // namespace

void MenuElement::debug_fmt(base::Formatter& f) const {
  switch (kind) {
    case Kind::Info:
      f.debug_struct("Info").field("icon", attention_icon).field("text", text).finish();
      return;
    case Kind::Entry:
      f.debug_struct("Entry").field("text", text).field("id", id).finish();
      return;
    case Kind::Separator:
      f.write("Separator");
      return;
    case Kind::SubMenu:
      f.debug_struct("SubMenu").field("title", text).field("children", children).finish();
      return;
  }
}

std::vector<MenuElement> context_menu(bool is_logged_in, bool completed_onboarding) {
  std::vector<MenuElement> m;
  if (is_logged_in) {
    m.push_back(MenuElement::entry("Settings", "settings"));
  } else if (completed_onboarding) {
    m.push_back(MenuElement::info("Your session has expired", true));
    m.push_back(MenuElement::entry("Log back in", "onboarding"));
  } else {
    m.push_back(MenuElement::info(product("{} hasn't been set up yet..."), true));
    m.push_back(MenuElement::entry("Get Started", "onboarding"));
  }
  m.push_back(MenuElement::separator());
  m.push_back(MenuElement::entry("User Guide", "user-manual"));
  m.push_back(MenuElement::entry(product("{} not working?"), "not-working"));
  m.push_back(MenuElement::separator());
  m.push_back(MenuElement::info("Version: " + std::string(cli::VERSION)));
  m.push_back(MenuElement::entry("Check for updates...", "update"));
  m.push_back(MenuElement::separator());
  m.push_back(MenuElement::entry(product("Quit {}"), "quit"));
  return m;
}

std::vector<MenuElement> get_context_menu(bool is_logged_in) {
  return context_menu(is_logged_in, yeb_settings::state::get_bool_or("desktop.completedOnboarding", false));
}

void handle_event(std::string_view id, event::EventLoopProxy& proxy, const TrayHooks& hooks) {
  namespace we = event::window_event;
  if (id == "quit") {
    (void)proxy.send_event(event::ControlFlow::exit(0));
  } else if (id == "update") {
    if (hooks.update) hooks.update();
  } else if (id == "settings") {
    navigate_and_show(proxy, "/autocomplete");
  } else if (id == "dashboard" || id == "onboarding") {
    navigate_and_show(proxy, "/");
  } else if (id == "not-working") {
    navigate_and_show(proxy, "/help");
  } else if (id == "uninstall") {
    if (hooks.uninstall) hooks.uninstall();
  } else if (id == "user-manual") {
    if (!hooks.open_url || !hooks.open_url(USER_MANUAL_URL)) {
      BASE_ERROR(TARGET, "Failed to open user manual url", base::log::f("err", "no url opener"));
    }
  } else if (id == "dashboard-devtools") {
    (void)proxy.send_event(event::Event::window(webview::dashboard_id(), we::Devtools{}));
  } else if (id == "autocomplete-devtools") {
    (void)proxy.send_event(event::Event::window(webview::autocomplete_id(), we::Devtools{}));
  } else {
    BASE_TRACE(TARGET, "Unhandled tray event", base::log::f("id", std::string(id)));
  }
  if (hooks.menu_bar_actioned) hooks.menu_bar_actioned(id);
}

struct Tray::Impl {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::string icon_dir;
  std::function<void(std::string)> on_click;

  void append(GtkMenuShell* shell, const MenuElement& e) {
    GtkWidget* item = nullptr;
    switch (e.kind) {
      case MenuElement::Kind::Separator:
        item = gtk_separator_menu_item_new();
        break;
      case MenuElement::Kind::Info:
        item = gtk_menu_item_new_with_label(e.attention_icon ? ("\u25CF " + e.text).c_str() : e.text.c_str());
        gtk_widget_set_sensitive(item, FALSE);
        break;
      case MenuElement::Kind::Entry: {
        item = gtk_menu_item_new_with_label(e.text.c_str());
        g_object_set_data_full(G_OBJECT(item), "yeb-id", g_strdup(e.id.c_str()), g_free);
        g_signal_connect(
            item, "activate", G_CALLBACK(+[](GtkMenuItem* it, gpointer self) {
              auto* impl = static_cast<Impl*>(self);
              impl->on_click(static_cast<const char*>(g_object_get_data(G_OBJECT(it), "yeb-id")));
            }),
            this);
        break;
      }
      case MenuElement::Kind::SubMenu: {
        item = gtk_menu_item_new_with_label(e.text.c_str());
        GtkWidget* sub = gtk_menu_new();
        for (const auto& c : e.children) append(GTK_MENU_SHELL(sub), c);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
        break;
      }
    }
    gtk_widget_show(item);
    gtk_menu_shell_append(shell, item);
  }
};

Tray::Tray(std::string icon_dir, std::function<void(std::string)> on_click)
    : impl_(std::make_unique<Impl>()) {
  impl_->icon_dir = std::move(icon_dir);
  impl_->on_click = std::move(on_click);
  impl_->indicator = app_indicator_new_with_path(
      "torvo-cli", "torvo-cli-tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS, impl_->icon_dir.c_str());
  app_indicator_set_title(impl_->indicator, PRODUCT_NAME.data());
  app_indicator_set_status(impl_->indicator, APP_INDICATOR_STATUS_ACTIVE);
}

Tray::~Tray() {
  if (impl_->indicator) g_object_unref(impl_->indicator);
}

void Tray::set_menu(const std::vector<MenuElement>& elements) {
  // Rebuilt from scratch each time, never edited in place.
  GtkWidget* menu = gtk_menu_new();
  for (const auto& e : elements) impl_->append(GTK_MENU_SHELL(menu), e);
  app_indicator_set_menu(impl_->indicator, GTK_MENU(menu));
  impl_->menu = menu;
}

void Tray::set_visible(bool visible) {
  app_indicator_set_status(impl_->indicator,
                           visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
}

}  // namespace yeb_desktop::tray
