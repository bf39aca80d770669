/*
 * Maps what a Linux window or process says about itself to one application id and, where known, a
 * terminal kind. A static table ties each application's Linux names to its bundle identifier and
 * desktop id, and both public functions search it through the same lookup. One goes from a
 * window's identity to an id; the other goes from an id back to a terminal kind. The table is
 * constant and no other state is kept, so calls may come in any order.
 */
#include "linux_ax/terminal_id.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "base/ascii.h"

namespace linux_ax {

namespace {

using yeb_util::terminal::Terminal;
using K = Terminal::Kind;

// One known application: the names it goes by on Linux (compared without case), the bundle
// identifier it has elsewhere (empty: none) and its desktop-file id.
struct Entry {
  // Unused slots are empty views, which the lookup must skip. An entry with more than six names
  // needs a larger array.
  std::array<std::string_view, 6> names;
  // Unlike the names, this is compared with case.
  std::string_view bundle_id;
  // For an entry without a bundle identifier this becomes the reported application id, so its
  // spelling matters to callers, although lookups ignore its case.
  std::string_view desktop_id;
};

// clang-format off
constexpr Entry ENTRIES[] = {
    // Linux terminals: no bundle identifier, keyed by desktop-file id.
    {{"org.gnome.terminal", "gnome-terminal-server", "gnome-terminal"}, "", "org.gnome.Terminal"},
    {{"org.gnome.console", "kgx"}, "", "org.gnome.Console"},
    {{"org.kde.konsole", "konsole"}, "", "org.kde.konsole"},
    {{"com.gexperts.tilix", "tilix"}, "", "com.gexperts.Tilix"},
    {{"xfce4-terminal", "org.xfce.terminal"}, "", "xfce4-terminal"},
    {{"terminator"}, "", "terminator"},
    {{"terminology"}, "", "terminology"},
    {{"guake"}, "", "guake"},
    // Terminals and editors with a bundle identifier.
    {{"kitty"}, "net.kovidgoyal.kitty", "kitty"},
    {{"alacritty", "org.alacritty.alacritty"}, "org.alacritty", "Alacritty"},
    {{"org.wezfurlong.wezterm", "wezterm", "wezterm-gui"}, "com.github.wez.wezterm", "org.wezfurlong.wezterm"},
    {{"code", "code-url-handler"}, "com.microsoft.VSCode", "code"},
    {{"code - insiders", "code-insiders"}, "com.microsoft.VSCodeInsiders", "code-insiders"},
    {{"vscodium", "codium", "com.vscodium.codium"}, "com.vscodium", "codium"},
    {{"code-oss", "code - oss"}, "com.visualstudio.code.oss", "code-oss"},
    {{"hyper"}, "co.zeit.hyper", "hyper"},
    {{"tabby"}, "org.tabby", "tabby"},
    {{"dev.zed.zed", "zed", "zed-editor", "zeditor"}, "dev.zed.Zed", "dev.zed.Zed"},
    {{"cursor"}, "com.todesktop.230313mzl4w4u92", "cursor"},
    {{"cursor-nightly"}, "com.todesktop.23052492jqa5xjo", "cursor-nightly"},
    {{"windsurf"}, "com.exafunction.windsurf", "windsurf"},
    {{"windsurf-next"}, "com.exafunction.windsurf-next", "windsurf-next"},
    {{"com.mitchellh.ghostty", "ghostty"}, "com.mitchellh.ghostty", "com.mitchellh.ghostty"},
    {{"rio", "com.raphaelamorim.rio"}, "com.raphaelamorim.rio", "rio"},
    {{"positron"}, "co.posit.positron", "positron"},
    {{"trae"}, "com.trae.app", "trae"},
    // The IDEs' window classes on X11.
    {{"jetbrains-idea"}, "com.jetbrains.intellij", "jetbrains-idea"},
    {{"jetbrains-idea-ce"}, "com.jetbrains.intellij.ce", "jetbrains-idea-ce"},
    {{"jetbrains-webstorm"}, "com.jetbrains.WebStorm", "jetbrains-webstorm"},
    {{"jetbrains-goland"}, "com.jetbrains.goland", "jetbrains-goland"},
    {{"jetbrains-phpstorm"}, "com.jetbrains.PhpStorm", "jetbrains-phpstorm"},
    {{"jetbrains-pycharm"}, "com.jetbrains.pycharm", "jetbrains-pycharm"},
    {{"jetbrains-pycharm-ce"}, "com.jetbrains.pycharm.ce", "jetbrains-pycharm-ce"},
    {{"jetbrains-clion"}, "com.jetbrains.CLion", "jetbrains-clion"},
    {{"jetbrains-rider"}, "com.jetbrains.rider", "jetbrains-rider"},
    {{"jetbrains-rubymine"}, "com.jetbrains.rubymine", "jetbrains-rubymine"},
    {{"jetbrains-dataspell"}, "com.jetbrains.dataspell", "jetbrains-dataspell"},
    {{"jetbrains-datagrip"}, "com.jetbrains.datagrip", "jetbrains-datagrip"},
    {{"jetbrains-rustrover"}, "com.jetbrains.rustrover", "jetbrains-rustrover"},
    {{"jetbrains-studio"}, "com.google.android.studio", "jetbrains-studio"},
};
// clang-format on

std::string_view strip_desktop(std::string_view id) {
  constexpr std::string_view suffix = ".desktop";
  // "org.kde.konsole.desktop" becomes "org.kde.konsole". The strict size test leaves a bare
  // ".desktop" as it is instead of reducing it to nothing.
  if (id.size() > suffix.size() && id.ends_with(suffix)) id.remove_suffix(suffix.size());
  return id;
}

// Returns the first entry that matches in table order, so a name listed twice would resolve to the
// earlier entry. The pointer refers to the static table and never dangles.
const Entry* find(std::string_view name) {
  if (name.empty()) return nullptr;
  for (const auto& e : ENTRIES) {
    // The empty test keeps entries without a bundle identifier out of this comparison.
    if (!e.bundle_id.empty() && e.bundle_id == name) return &e;
    if (base::ascii::iequals(e.desktop_id, name)) return &e;
    for (auto n : e.names) {
      if (!n.empty() && base::ascii::iequals(n, name)) return &e;
    }
  }
  return nullptr;
}

// Tries the bundle identifier first, then the Linux list, then falls back to a generic kind. An
// identifier that from_bundle_id doesn't recognise is therefore no failure; it just moves on to
// the next step.
Terminal kind_of(const Entry& e) {
  if (!e.bundle_id.empty()) {
    if (auto t = Terminal::from_bundle_id(e.bundle_id)) return *t;
  }
  // The Linux-only terminals, by desktop id.
  constexpr std::pair<std::string_view, K> LINUX[] = {
      {"org.gnome.Terminal", K::GnomeTerminal}, {"org.gnome.Console", K::GnomeConsole},
      {"org.kde.konsole", K::Konsole},          {"com.gexperts.Tilix", K::Tilix},
      {"xfce4-terminal", K::XfceTerminal},      {"terminator", K::Terminator},
      {"terminology", K::Terminology},          {"guake", K::Guake},
  };
  // This comparison is exact, so a desktop id changed in the table must be changed in this list
  // too, or the terminal drops to the generic kind below.
  for (const auto& [id, kind] : LINUX) {
    if (id == e.desktop_id) return Terminal::of(kind);
  }
  // The generic kind carries the desktop id, so applications without a kind of their own can still
  // be told apart.
  return Terminal::other(std::string(e.desktop_id));
}

}  // namespace

// Works in two passes: every source is tried against the table before any unknown name is
// accepted. With an unknown window class and the process name "kitty", the first pass still finds
// kitty; a single pass would have stopped at the class.
std::optional<IdentifiedApp> identify(const LinuxAppIdentity& app) {
  // The desktop id is the application's own statement; the window class comes next; the executable
  // name last, since wrappers (python, electron) often stand in its place.
  const std::string_view desktop = strip_desktop(app.desktop_id);
  for (std::string_view name :
       {desktop, std::string_view(app.wm_class), std::string_view(app.wm_class_instance),
        std::string_view(app.process_name)}) {
    if (const Entry* e = find(name)) {
      // The kitty entry gives "net.kovidgoyal.kitty", while the guake entry, with no bundle
      // identifier, gives "guake".
      return IdentifiedApp{std::string(e->bundle_id.empty() ? e->desktop_id : e->bundle_id), kind_of(*e)};
    }
  }
  for (std::string_view name :
       {desktop, std::string_view(app.wm_class), std::string_view(app.wm_class_instance),
        std::string_view(app.process_name)}) {
    // An unknown application is reported under its first non-empty name, spelled as given apart
    // from the stripped suffix, and with no terminal kind.
    if (!name.empty()) return IdentifiedApp{std::string(name), std::nullopt};
  }
  // Reached only when all four sources are empty.
  return std::nullopt;
}

// Accepts the ids that identify returns for table entries, and also desktop ids with their suffix
// or any listed name. An id that neither step knows gives no value, which sets it apart from the
// generic kind of a listed application.
std::optional<Terminal> terminal_for_app_id(std::string_view app_id) {
  if (auto t = Terminal::from_bundle_id(app_id)) return t;
  if (const Entry* e = find(strip_desktop(app_id))) return kind_of(*e);
  return std::nullopt;
}

}  // namespace linux_ax
