// The page's install, uninstall and status requests over the real integrations, in a home of the
// test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/async/runtime.h"
#include "torvo_test_harness/scoped_env.h"
#include "torvo_test_harness/temp_dir.h"
#include "yeb_desktop/handlers/integrations.h"

namespace {

namespace fs = std::filesystem;
using namespace yeb_desktop::handlers;

class PageIntegrations : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* n : {"APPIMAGE", "ZDOTDIR", "Y_ZDOTDIR", "__fish_config_dir", "XDG_CONFIG_HOME"})
      env_.unset(n);
    env_.set("HOME", home());
    fs::create_directories(home());
  }
  fs::path home() const { return dir_.path() / "home"; }

  // The reply as a line: "ok", "failed: <text>", "installed", "not installed" or "error: <text>".
  std::string ask(int component, int action, bool trusted = false) {
    auto service = integrations::product_integrations(
        {.trusted = [trusted] { return trusted; }, .open = [this] { ++opened_; }});
    ::yeb::InstallRequest r;
    r.set_component(static_cast<::yeb::InstallComponent>(component));
    r.set_action(static_cast<::yeb::InstallAction>(action));
    auto rt = base::Runtime::build().value();
    auto reply = base::block_on(*rt, service->install(std::move(r)));
    if (!reply) return "error: " + reply.error();
    if (reply->has_result()) {
      return reply->result().result() == ::yeb::Result::RESULT_OK ? "ok"
                                                                  : "failed: " + reply->result().error();
    }
    return reply->installation_status() == ::yeb::InstallResponse::INSTALLATION_STATUS_INSTALLED
               ? "installed"
               : "not installed";
  }

  torvo_test_harness::TempDir dir_;
  torvo_test_harness::ScopedEnv env_;
  int opened_ = 0;
};

enum { DOTFILES = 0, IBUS = 1, ACCESSIBILITY = 2, SSH = 4, DESKTOP_ENTRY = 5, GNOME = 7 };
enum { INSTALL = 0, UNINSTALL = 1, STATUS = 2 };

TEST_F(PageIntegrations, FixedAnswers) {
  struct Case {
    int component, action;
    std::string reply;
  };
  const Case cases[] = {
      {IBUS, STATUS, "failed: IBus install is legacy"},
      {GNOME, INSTALL, "failed: Not supported on platforms other than Linux."},
      {DESKTOP_ENTRY, UNINSTALL,
       "failed: Desktop entry installation is only supported for AppImage bundles."},
      {ACCESSIBILITY, STATUS, "not installed"},
      {ACCESSIBILITY, UNINSTALL, "ok"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ask(c.component, c.action), c.reply) << c.component << " " << c.action;
  EXPECT_EQ(opened_, 0);
  EXPECT_EQ(ask(ACCESSIBILITY, INSTALL), "ok");
  EXPECT_EQ(opened_, 1);
  EXPECT_EQ(ask(ACCESSIBILITY, INSTALL, true), "ok");
  EXPECT_EQ(opened_, 1);  // already trusted
  EXPECT_EQ(ask(ACCESSIBILITY, STATUS, true), "installed");
}

TEST_F(PageIntegrations, DotfilesInstallStatusUninstall) {
  std::ofstream(home() / ".zshrc") << "alias a=b\n";
  EXPECT_EQ(ask(DOTFILES, STATUS), "not installed");
  // Numbers outside the enumerations read as the dotfiles' install.
  EXPECT_EQ(ask(12, 7), "ok");
  EXPECT_EQ(ask(DOTFILES, STATUS), "installed");
  EXPECT_TRUE(fs::exists(home() / ".config/fish/conf.d/00_yeb_pre.fish"));
  EXPECT_EQ(ask(DOTFILES, UNINSTALL), "ok");
  EXPECT_EQ(ask(DOTFILES, STATUS), "not installed");
  EXPECT_FALSE(fs::exists(home() / ".config/fish/conf.d/00_yeb_pre.fish"));
  std::ifstream in(home() / ".zshrc");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "alias a=b\n");

  // Every failure is tried and listed, each as its verbose text without terminal codes.
  fs::remove(home() / ".bashrc");
  fs::create_directories(home() / ".bashrc");
  const std::string reply = ask(DOTFILES, INSTALL);
  EXPECT_TRUE(reply.starts_with("failed: bash (" + (home() / ".bashrc").string() + "): ")) << reply;
  EXPECT_EQ(reply.find('\x1b'), std::string::npos) << reply;
  EXPECT_TRUE(reply.ends_with("\n")) << reply;
  EXPECT_EQ(ask(SSH, STATUS), "not installed");
  EXPECT_EQ(ask(SSH, INSTALL), "ok");
  EXPECT_EQ(ask(SSH, STATUS), "installed");
  EXPECT_EQ(ask(SSH, UNINSTALL), "ok");
}

}  // namespace
