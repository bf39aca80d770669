#include "yeb_util/terminal.h"

#include <array>
#include <utility>

namespace yeb_util::terminal {

namespace {

using K = Terminal::Kind;

constexpr std::pair<std::string_view, K> BUNDLE_IDS[] = {
    {"com.googlecode.iterm2", K::Iterm},
    {"com.apple.Terminal", K::TerminalApp},
    {"co.zeit.hyper", K::Hyper},
    {"io.alacritty", K::Alacritty},
    {"org.alacritty", K::Alacritty},
    {"net.kovidgoyal.kitty", K::Kitty},
    {"com.microsoft.VSCode", K::VSCode},
    {"com.microsoft.VSCodeInsiders", K::VSCodeInsiders},
    {"com.vscodium", K::VSCodium},
    {"com.visualstudio.code.oss", K::VSCodium},
    {"org.tabby", K::Tabby},
    {"com.panic.Nova", K::Nova},
    {"com.github.wez.wezterm", K::WezTerm},
    {"dev.zed.Zed", K::Zed},
    {"com.todesktop.230313mzl4w4u92", K::Cursor},
    {"com.todesktop.23052492jqa5xjo", K::CursorNightly},
    {"com.raphaelamorim.rio", K::Rio},
    {"com.exafunction.windsurf", K::Windsurf},
    {"com.exafunction.windsurf-next", K::WindsurfNext},
    {"com.mitchellh.ghostty", K::Ghostty},
    {"co.posit.positron", K::Positron},
    {"com.trae.app", K::Trae},
};

constexpr std::pair<std::string_view, std::string_view> VARIANTS[] = {
    {"com.jetbrains.intellij", "idea-ultimate"},
    {"com.jetbrains.intellij-EAP", "idea-ultimate-eap"},
    {"com.jetbrains.intellij.ce", "idea-ce"},
    {"com.jetbrains.WebStorm", "webstorm"},
    {"com.jetbrains.goland", "goland"},
    {"com.jetbrains.PhpStorm", "phpstorm"},
    {"com.jetbrains.pycharm", "pycharm"},
    {"com.jetbrains.pycharm.ce", "pycharm-ce"},
    {"com.jetbrains.AppCode", "appcode"},
    {"com.jetbrains.CLion", "clion"},
    {"com.jetbrains.rider", "rider"},
    {"com.jetbrains.rubymine", "rubymine"},
    {"com.jetbrains.dataspell", "dataspell"},
    {"com.jetbrains.datagrip", "datagrip"},
    {"com.jetbrains.rustrover", "rustrover"},
    {"com.jetbrains.rustrover-EAP", "rustrover-EAP"},
    {"com.google.android.studio", "android-studio"},
};

constexpr std::string_view IDS[] = {
    "iterm",
    "terminal",
    "hyper",
    "alacritty",
    "kitty",
    "vscode",
    "vscode-insiders",
    "vscodium",
    "tabby",
    "nova",
    "wezterm",
    "gnome-console",
    "gnome-terminal",
    "konsole",
    "tilix",
    "xfce-terminal",
    "terminator",
    "terminology",
    "intellij",
    "zed",
    "cursor",
    "cursor-nightly",
    "rio",
    "guake",
    "ssh",
    "tmux",
    "vim",
    "nvim",
    "zellij",
    "windsurf",
    "windsurf-next",
    "ghostty",
    "positron",
    "trae",
};
static_assert(std::size(IDS) == static_cast<size_t>(K::Other));

}  // namespace

std::optional<IntelliJVariant> intellij_variant_from_bundle_id(std::string_view bundle_id) {
  for (size_t i = 0; i < std::size(VARIANTS); ++i) {
    if (VARIANTS[i].first == bundle_id) return static_cast<IntelliJVariant>(i);
  }
  return std::nullopt;
}

std::string_view intellij_variant_id(IntelliJVariant v) { return VARIANTS[static_cast<size_t>(v)].second; }

std::optional<Terminal> Terminal::from_bundle_id(std::string_view bundle_id) {
  // Exact identifiers are 9 to 29 bytes long; anything else can only be a prefix match.
  if (bundle_id.size() >= 9 && bundle_id.size() <= 29) {
    for (const auto& [id, kind] : BUNDLE_IDS) {
      if (id == bundle_id) return Terminal::of(kind);
    }
  }
  if (bundle_id.starts_with("com.jetbrains.") || bundle_id.starts_with("com.google.")) {
    return Terminal::intellij(intellij_variant_from_bundle_id(bundle_id));
  }
  return std::nullopt;
}

std::string Terminal::internal_id() const {
  if (kind_ == K::Other) return other_;
  if (kind_ == K::IntelliJ && variant_) return "intellij-" + std::string(intellij_variant_id(*variant_));
  return std::string(IDS[static_cast<size_t>(kind_)]);
}

}  // namespace yeb_util::terminal
