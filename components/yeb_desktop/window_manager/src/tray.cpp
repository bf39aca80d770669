/*
 * Describes the tray menu as a list of MenuElement values, turns that list into GTK widgets behind
 * an app indicator, and carries out what a chosen entry asks for. A click travels by id: the
 * widget keeps its entry's id and passes it to the callback given to Tray, while handle_event
 * takes such an id and answers with a loop event or a hook. Nothing here joins the two, so the
 * owner of the Tray does. A change in login state shows only after a new list is built and handed
 * to set_menu.
 */
#include "yeb_desktop/window_manager/tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include "base/log.h"
#include "yeb_desktop/core/cli.h"
#include "yeb_desktop/protocol/utils/window.h"
#include "yeb_settings/state.h"

namespace yeb_desktop::window_manager::tray {
namespace detail {
extern const std::string_view ATTENTION_DOT_PNG;
}

namespace {
constexpr std::string_view TARGET = "yeb_desktop::tray";

// Replaces the first "{}" only. The pattern must contain one: without it find gives npos and
// replace throws.
std::string product(std::string_view pattern) {
  std::string s(pattern);
  s.replace(s.find("{}"), 2, PRODUCT_NAME);
  return s;
}

// Sends both steps as one batch, with the navigation ahead of the show. A failed send is ignored,
// so the click then has no effect.
void navigate_and_show(core::event::EventLoopProxy& proxy, std::string path) {
  namespace we = core::event::window_event;
  (void)proxy.send_event(core::event::Event::window(
      core::webview::dashboard_id(), we::Batch{{we::NavigateRelative{std::move(path)}, we::Show{}}}));
}

// The icon as a picture of a menu item, or null when its pixels do not fill width × height × 4
// bytes.
GdkPixbuf* pixbuf_of(const Icon& icon) {
  // The sizes are widened before multiplying, so the product is not computed in int. A 16 × 16
  // icon must have exactly 1024 bytes; the row length passed below is width × 4, which leaves no
  // room for padding.
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<size_t>(icon.width) * static_cast<size_t>(icon.height) * 4) {
    return nullptr;
  }
  // g_bytes_new copies the pixels, so the picture may outlive the icon; it also keeps its own
  // reference to the bytes after the unref below.
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* p =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  g_bytes_unref(bytes);
  return p;
}
}  // namespace

void Icon::debug_fmt(base::Formatter& f) const {
  f.debug_struct("Icon").field("width", width).field("height", height).finish();
}

std::optional<Icon> attention_dot() {
  GdkPixbuf* p = protocol::utils::decode_rgba(detail::ATTENTION_DOT_PNG);
  if (!p) return std::nullopt;
  Icon icon;
  icon.width = gdk_pixbuf_get_width(p);
  icon.height = gdk_pixbuf_get_height(p);
  // A pixbuf row may be longer than its pixels. Copying width × 4 bytes from each row start drops
  // the padding: a row 10 pixels wide adds 40 bytes, whatever the stride. This gives the tight
  // layout that pixbuf_of checks for.
  const int stride = gdk_pixbuf_get_rowstride(p);
  const guchar* pixels = gdk_pixbuf_read_pixels(p);
  icon.rgba.reserve(static_cast<size_t>(icon.width) * icon.height * 4);
  for (int y = 0; y < icon.height; ++y) {
    const guchar* row = pixels + static_cast<ptrdiff_t>(y) * stride;
    icon.rgba.insert(icon.rgba.end(), row, row + static_cast<ptrdiff_t>(icon.width) * 4);
  }
  g_object_unref(p);
  return icon;
}

void MenuElement::debug_fmt(base::Formatter& f) const {
  switch (kind) {
    case Kind::Info:
      f.debug_struct("Info").field("icon", icon).field("text", text).finish();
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

// Only the head of the menu depends on the flags, and being logged in wins: completed_onboarding
// matters just for a signed-out user, where it separates an expired session from a first setup.
// Both signed-out entries share the id "onboarding", and so lead to the same page.
std::vector<MenuElement> context_menu(bool is_logged_in, bool completed_onboarding) {
  std::vector<MenuElement> m;
  if (is_logged_in) {
    m.push_back(MenuElement::entry("Settings", "settings"));
  } else if (completed_onboarding) {
    m.push_back(MenuElement::info("Your session has expired", attention_dot()));
    m.push_back(MenuElement::entry("Log back in", "onboarding"));
  } else {
    m.push_back(MenuElement::info(product("{} hasn't been set up yet..."), attention_dot()));
    m.push_back(MenuElement::entry("Get Started", "onboarding"));
  }
  m.push_back(MenuElement::separator());
  m.push_back(MenuElement::entry("User Guide", "user-manual"));
  m.push_back(MenuElement::entry(product("{} not working?"), "not-working"));
  m.push_back(MenuElement::separator());
  m.push_back(MenuElement::info("Version: " + std::string(core::cli::VERSION)));
  m.push_back(MenuElement::entry("Check for updates...", "update"));
  m.push_back(MenuElement::separator());
  m.push_back(MenuElement::entry(product("Quit {}"), "quit"));
  return m;
}

// The setting is read anew on each call; when it is not set, a signed-out user gets the
// first-setup text.
std::vector<MenuElement> get_context_menu(bool is_logged_in) {
  return context_menu(is_logged_in, yeb_settings::state::get_bool_or("desktop.completedOnboarding", false));
}

// Accepts more ids than context_menu produces, such as "dashboard", "uninstall" and the devtools
// ones. An empty hook turns its id into a no-op, except that a missing url opener is logged as an
// error.
void handle_event(std::string_view id, core::event::EventLoopProxy& proxy, const TrayHooks& hooks) {
  namespace we = core::event::window_event;
  if (id == "quit") {
    (void)proxy.send_event(core::event::ControlFlow::exit(0));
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
    if (!hooks.open_url) {
      BASE_ERROR(TARGET, "Failed to open user manual url", base::log::f("err", "no url opener"));
    } else if (auto opened = hooks.open_url(USER_MANUAL_URL); !opened) {
      BASE_ERROR(TARGET, "Failed to open user manual url", base::log::f("err", opened.error()));
    }
  } else if (id == "dashboard-devtools") {
    (void)proxy.send_event(core::event::Event::window(core::webview::dashboard_id(), we::Devtools{}));
  } else if (id == "autocomplete-devtools") {
    (void)proxy.send_event(core::event::Event::window(core::webview::autocomplete_id(), we::Devtools{}));
  } else {
    BASE_TRACE(TARGET, "Unhandled tray event", base::log::f("id", std::string(id)));
  }
  // Runs for every id, unknown ones included, and after the id's own action.
  if (hooks.menu_bar_actioned) hooks.menu_bar_actioned(id);
}

struct Tray::Impl {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::string icon_dir;
  std::function<void(std::string)> on_click;

  // The menu protocol carries an item's picture only for an image item; a row whose icon cannot be
  // made into one is shown with its text alone.
  static GtkWidget* info_item(const MenuElement& e) {
    // Both a missing icon and one with a wrong byte count end up as null here.
    GdkPixbuf* picture = e.icon ? pixbuf_of(*e.icon) : nullptr;
    if (!picture) return gtk_menu_item_new_with_label(e.text.c_str());
    // GTK 3 marks image menu items as deprecated; the guards silence the warnings for these calls
    // only.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* item = gtk_image_menu_item_new_with_label(e.text.c_str());
    gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(item), gtk_image_new_from_pixbuf(picture));
    // Without this the desktop's setting for pictures in menus could hide the icon.
    gtk_image_menu_item_set_always_show_image(GTK_IMAGE_MENU_ITEM(item), TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(picture);
    return item;
  }

  void append(GtkMenuShell* shell, const MenuElement& e) {
    GtkWidget* item = nullptr;
    switch (e.kind) {
      case MenuElement::Kind::Separator:
        item = gtk_separator_menu_item_new();
        break;
      case MenuElement::Kind::Info:
        item = info_item(e);
        // An info row is only text: it is greyed out and gets no activate handler.
        gtk_widget_set_sensitive(item, FALSE);
        break;
      case MenuElement::Kind::Entry: {
        item = gtk_menu_item_new_with_label(e.text.c_str());
        // The widget owns a copy of the id, freed along with it, because the element list may be
        // gone by the time of the click.
        g_object_set_data_full(G_OBJECT(item), "yeb-id", g_strdup(e.id.c_str()), g_free);
        // The handler keeps a raw pointer to this Impl, so the Impl must outlive the menu's use.
        // It calls on_click unchecked, so Tray needs a callback that is not empty.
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
        // Recursion gives nested entries the same ids, handlers and visibility as top-level ones,
        // to any depth.
        for (const auto& c : e.children) append(GTK_MENU_SHELL(sub), c);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
        break;
      }
    }
    // GTK 3 widgets start hidden, so an item left out here would be missing from the menu.
    gtk_widget_show(item);
    gtk_menu_shell_append(shell, item);
  }
};

Tray::Tray(std::string icon_dir, std::function<void(std::string)> on_click)
    : impl_(std::make_unique<Impl>()) {
  // Stored first, because the indicator is created from the member's text; the parameter has been
  // moved from by then.
  impl_->icon_dir = std::move(icon_dir);
  impl_->on_click = std::move(on_click);
  impl_->indicator = app_indicator_new_with_path(
      "torvo-cli", "torvo-cli-tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS, impl_->icon_dir.c_str());
  app_indicator_set_title(impl_->indicator, PRODUCT_NAME.data());
  // A new indicator starts passive, which means hidden.
  app_indicator_set_status(impl_->indicator, APP_INDICATOR_STATUS_ACTIVE);
}

Tray::~Tray() {
  if (impl_->indicator) g_object_unref(impl_->indicator);
}

void Tray::set_menu(const std::vector<MenuElement>& elements) {
  // Rebuilt from scratch each time, never edited in place.
  GtkWidget* menu = gtk_menu_new();
  for (const auto& e : elements) impl_->append(GTK_MENU_SHELL(menu), e);
  // The indicator takes over the floating reference of the new menu and releases the menu it held
  // before, so neither is unreferenced here.
  app_indicator_set_menu(impl_->indicator, GTK_MENU(menu));
  impl_->menu = menu;
}

// Passive only hides the icon; the indicator and its menu stay, so showing it again needs no
// rebuild.
void Tray::set_visible(bool visible) {
  app_indicator_set_status(impl_->indicator,
                           visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
}

}  // namespace yeb_desktop::window_manager::tray
