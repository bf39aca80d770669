#pragma once
// The menu-bar icon: its menu as a small element model, the click table, and the AppIndicator
// icon that shows the menu.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/debug.h"
#include "yeb_desktop/core/event.h"

namespace yeb_desktop::tray {

inline constexpr std::string_view PRODUCT_NAME = "Torvo CLI";
inline constexpr std::string_view USER_MANUAL_URL = "https://docs.torvo.dev/cli/user-guide";

struct MenuElement {
  enum class Kind { Info, Entry, Separator, SubMenu };
  Kind kind = Kind::Separator;
  std::string text;             // Info and Entry text, SubMenu title
  std::string id;               // Entry only
  bool attention_icon = false;  // Info rows of the signed-out states
  std::vector<MenuElement> children;

  static MenuElement info(std::string text, bool attention = false) {
    return {Kind::Info, std::move(text), {}, attention, {}};
  }
  static MenuElement entry(std::string text, std::string id) {
    return {Kind::Entry, std::move(text), std::move(id), false, {}};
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
  std::function<void()> update;                             // the interactive update check
  std::function<void()> uninstall;                          // the uninstall flow
  std::function<bool(std::string_view)> open_url;           // the system's URL opener
  std::function<void(std::string_view)> menu_bar_actioned;  // telemetry, for every click
};

// Carries out one menu click (from either menu).
void handle_event(std::string_view id, event::EventLoopProxy& proxy, const TrayHooks& hooks);

// The AppIndicator icon with its GtkMenu. Main thread only.
class Tray {
 public:
  // `on_click` gets the id of every enabled item that is activated.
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

}  // namespace yeb_desktop::tray
