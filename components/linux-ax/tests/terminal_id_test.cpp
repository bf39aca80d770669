#include "linux_ax/terminal_id.h"

#include <gtest/gtest.h>

namespace linux_ax {
namespace {

using yeb_util::terminal::Terminal;

struct Case {
  LinuxAppIdentity app;
  std::string app_id;
  std::string terminal_id;  // internal id; empty: no known terminal
};

TEST(IdentifyTest, MapsLinuxNamesToTerminals) {
  const Case cases[] = {
      // Linux-only terminals keep their desktop id.
      {{"gnome-terminal-server", "Gnome-terminal", "org.gnome.Terminal", "gnome-terminal-server"},
       "org.gnome.Terminal",
       "gnome-terminal"},
      {{"kgx", "Kgx", "", ""}, "org.gnome.Console", "gnome-console"},
      {{"konsole", "konsole", "org.kde.konsole.desktop", "konsole"}, "org.kde.konsole", "konsole"},
      {{"tilix", "Tilix", "com.gexperts.Tilix", "tilix"}, "com.gexperts.Tilix", "tilix"},
      {{"xfce4-terminal", "Xfce4-terminal", "", "xfce4-terminal"}, "xfce4-terminal", "xfce-terminal"},
      // A python wrapper as the executable: the window class decides.
      {{"terminator", "Terminator", "", "python3.11"}, "terminator", "terminator"},
      {{"terminology", "terminology", "", ""}, "terminology", "terminology"},
      {{"guake", "Guake", "", "python3"}, "guake", "guake"},
      // Terminals and editors with a bundle id report it, so lookups by bundle id keep working.
      {{"kitty", "kitty", "", "kitty"}, "net.kovidgoyal.kitty", "kitty"},
      {{"Alacritty", "Alacritty", "", "alacritty"}, "org.alacritty", "alacritty"},
      {{"org.wezfurlong.wezterm", "org.wezfurlong.wezterm", "", "wezterm-gui"},
       "com.github.wez.wezterm",
       "wezterm"},
      {{"code", "Code", "", "code"}, "com.microsoft.VSCode", "vscode"},
      {{"code - insiders", "Code - Insiders", "", ""}, "com.microsoft.VSCodeInsiders", "vscode-insiders"},
      {{"vscodium", "VSCodium", "", "codium"}, "com.vscodium", "vscodium"},
      {{"cursor", "Cursor", "", "cursor"}, "com.todesktop.230313mzl4w4u92", "cursor"},
      {{"ghostty", "com.mitchellh.ghostty", "com.mitchellh.ghostty", "ghostty"},
       "com.mitchellh.ghostty",
       "ghostty"},
      {{"zed", "dev.zed.Zed", "", "zed-editor"}, "dev.zed.Zed", "zed"},
      {{"jetbrains-pycharm", "jetbrains-pycharm", "", "java"}, "com.jetbrains.pycharm", "intellij-pycharm"},
      // Only the process name is known.
      {{"", "", "", "konsole"}, "org.kde.konsole", "konsole"},
      // Not a terminal: the first name that is set.
      {{"gedit", "Gedit", "org.gnome.gedit", "gedit"}, "org.gnome.gedit", ""},
      {{"xclock", "XClock", "", "xclock"}, "XClock", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.app_id);
    auto got = identify(c.app);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->app_id, c.app_id);
    if (c.terminal_id.empty()) {
      EXPECT_FALSE(got->terminal.has_value());
    } else {
      ASSERT_TRUE(got->terminal.has_value());
      EXPECT_EQ(got->terminal->internal_id(), c.terminal_id);
    }
  }
  EXPECT_FALSE(identify({}).has_value());
}

TEST(IdentifyTest, AppIdRoundTripsThroughTheLookup) {
  // Every identifier identify() hands out names the same terminal again.
  for (const char* name : {"gnome-terminal-server",
                           "kgx",
                           "konsole",
                           "tilix",
                           "xfce4-terminal",
                           "terminator",
                           "terminology",
                           "guake",
                           "kitty",
                           "alacritty",
                           "wezterm",
                           "code",
                           "codium",
                           "tabby",
                           "hyper",
                           "ghostty",
                           "rio",
                           "zed",
                           "windsurf",
                           "trae",
                           "positron",
                           "jetbrains-idea"}) {
    SCOPED_TRACE(name);
    auto got = identify({name, "", "", ""});
    ASSERT_TRUE(got && got->terminal);
    EXPECT_EQ(terminal_for_app_id(got->app_id), got->terminal);
  }
  EXPECT_EQ(terminal_for_app_id("com.apple.Terminal"), Terminal::of(Terminal::Kind::TerminalApp));
  EXPECT_EQ(terminal_for_app_id("org.gnome.Terminal.desktop"), Terminal::of(Terminal::Kind::GnomeTerminal));
  EXPECT_FALSE(terminal_for_app_id("org.gnome.gedit").has_value());
  EXPECT_FALSE(terminal_for_app_id("").has_value());
}

}  // namespace
}  // namespace linux_ax
