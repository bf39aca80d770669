#include "yeb_install/uninstall.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/atomic_file.h"
#include "base/debug.h"
#include "base/io_error.h"
#include "base/log.h"
#include "base/utf8.h"
#include "base/write_all.h"
#include "yeb_integrations/desktop_entry.h"
#include "yeb_settings/state.h"
#include "yeb_util/directories.h"
#include "yeb_util/launchd_plist.h"

namespace yeb_install::uninstall {

namespace {

namespace fs = std::filesystem;

std::string quoted(const fs::path& p) { return base::debug(std::string_view(p.native())); }

std::string errno_text(int code) { return base::IoError::from_errno(code).display(); }

void warn(const std::string& message) { BASE_WARN(TARGET, message); }

// Writes `text` to a new file beside `target` with its mode, then renames it over `target`.
// The stage that failed, with the error's text, or nothing.
std::optional<std::pair<const char*, std::string>> replace_contents(const fs::path& target,
                                                                    const std::string& text, mode_t mode) {
  auto fresh = base::StagedFile::create(target.parent_path(), "." + target.filename().native() + ".edit-");
  if (!fresh) return std::make_pair("create", fresh.error().display());
  auto failed = [](const base::IoError& e) { return std::make_pair("write to", e.display()); };
  if (::fchmod(fresh->fd(), mode & 07777) != 0) return failed(base::IoError::last_os_error());
  if (auto r = base::write_all(fresh->fd(), text); !r) return failed(r.error());
  if (auto r = fresh->replace(target); !r) return failed(r.error());
  return std::nullopt;
}

// The product's launch agents: their folder is where the agent's file goes on this system (the
// autostart folder on Linux); names with "daemon" in them are not the launcher's.
void remove_launch_agents() {
  auto file = yeb_util::launchd_plist::LaunchdPlist::new_("x").get_file_path();
  if (!file) return;
  remove_in_dir_with_prefix_unless(file->parent_path(), LAUNCH_AGENT_PREFIX, [](std::string_view name) {
    return name.find("daemon") != std::string_view::npos;
  });
}

void remove_desktop_entries(const yeb_os_shim::Context& ctx) {
  namespace yi = yeb_integrations;
  // The login start link goes when it points where this program puts it; a link to another
  // installation's entry is that installation's.
  if (auto autostart = yi::AutostartIntegration::new_(ctx); autostart && autostart->is_installed()) {
    if (auto r = autostart->uninstall(); !r)
      warn("Failed to remove the autostart entry: " + r.error().display());
  }
  if (auto r = yi::UrlHandlerIntegration(ctx, {}).uninstall(); !r)
    warn("Failed to remove the link handler: " + r.error().display());
  if (!ctx.env().get_os("APPIMAGE")) return;
  if (auto r = yi::DesktopEntryIntegration(ctx, std::nullopt, std::nullopt, std::nullopt).uninstall(); !r)
    warn("Failed to remove the desktop entry: " + r.error().display());
}

void empty_data_dir() {
  auto dir = yeb_util::directories::yeb_data_dir();
  if (!dir) return;
  // Read first: the state store lives in this folder.
  std::optional<std::string> anonymous_id;
  if (auto id = yeb_settings::state::get_string("anonymousId"); id && *id) anonymous_id = **id;
  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const fs::path entry = it->path();
    const std::string name = entry.filename().native();
    if (!base::utf8::is_valid(name) || name == KEPT_DATA_ENTRY) continue;
    if (name == STATE_ENTRY) {
      std::ofstream out(entry, std::ios::binary | std::ios::trunc);
      out << state_json(anonymous_id);
      out.close();
      if (!out) warn("Failed to write state.json: " + errno_text(errno ? errno : EIO));
      continue;
    }
    std::error_code type_ec;
    const fs::file_status st = it->symlink_status(type_ec);
    if (type_ec) continue;
    std::error_code rm_ec;
    if (fs::is_directory(st)) {
      fs::remove_all(entry, rm_ec);
    } else {
      fs::remove(entry, rm_ec);
    }
    if (rm_ec) warn("Failed to remove data dir: " + rm_ec.message());
  }
}

// The AppImage this process runs from is the application's only file; a build started any other
// way belongs to its package manager or its developer and stays.
void remove_appimage(const yeb_os_shim::Context& ctx) {
  const auto named = ctx.env().get_os("APPIMAGE");
  if (!named) return;
  const fs::path appimage(*named);
  std::error_code ec;
  if (!appimage.is_absolute() || !fs::is_regular_file(fs::symlink_status(appimage, ec))) return;
  if (!fs::remove(appimage, ec) && ec) warn("Failed to remove " + quoted(appimage) + ": " + ec.message());
}

void remove_former_data_link() {
  auto old = yeb_util::directories::old_yeb_data_dir();
  if (!old) return;
  std::error_code ec;
  if (!fs::exists(*old, ec) || !fs::is_symlink(fs::symlink_status(*old, ec))) return;
  if (!fs::remove(*old, ec) && ec) {
    BASE_ERROR(TARGET, "Failed to remove the old yeb data dir " + quoted(*old) + ": " + ec.message());
  }
}

}  // namespace

std::string without(std::string text, std::span<const std::string_view> removals) {
  for (std::string_view r : removals) {
    if (r.empty()) continue;
    std::string out;
    size_t from = 0;
    for (size_t at = text.find(r); at != std::string::npos; at = text.find(r, from)) {
      out.append(text, from, at - from);
      from = at + r.size();
    }
    out.append(text, from, std::string::npos);
    text = std::move(out);
  }
  return text;
}

std::string state_json(const std::optional<std::string>& anonymous_id) {
  const nlohmann::json value = anonymous_id ? nlohmann::json(*anonymous_id) : nlohmann::json(nullptr);
  return "{\"anonymousId\":" + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}";
}

void remove_in_dir_with_prefix_unless(const fs::path& dir, std::string_view prefix,
                                      const std::function<bool(std::string_view)>& unless) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const std::string name = it->path().filename().native();
    if (!base::utf8::is_valid(name) || !name.starts_with(prefix) || (unless && unless(name))) continue;
    // A file or link goes with the first, a folder with the second; neither result matters.
    std::error_code ignored;
    fs::remove(it->path(), ignored);
    fs::remove_all(it->path(), ignored);
  }
}

void edit_config(const fs::path& file, std::span<const std::string_view> removals, std::string_view what) {
  const std::string name(what);
  std::error_code ec;
  if (!fs::exists(file, ec)) return;
  // The file a link names is the one to rewrite: replacing the link would cut it from its target.
  const fs::path target = fs::canonical(file, ec);
  if (ec) {
    warn("Could not open " + name + " config: " + ec.message());
    return;
  }
  std::ifstream in(target, std::ios::binary);
  if (!in) {
    warn("Could not open " + name + " config: " + errno_text(errno ? errno : EIO));
    return;
  }
  std::string text(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) {
    warn("Could not read " + name + " config: " + errno_text(errno ? errno : EIO));
    return;
  }
  if (!base::utf8::is_valid(text)) {
    warn("Could not read " + name + " config: stream did not contain valid UTF-8");
    return;
  }
  struct stat st {};
  const mode_t mode = ::stat(target.c_str(), &st) == 0 ? st.st_mode : 0644;
  if (auto failed = replace_contents(target, without(std::move(text), removals), mode)) {
    const std::string stage = failed->first;
    warn("Could not " + stage + " " + name + " config: " + failed->second);
  }
}

void uninstall_terminal_integrations(const std::optional<fs::path>& home) {
  if (!home) return;
  for (std::string_view script : ITERM_SCRIPTS) {
    std::error_code ec;
    if (!fs::remove(*home / script, ec)) {
      if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
      warn("Could not remove iTerm integration " + std::string(script) + ": " + ec.message());
    }
  }
  for (std::string_view dir : EDITOR_EXTENSION_DIRS) {
    remove_in_dir_with_prefix_unless(*home / dir, EDITOR_EXTENSION_PREFIX, {});
  }
  edit_config(*home / HYPER_CONFIG, HYPER_PLUGIN_REMOVALS, "Hyper");
  edit_config(*home / KITTY_CONFIG, KITTY_REMOVALS, "Kitty");
}

void uninstall_desktop(const yeb_os_shim::Context& ctx) {
  std::optional<fs::path> home;
  if (auto h = yeb_util::directories::home_dir()) home = *h;
  // Login start entries stand where launch agents would; there are no user defaults to delete.
  if (!home) {
    warn("Could not find home directory");
  } else {
    remove_launch_agents();
    remove_desktop_entries(ctx);
  }
  uninstall_terminal_integrations(home);
  empty_data_dir();
  remove_appimage(ctx);
  remove_former_data_link();
}

}  // namespace yeb_install::uninstall
