#pragma once
// The per-user desktop entry that starts the AppImage, its icon, the autostart link, and the
// desktop's handler of the product's links.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "yeb_integrations/integration.h"
#include "yeb_os_shim/context.h"

namespace yeb_integrations {

// A desktop-entry file as lines plus the line of each key of its main group.
class EntryContents {
 public:
  explicit EntryContents(std::string_view text);
  [[nodiscard]] static Result<EntryContents> from_path(const yeb_os_shim::Context& ctx, const Path& p);
  std::optional<std::string> get_field(const std::string& key) const;
  void set_field(const std::string& key, const std::string& value);
  // The lines joined with "\n", without a final line end.
  std::string text() const;

 private:
  std::vector<std::string> lines_;
  std::map<std::string, size_t> fields_;
  size_t main_end_;  // first line after the main group
};

// The Exec value that starts `path`: the path itself when it needs no quoting, else quoted with the
// characters the format reserves escaped.
std::string exec_value(const Path& path);

Result<Path> local_entry_path(const yeb_os_shim::Context& ctx);
Result<Path> local_icon_path(const yeb_os_shim::Context& ctx);
Result<Path> local_autostart_path(const yeb_os_shim::Context& ctx);

class DesktopEntryIntegration : public Integration {
 public:
  DesktopEntryIntegration(yeb_os_shim::Context ctx, std::optional<Path> entry_path,
                          std::optional<Path> icon_path, std::optional<Path> exec_path)
      : ctx_(std::move(ctx)),
        entry_(std::move(entry_path)),
        icon_(std::move(icon_path)),
        exec_(std::move(exec_path)) {}

  static Result<> validate_field(const EntryContents& e, const std::string& field,
                                 const std::string& expected);

  std::string describe() const override { return "desktop entry"; }
  Result<> install() const override;
  Result<> uninstall() const override;
  Result<> is_installed() const override;
  Result<> migrate() const override { return {}; }

 private:
  yeb_os_shim::Context ctx_;
  std::optional<Path> entry_, icon_, exec_;
};

class AutostartIntegration : public Integration {
 public:
  // Points at the local entry when running from an AppImage, else at the system-wide one.
  [[nodiscard]] static Result<AutostartIntegration> new_(yeb_os_shim::Context ctx);
  const Path& target() const { return target_; }

  std::string describe() const override { return "autostart"; }
  Result<> install() const override;
  Result<> uninstall() const override;
  Result<> is_installed() const override;
  Result<> migrate() const override { return {}; }

 private:
  AutostartIntegration(yeb_os_shim::Context ctx, Path target)
      : ctx_(std::move(ctx)), target_(std::move(target)) {}
  yeb_os_shim::Context ctx_;
  Path target_;
};

// The product's links (torvo-cli://dashboard/...) opened by the desktop: a hidden desktop entry that
// starts `exec_path` with the link, made the user's default handler of its scheme in mimeapps.list,
// as the XDG rules for default applications have it. A browser's link then starts the application,
// or reaches the running one through it. The entry is also D-Bus activatable: desktops that open
// links that way ask the running application over the session bus, under APPLICATION_ID, and the
// session bus's service file starts it when none runs.
inline constexpr std::string_view URL_SCHEME_TYPE = "x-scheme-handler/torvo-cli";
inline constexpr std::string_view APPLICATION_ID = "com.belvane.driftquill";
// D-Bus activation wants the entry named after the bus name.
inline constexpr std::string_view URL_HANDLER_ENTRY = "com.belvane.driftquill.desktop";
inline constexpr std::string_view BUS_SERVICE_FILE = "com.belvane.driftquill.service";
// The entry's name before it became D-Bus activatable; install and uninstall take it away, so an
// upgraded user has one handler.
inline constexpr std::string_view FORMER_URL_HANDLER_ENTRY = "torvo-cli-url-handler.desktop";

class UrlHandlerIntegration : public Integration {
 public:
  UrlHandlerIntegration(yeb_os_shim::Context ctx, Path exec_path)
      : ctx_(std::move(ctx)), exec_(std::move(exec_path)) {}

  // <data home>/applications/<URL_HANDLER_ENTRY>, <data home>/dbus-1/services/<BUS_SERVICE_FILE>
  // and <config home>/mimeapps.list, the homes being XDG_DATA_HOME and XDG_CONFIG_HOME when set to
  // an absolute path, else ~/.local/share and ~/.config.
  [[nodiscard]] static Result<Path> entry_path(const yeb_os_shim::Context& ctx);
  [[nodiscard]] static Result<Path> service_path(const yeb_os_shim::Context& ctx);
  [[nodiscard]] static Result<Path> mimeapps_path(const yeb_os_shim::Context& ctx);
  // The entry's and the service file's texts for `exec_path`.
  static std::string entry_text(const Path& exec_path);
  static std::string service_text(const Path& exec_path);

  std::string describe() const override { return "url handler"; }
  // Writes the entry and the service file when they differ and makes the entry the scheme's
  // default; other defaults stay.
  Result<> install() const override;
  // Removes both files and the default when it names this entry; another handler stays.
  Result<> uninstall() const override;
  Result<> is_installed() const override;
  Result<> migrate() const override { return {}; }

 private:
  Result<> remove_former_entry() const;
  yeb_os_shim::Context ctx_;
  Path exec_;
};

// The value of `key` in the "[Default Applications]" group of a mimeapps.list text, and the text
// with it set (appended to the group, which is added when missing) or removed.
std::optional<std::string> default_application(std::string_view mimeapps, std::string_view key);
std::string with_default_application(std::string_view mimeapps, std::string_view key,
                                     const std::optional<std::string>& value);

}  // namespace yeb_integrations
