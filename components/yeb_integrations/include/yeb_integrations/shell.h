#pragma once
// The product's hooks in shells: generated scripts, the marked blocks in start-up files that source
// them, and the lists of both per shell.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "yeb_integrations/file.h"
#include "yeb_integrations/integration.h"
#include "yeb_os_shim/context.h"
#include "yeb_util/shell.h"

namespace yeb_integrations {

using yeb_util::shell::Shell;

inline constexpr std::string_view CLI_NAME = "torvo-cli";
inline constexpr std::string_view PRODUCT_NAME = "Torvo CLI";

enum class When { Pre, Post };
std::string_view when_name(When w);  // "pre", "post"

class ShellIntegration : public Integration {
 public:
  virtual std::unique_ptr<ShellIntegration> clone_box() const = 0;
  virtual std::string file_name() const = 0;
  virtual Shell get_shell() const = 0;
  virtual Path path() const = 0;
  // "zsh (/home/me/.zshrc)"
  std::string display() const;
};

// The start-up file's name without one leading ".", then ".", the position and the shell.
std::string integration_file_name(std::string_view name, When when, Shell shell);

class ShellScriptShellIntegration : public ShellIntegration {
 public:
  ShellScriptShellIntegration(Path path, When when, Shell shell)
      : path_(std::move(path)), when_(when), shell_(shell) {}

  When when() const { return when_; }
  FileIntegration get_file_integration() const;

  std::unique_ptr<ShellIntegration> clone_box() const override {
    return std::make_unique<ShellScriptShellIntegration>(*this);
  }
  std::string file_name() const override;
  Shell get_shell() const override { return shell_; }
  Path path() const override { return path_; }
  std::string describe() const override;
  Result<> install() const override { return get_file_integration().install(); }
  // Removes the script; fish's conf.d folder, and the fish folder above it, go too when that leaves
  // them empty (the install made them).
  Result<> uninstall() const override;
  Result<> is_installed() const override { return get_file_integration().is_installed(); }
  Result<> migrate() const override { return get_file_integration().install(); }

 private:
  Path path_;
  When when_;
  Shell shell_;
};

class DotfileShellIntegration : public ShellIntegration {
 public:
  DotfileShellIntegration(Shell shell, bool pre, bool post, Path dotfile_directory, std::string dotfile_name)
      : shell_(shell),
        pre_(pre),
        post_(post),
        dir_(std::move(dotfile_directory)),
        name_(std::move(dotfile_name)) {}

  std::unique_ptr<ShellIntegration> clone_box() const override {
    return std::make_unique<DotfileShellIntegration>(*this);
  }
  std::string file_name() const override { return name_; }
  Shell get_shell() const override { return shell_; }
  Path path() const override { return dir_ / name_; }
  std::string describe() const override;
  Result<> install() const override;
  Result<> uninstall() const override;
  Result<> is_installed() const override;
  Result<> migrate() const override;

  Result<ShellScriptShellIntegration> script_integration(When w) const;
  Result<std::string> source_text(When w) const;
  Result<> matches_text(std::string_view text, When w) const;
  Result<std::string> remove_from_text(std::string_view text, When w) const;
  Result<std::string> legacy_source_text_3(When w) const;
  // The pattern texts of the current block and of the former forms (six; a seventh, the bash form,
  // in files sh reads).
  Result<std::string> source_pattern(When w, bool constrain_position) const;
  Result<std::vector<std::string>> legacy_patterns(When w) const;

 private:
  Result<> install_inner() const;
  Result<> remove_blocks() const;
  Result<> remove_scripts() const;
  // Files a POSIX sh reads get lines in its syntax.
  bool read_by_sh() const;
  // A start-up file the user made read-only is left alone; says so in the log.
  bool skip_read_only(const Path& f) const;
  Shell shell_;
  bool pre_;
  bool post_;
  Path dir_;
  std::string name_;
};

// An interpreter line with its LF, and the rest.
std::pair<std::string_view, std::string_view> split_shebang(std::string_view text);

using ShellIntegrations = std::vector<std::unique_ptr<ShellIntegration>>;
Result<ShellIntegrations> get_shell_integrations(Shell shell, const yeb_os_shim::Context& ctx);
Result<std::vector<ShellScriptShellIntegration>> get_script_integrations(Shell shell);

}  // namespace yeb_integrations
