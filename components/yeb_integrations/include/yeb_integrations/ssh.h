#pragma once
// The block at the end of the SSH client configuration that includes the product's generated file.

#include "yeb_integrations/file.h"
#include "yeb_integrations/integration.h"

namespace yeb_integrations {

class SshIntegration : public Integration {
 public:
  // The configuration in the home directory's ".ssh" folder.
  [[nodiscard]] static Result<SshIntegration> new_();
  explicit SshIntegration(Path config) : config_(std::move(config)) {}

  const Path& config_path() const { return config_; }
  Result<std::string> path_text() const;
  Result<std::string> source_pattern() const;
  Result<FileIntegration> get_file_integration() const;

  std::string describe() const override { return "ssh"; }
  Result<> install() const override;
  Result<> uninstall() const override;
  Result<> is_installed() const override;
  Result<> migrate() const override { return install(); }
  // Rewrites the generated include file when it exists; the configuration is not touched.
  Result<> reinstall() const;

 private:
  Result<std::string> cleaned(const std::string& text) const;
  Path config_;
};

}  // namespace yeb_integrations
