#pragma once
// The menu-bar icon: its menu as a small element model, the click table, and the AppIndicator
// icon that shows the menu.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/debug.h"
#include "base/result.h"
#include "yeb_desktop/core/event.h"
#include "yeb_util/open.h"

namespace yeb_desktop::window_manager::tray {

inline constexpr std::string_view PRODUCT_NAME = "Torvo CLI";
inline constexpr std::string_view USER_MANUAL_URL = "https://docs.torvo.dev/cli/user-guide";

// A menu item's picture: 8-bit RGBA pixels, row by row.
struct Icon {
  std::vector<uint8_t> rgba;
  int width = 0;
  int height = 0;
  void debug_fmt(base::Formatter& f) const;
};

// The attention dot of the signed-out rows, decoded from the PNG built into the program; none when
// it does not decode.
std::optional<Icon> attention_dot();

struct MenuElement {
  enum class Kind { Info, Entry, Separator, SubMenu };
  Kind kind = Kind::Separator;
  std::string text;          // Info and Entry text, SubMenu title
  std::string id;            // Entry only
  std::optional<Icon> icon;  // Info only
  std::vector<MenuElement> children;

  static MenuElement info(std::string text, std::optional<Icon> icon = std::nullopt) {
    return {Kind::Info, std::move(text), {}, std::move(icon), {}};
  }
  static MenuElement entry(std::string text, std::string id) {
    return {Kind::Entry, std::move(text), std::move(id), std::nullopt, {}};
  }
  static MenuElement separator() { return {}; }
  void debug_fmt(base::Formatter& f) const;
};

// The menu for a sign-in state; `completed_onboarding` matters only when signed out.
std::vector<MenuElement> context_menu(bool is_logged_in, bool completed_onboarding);
// The same, with the onboarding flag read from the state store.
std::vector<MenuElement> get_context_menu(bool is_logged_in);

// What clicks start outside the main loop.
struct TrayHooks {
  std::function<void()> update;     // the interactive update check
  std::function<void()> uninstall;  // the uninstall flow
  // The system's URL opener.
  std::function<base::Result<void, yeb_util::open::Error>(std::string_view)> open_url;
  std::function<void(std::string_view)> menu_bar_actioned;  // telemetry, for every click
};

// Carries out one menu click (from either menu).
void handle_event(std::string_view id, core::event::EventLoopProxy& proxy, const TrayHooks& hooks);

// The AppIndicator icon with its GtkMenu. Main thread only.
class Tray {
 public:
  // `on_click` gets the id of every enabled item that is activated. An Info row with an icon shows
  // it where the desktop's menus show item icons.
  Tray(std::string icon_dir, std::function<void(std::string)> on_click);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  void set_menu(const std::vector<MenuElement>& elements);
  void set_visible(bool visible);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace yeb_desktop::window_manager::tray
