/*
 * Represents a terminal as a small comparable value: a kind, an optional IntelliJ variant and a
 * free name. The constructor is private, so outside code builds values through the static
 * factories, which fill the field their kind uses and leave the others empty.
 */
#pragma once
// The terminals, editors and multiplexers the product recognises, keyed by a stable internal id.

#include <optional>
#include <string>
#include <string_view>

namespace yeb_util::terminal {

enum class IntelliJVariant {
  IdeaUltimate,
  IdeaUltimateEap,
  IdeaCe,
  WebStorm,
  GoLand,
  PhpStorm,
  PyCharm,
  PyCharmCe,
  AppCode,
  CLion,
  Rider,
  RubyMine,
  DataSpell,
  DataGrip,
  RustRover,
  RustRoverEap,
  AndroidStudio,
};

std::optional<IntelliJVariant> intellij_variant_from_bundle_id(std::string_view bundle_id);
std::string_view intellij_variant_id(IntelliJVariant v);

class Terminal {
 public:
  enum class Kind {
    Iterm,
    TerminalApp,
    Hyper,
    Alacritty,
    Kitty,
    VSCode,
    VSCodeInsiders,
    VSCodium,
    Tabby,
    Nova,
    WezTerm,
    GnomeConsole,
    GnomeTerminal,
    Konsole,
    Tilix,
    XfceTerminal,
    Terminator,
    Terminology,
    IntelliJ,
    Zed,
    Cursor,
    CursorNightly,
    Rio,
    Guake,
    Ssh,
    Tmux,
    Vim,
    Nvim,
    Zellij,
    Windsurf,
    WindsurfNext,
    Ghostty,
    Positron,
    Trae,
    Other,
  };

  // Carries no extra data, so Kind::IntelliJ given here has no variant and Kind::Other has an
  // empty name.
  static Terminal of(Kind k) { return Terminal(k, std::nullopt, {}); }
  static Terminal intellij(std::optional<IntelliJVariant> v) { return Terminal(Kind::IntelliJ, v, {}); }
  static Terminal other(std::string name) { return Terminal(Kind::Other, std::nullopt, std::move(name)); }

  static std::optional<Terminal> from_bundle_id(std::string_view bundle_id);

  Kind kind() const { return kind_; }
  std::optional<IntelliJVariant> variant() const { return variant_; }
  std::string internal_id() const;

  // Compares all three fields: two Other values with different names are unequal, and so are
  // IntelliJ values with and without a variant.
  bool operator==(const Terminal&) const = default;

 private:
  Terminal(Kind k, std::optional<IntelliJVariant> v, std::string other)
      : kind_(k), variant_(v), other_(std::move(other)) {}
  Kind kind_;
  std::optional<IntelliJVariant> variant_;
  std::string other_;
};

}  // namespace yeb_util::terminal
