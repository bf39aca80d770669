// The menu-bar icon's uninstall over the product's real integrations, in a home of its own: what
// the repair and the integration installs put there comes out again, the user's own lines stay, and
// a second uninstall of a clean home succeeds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/async/runtime.h"
#include "torvo_test_harness/sandbox.h"
#include "yeb_desktop/setup/install.h"
#include "yeb_desktop/startup/app.h"
#include "yeb_integrations/desktop_entry.h"
#include "yeb_integrations/input_method.h"
#include "yeb_integrations/shell.h"
#include "yeb_integrations/ssh.h"

namespace {

namespace stdfs = std::filesystem;
namespace yi = yeb_integrations;
using yi::Shell;

std::string read_file(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
void write_file(const stdfs::path& p, const std::string& s) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

constexpr Shell SHELLS[] = {Shell::Bash, Shell::Zsh, Shell::Fish, Shell::Nu};

class ProductUninstall : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* n : {"HOME", "TMPDIR", "XDG_RUNTIME_DIR", "ZDOTDIR", "Y_ZDOTDIR", "__fish_config_dir",
                          "APPIMAGE", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
      const char* v = std::getenv(n);
      saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(n);
    }
    ::setenv("HOME", box_.home().c_str(), 1);
    ::setenv("TMPDIR", box_.tmp().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", box_.runtime_dir().c_str(), 1);
    runtime_ = base::Runtime::build().value();
  }
  void TearDown() override {
    runtime_->shutdown();
    for (auto& [n, v] : saved_) {
      if (v) {
        ::setenv(n.c_str(), v->c_str(), 1);
      } else {
        ::unsetenv(n.c_str());
      }
    }
  }
  stdfs::path home() const { return box_.home(); }

  // Every step of the product's uninstall, in the order the menu runs them; the failures' texts.
  std::vector<std::string> uninstall() {
    auto s = yeb_desktop::startup::product_uninstall_services();
    auto ctx = yeb_os_shim::Context::new_();
    std::vector<std::string> failures;
    auto note = [&](const std::string& what, const base::Result<void, base::BoxError>& r) {
      if (!r) failures.push_back(what + ": " + r.error().display());
    };
    note("ssh new", base::block_on(*runtime_, s.ssh_integration(ctx)));
    note("ssh", base::block_on(*runtime_, s.ssh_uninstall(ctx)));
    for (Shell shell : SHELLS) {
      auto list = base::block_on(*runtime_, s.shell_integrations(ctx, shell));
      if (!list) {
        failures.push_back("list: " + list.error().display());
        continue;
      }
      for (auto& i : *list) note(i.name, base::block_on(*runtime_, i.uninstall()));
    }
    // This desktop has no input method registry: the input method is never there.
    auto im = base::block_on(*runtime_, s.input_method_uninstall(ctx));
    if (!im && !im.error().display().starts_with("Integration not installed: ") &&
        im.error().display() != "Could not list input sources")
      note("input method", im);
    note("desktop", base::block_on(*runtime_, s.uninstall_desktop(ctx)));
    return failures;
  }

  torvo_test_harness::Sandbox box_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::shared_ptr<base::Runtime> runtime_;
};

TEST_F(ProductUninstall, TakesOutWhatWasInstalledAndKeepsTheUsersLines) {
  const std::string bashrc = "alias ll='ls -l'\n";
  const std::string ssh_config = "Host work\n  User me\n";
  write_file(home() / ".bashrc", bashrc);
  write_file(home() / ".ssh/config", ssh_config);
  auto ctx = yeb_os_shim::Context::new_();
  for (Shell shell : SHELLS) {
    auto scripts_of = yi::get_script_integrations(shell);
    ASSERT_TRUE(scripts_of);
    for (const auto& i : *scripts_of) ASSERT_TRUE(i.install()) << i.describe();
    auto dotfiles = yi::get_shell_integrations(shell, ctx);
    ASSERT_TRUE(dotfiles);
    for (const auto& i : *dotfiles) ASSERT_TRUE(i->install()) << i->describe();
  }
  auto ssh = yi::SshIntegration::new_().value();
  ASSERT_TRUE(ssh.install());
  ASSERT_TRUE(ssh.is_installed());
  // What every start puts there: the login start and the handler of the product's links, beside a
  // default application and a login start of the user's own.
  const stdfs::path exe = box_.root() / "app/torvo_cli_desktop";
  write_file(home() / ".config/mimeapps.list", "[Default Applications]\ntext/plain=mine.desktop;\n");
  write_file(home() / ".config/autostart/mine.desktop",
             "[Desktop Entry]\nType=Application\nName=M\nExec=m\n");
  ASSERT_TRUE(
      yeb_desktop::setup::install::write_and_load_launch_agent(exe, std::nullopt, std::chrono::seconds(1)));
  ASSERT_TRUE(yi::UrlHandlerIntegration(ctx, exe).install());
  ASSERT_TRUE(stdfs::exists(home() / ".config/autostart/com.belvane.driftquill.launcher.desktop"));
  const stdfs::path scripts = home() / "Library/Application Support/torvo-cli/shell";
  ASSERT_FALSE(stdfs::is_empty(scripts));
  ASSERT_NE(read_file(home() / ".bashrc"), bashrc);
  ASSERT_TRUE(stdfs::exists(home() / ".config/fish/conf.d/00_yeb_pre.fish"));

  EXPECT_EQ(uninstall(), std::vector<std::string>{});

  EXPECT_EQ(read_file(home() / ".bashrc"), bashrc);
  EXPECT_EQ(read_file(home() / ".ssh/config"), ssh_config);
  EXPECT_FALSE(ssh.is_installed());
  EXPECT_FALSE(stdfs::exists(home() / ".config/autostart/com.belvane.driftquill.launcher.desktop"));
  EXPECT_TRUE(stdfs::exists(home() / ".config/autostart/mine.desktop"));
  EXPECT_FALSE(stdfs::exists(home() / ".local/share/applications/com.belvane.driftquill.desktop"));
  EXPECT_FALSE(stdfs::exists(home() / ".local/share/dbus-1/services/com.belvane.driftquill.service"));
  EXPECT_EQ(read_file(home() / ".config/mimeapps.list"),
            "[Default Applications]\ntext/plain=mine.desktop;\n");
  for (Shell shell : SHELLS) {
    auto scripts_of = yi::get_script_integrations(shell);
    ASSERT_TRUE(scripts_of);
    for (const auto& i : *scripts_of) EXPECT_FALSE(i.is_installed()) << i.describe();
    auto dotfiles = yi::get_shell_integrations(shell, ctx);
    ASSERT_TRUE(dotfiles);
    for (const auto& i : *dotfiles) EXPECT_FALSE(i->is_installed()) << i->describe();
  }
  // The data folder is emptied with them.
  EXPECT_FALSE(stdfs::exists(scripts));
  EXPECT_FALSE(stdfs::exists(home() / ".config/fish/conf.d/00_yeb_pre.fish"));
  // The edited files were backed up before they were changed.
  EXPECT_TRUE(stdfs::exists(home() / ".belvane-y.dotfiles.bak"));

  // Nothing left to take out: every step still succeeds.
  EXPECT_EQ(uninstall(), std::vector<std::string>{});
}

// An input method install on this desktop leaves only its link (there is no input-source registry
// to take the helper): the uninstall takes that link away and goes on.
TEST_F(ProductUninstall, TheInputMethodsLinkGoesWhereItsHelperNeverCame) {
  const auto link = yi::InputMethod::default_().target_bundle_path();
  ASSERT_TRUE(link);
  stdfs::create_directories(link->parent_path());
  stdfs::create_symlink(box_.root() / "gone/DriftquillInputMethod.app", *link);
  EXPECT_EQ(uninstall(), std::vector<std::string>{});
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(*link)));
}

TEST_F(ProductUninstall, OnAnAppImageTheLoginStartAndTheEntryGoToo) {
  const stdfs::path appimage = box_.root() / "apps/Torvo CLI.AppImage";
  write_file(appimage, "elf");
  write_file(box_.root() / "ship/entry.desktop",
             "[Desktop Entry]\nType=Application\nName=T\nExec=old\nIcon=old\n");
  write_file(box_.root() / "ship/icon.png", "png");
  auto ctx = yeb_os_shim::Context::new_();
  ::setenv("APPIMAGE", appimage.c_str(), 1);
  ASSERT_TRUE(yi::DesktopEntryIntegration(ctx, box_.root() / "ship/entry.desktop",
                                          box_.root() / "ship/icon.png", appimage)
                  .install());
  ASSERT_TRUE(yi::AutostartIntegration::new_(ctx).value().install());
  const stdfs::path link = home() / ".config/autostart/torvo-cli.desktop";
  const stdfs::path entry = home() / ".local/share/applications/torvo-cli.desktop";
  ASSERT_TRUE(stdfs::is_symlink(link));
  ASSERT_TRUE(stdfs::exists(entry));

  EXPECT_EQ(uninstall(), std::vector<std::string>{});
  EXPECT_FALSE(stdfs::is_symlink(stdfs::symlink_status(link)));
  EXPECT_FALSE(stdfs::exists(entry));

  // Not an AppImage: a login start of the user's own making stays.
  ::unsetenv("APPIMAGE");
  write_file(link, "[Desktop Entry]\nName=mine\n");
  EXPECT_EQ(uninstall(), std::vector<std::string>{});
  EXPECT_EQ(read_file(link), "[Desktop Entry]\nName=mine\n");
}

}  // namespace
