#pragma once
// Removing the desktop application's own files from the user's account: its login start entries,
// the terminal and editor integrations, the data folder (sign-in kept, the anonymous id kept), the
// AppImage it runs from, and a link left by the former product. Every step is logged and the next
// one runs; nothing here fails the uninstall.

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "yeb_os_shim/context.h"

namespace yeb_install::uninstall {

inline constexpr std::string_view TARGET = "yeb_install::macos";

// The launch agents' names begin with this; the login start's entry is one.
inline constexpr std::string_view LAUNCH_AGENT_PREFIX = "com.belvane.driftquill.";
// Relative to the home folder.
inline constexpr std::string_view ITERM_SCRIPTS[] = {
    "Library/Application Support/iTerm2/Scripts/AutoLaunch/yeb-iterm-integration.py",
    ".config/iterm2/AppSupport/Scripts/AutoLaunch/yeb-iterm-integration.py",
    "Library/Application Support/iTerm2/Scripts/AutoLaunch/yeb-iterm-integration.scpt",
};
inline constexpr std::string_view EDITOR_EXTENSION_DIRS[] = {
    ".vscode/extensions", ".vscode-insiders/extensions", ".vscode-oss/extensions",
    ".cursor/extensions", ".cursor-nightly/extensions",
};
inline constexpr std::string_view EDITOR_EXTENSION_PREFIX = "withyeb.yeb-";
inline constexpr std::string_view HYPER_CONFIG = ".hyper.js";
// Removed in this order: the entry with its comma first, then a last entry without one.
inline constexpr std::string_view HYPER_PLUGIN_REMOVALS[] = {"\"yeb-hyper-integration\",",
                                                             "\"yeb-hyper-integration\""};
inline constexpr std::string_view KITTY_CONFIG = ".config/kitty/kitty.conf";
inline constexpr std::string_view KITTY_REMOVALS[] = {"watcher ${HOME}/.yeb/tools/kitty-integration.py"};
// In the data folder: kept as it is, and rewritten to hold only the anonymous id.
inline constexpr std::string_view KEPT_DATA_ENTRY = "credentials.json";
inline constexpr std::string_view STATE_ENTRY = "state.json";

// `text` with every non-overlapping occurrence of each removal taken out, left to right, one
// removal after the other; what surrounds a match stays.
std::string without(std::string text, std::span<const std::string_view> removals);

// The rewritten state file: {"anonymousId":"..."} or {"anonymousId":null}, compact.
std::string state_json(const std::optional<std::string>& anonymous_id);

// Removes each entry of `dir` whose name begins with `prefix`, unless `unless` holds for it;
// a folder goes with its contents. An unreadable folder or entry is passed over silently.
void remove_in_dir_with_prefix_unless(const std::filesystem::path& dir, std::string_view prefix,
                                      const std::function<bool(std::string_view)>& unless);

// Rewrites a configuration file without `removals`, through a temporary file beside it and a
// rename, so a crash leaves either the old file or the new one. A link is followed: the file it
// names is rewritten and the link stays. `what` names the file in the log ("Hyper", "Kitty").
void edit_config(const std::filesystem::path& file, std::span<const std::string_view> removals,
                 std::string_view what);

// The iTerm2 scripts, the editor extensions, the Hyper and Kitty configuration lines.
void uninstall_terminal_integrations(const std::optional<std::filesystem::path>& home);

// Everything of the desktop application; blocking. Only what the running program owns goes: the
// AppImage named by APPIMAGE and its start entries, never files of an installation it was not
// started from.
void uninstall_desktop(const yeb_os_shim::Context& ctx);

}  // namespace yeb_install::uninstall
