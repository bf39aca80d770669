/*
 * Pins the mapping from macOS bundle identifiers to terminal kinds and from kinds to internal id
 * strings. Terminal::from_bundle_id yields an empty result for an unknown identifier, while the
 * of, intellij and other factories build a value directly, without a bundle id. The last test pins
 * the display names of shells in the same way.
 */
#include "yeb_util/terminal.h"

#include <gtest/gtest.h>

#include "yeb_util/shell.h"

namespace {

using yeb_util::terminal::IntelliJVariant;
using yeb_util::terminal::Terminal;
using K = Terminal::Kind;

// Several bundle ids may share one internal id, as both alacritty entries do. The comparison is
// case-sensitive, so the upper-case EAP in intellij-rustrover-EAP, unlike the lower-case eap of
// the IDEA entry, is part of the expected id.
TEST(Terminal, BundleIdsMapToInternalIds) {
  struct Case {
    const char* bundle;
    const char* id;
  } cases[] = {
      {"com.googlecode.iterm2", "iterm"},
      {"com.apple.Terminal", "terminal"},
      {"co.zeit.hyper", "hyper"},
      {"io.alacritty", "alacritty"},
      {"org.alacritty", "alacritty"},
      {"net.kovidgoyal.kitty", "kitty"},
      {"com.microsoft.VSCode", "vscode"},
      {"com.microsoft.VSCodeInsiders", "vscode-insiders"},
      {"com.vscodium", "vscodium"},
      {"com.visualstudio.code.oss", "vscodium"},
      {"org.tabby", "tabby"},
      {"com.panic.Nova", "nova"},
      {"com.github.wez.wezterm", "wezterm"},
      {"dev.zed.Zed", "zed"},
      {"com.todesktop.230313mzl4w4u92", "cursor"},
      {"com.todesktop.23052492jqa5xjo", "cursor-nightly"},
      {"com.raphaelamorim.rio", "rio"},
      {"com.exafunction.windsurf", "windsurf"},
      {"com.exafunction.windsurf-next", "windsurf-next"},
      {"com.mitchellh.ghostty", "ghostty"},
      {"co.posit.positron", "positron"},
      {"com.trae.app", "trae"},
      {"com.jetbrains.goland", "intellij-goland"},
      {"com.jetbrains.pycharm.ce", "intellij-pycharm-ce"},
      {"com.jetbrains.intellij-EAP", "intellij-idea-ultimate-eap"},
      {"com.jetbrains.rustrover-EAP", "intellij-rustrover-EAP"},
      {"com.google.android.studio", "intellij-android-studio"},
      {"com.jetbrains.fleet", "intellij"},
      {"com.google.Chrome", "intellij"},
  };
  for (const auto& c : cases) {
    auto t = Terminal::from_bundle_id(c.bundle);
    ASSERT_TRUE(t) << c.bundle;
    EXPECT_EQ(t->internal_id(), c.id) << c.bundle;
  }
  EXPECT_EQ(Terminal::from_bundle_id("com.jetbrains.goland")->variant(), IntelliJVariant::GoLand);
  // An identifier accepted without a known variant still gives a terminal, with the plain id
  // intellij.
  EXPECT_EQ(Terminal::from_bundle_id("com.google.Chrome")->variant(), std::nullopt);
}

TEST(Terminal, NearMissesGiveNothing) {
  for (const char* id : {"com.apple.terminal", "", "org.tab", "org.tabbyx", "com.google", "com.jetbrains"}) {
    EXPECT_FALSE(Terminal::from_bundle_id(id)) << id;
  }
}

TEST(Terminal, MembersWithoutBundleIdsKeepTheirIds) {
  EXPECT_EQ(Terminal::of(K::GnomeTerminal).internal_id(), "gnome-terminal");
  EXPECT_EQ(Terminal::of(K::XfceTerminal).internal_id(), "xfce-terminal");
  EXPECT_EQ(Terminal::of(K::Nvim).internal_id(), "nvim");
  EXPECT_EQ(Terminal::of(K::Ssh).internal_id(), "ssh");
  EXPECT_EQ(Terminal::intellij(std::nullopt).internal_id(), "intellij");
  EXPECT_EQ(Terminal::other("foot").internal_id(), "foot");
}

TEST(Shell, DisplayNames) {
  using yeb_util::shell::Shell;
  EXPECT_EQ(base::display(Shell::Bash), "bash");
  EXPECT_EQ(base::display(Shell::Zsh), "zsh");
  EXPECT_EQ(base::display(Shell::Fish), "fish");
  EXPECT_EQ(base::display(Shell::Nu), "nu");
}

}  // namespace
