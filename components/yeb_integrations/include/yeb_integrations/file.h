/*
 * Describes one file by its path, full text and optional mode, all fixed at construction.
 * Migration is simply another install, so the step that creates the file also brings an older one
 * up to date.
 */
#pragma once
// One generated file whose whole contents the product decides.

#include <sys/types.h>

#include <optional>
#include <string>

#include "yeb_integrations/integration.h"

namespace yeb_integrations {

class FileIntegration : public Integration {
 public:
  FileIntegration(Path path, std::string contents, std::optional<mode_t> mode = std::nullopt)
      : path_(std::move(path)), contents_(std::move(contents)), mode_(mode) {}

  // The references from path() and contents() stay valid only while this object lives.
  const Path& path() const { return path_; }
  const std::string& contents() const { return contents_; }
  std::optional<mode_t> mode() const { return mode_; }

  std::string describe() const override { return "file " + path_display(path_); }
  Result<> install() const override;
  Result<> uninstall() const override;
  Result<> is_installed() const override;
  Result<> migrate() const override { return install(); }

 private:
  Path path_;
  std::string contents_;
  std::optional<mode_t> mode_;
};

}  // namespace yeb_integrations
