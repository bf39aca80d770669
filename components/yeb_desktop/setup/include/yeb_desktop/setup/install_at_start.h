#pragma once
// Start-up's install group over the install module: the one-time migration of the former
// product's installation and the repair of the installation, run on the blocking pool.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "yeb_desktop/core/services.h"
#include "yeb_desktop/setup/install.h"

namespace yeb_desktop::setup {

// The state table of the settings library, as the install module reads and writes it.
class SettingsStateStore final : public yeb_desktop::setup::install::StateStore {
 public:
  base::Result<std::optional<std::string>, std::string> get_string(const std::string& key) const override;
  bool get_bool_or(const std::string& key, bool fallback) const override;
  base::Result<void, std::string> set_string(const std::string& key, const std::string& value) override;
  base::Result<void, std::string> set_bool(const std::string& key, bool value) override;
};

// Finds an executable of the running bundle by name (the platform layer knows where the bundle's
// executables are); none when it is not there.
using BundleExecutable =
    std::function<std::optional<yeb_desktop::setup::install::Path>(const std::string& name)>;

// `run_install` calls yeb_desktop::setup::install::run_install with the application's version, the
// settings' state table, the bundle's executables and, where there is one, its login start and its
// link handler.
std::shared_ptr<core::services::Install> install_at_start(BundleExecutable bundle_executable);

}  // namespace yeb_desktop::setup
