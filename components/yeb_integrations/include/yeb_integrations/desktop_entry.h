#pragma once
// The per-user desktop entry that starts the AppImage, its icon, and the autostart link.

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

}  // namespace yeb_integrations
