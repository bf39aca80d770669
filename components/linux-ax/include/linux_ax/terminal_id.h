#pragma once
// Which terminal an X11 application is. Linux applications carry no bundle identifier; they are
// known by their window class, their desktop-file id and their executable. identify() maps those to
// the terminal kinds the product knows and to the identifier the rest of the system keys them by:
// the terminal's bundle identifier where it has one (so Terminal::from_bundle_id answers for it
// unchanged), else its desktop-file id.

#include <optional>
#include <string>
#include <string_view>

#include "yeb_util/terminal.h"

namespace linux_ax {

struct LinuxAppIdentity {
  std::string wm_class_instance;  // first WM_CLASS string ("gnome-terminal-server")
  std::string wm_class;           // second WM_CLASS string ("Gnome-terminal")
  std::string desktop_id;         // "org.gnome.Terminal" (".desktop" suffix allowed)
  std::string process_name;       // executable name from /proc ("gnome-terminal-server")
};

struct IdentifiedApp {
  std::string app_id;  // what RunningApp::bundle_id carries
  std::optional<yeb_util::terminal::Terminal> terminal;
  bool operator==(const IdentifiedApp&) const = default;
};

// The known terminal the application is, with its identifier. For an application that is no known
// terminal the identifier is the first of desktop id, window class, instance and process name that
// is set; none when all are empty.
std::optional<IdentifiedApp> identify(const LinuxAppIdentity& app);

// The terminal an application identifier names: Terminal::from_bundle_id first, then the Linux
// names (desktop-file ids, window classes, executables) of the terminals without a bundle id.
std::optional<yeb_util::terminal::Terminal> terminal_for_app_id(std::string_view app_id);

}  // namespace linux_ax
