// The onboarding actions over fake integrations and system calls.

#include "yeb_desktop/handlers/onboarding.h"

#include <glib.h>
#include <gtest/gtest.h>

#include "torvo_test_harness/glib_wait.h"

namespace {

using namespace yeb_desktop;
using yeb_desktop_api::RequestResult;
using yeb_util::shell::Shell;

class FakeServices final : public handlers::onboarding::Services {
 public:
  base::Task<base::Result<std::vector<Integration>, std::string>> shell_integrations(Shell shell) override {
    calls.push_back("integrations " + std::string(yeb_util::shell::shell_name(shell)));
    if (shell == Shell::Zsh && zsh_fails) co_return base::err(std::string("cannot read .zshrc"));
    std::vector<Integration> out;
    for (const char* name : {"dotfile", "script"}) {
      const std::string full = std::string(yeb_util::shell::shell_name(shell)) + " " + name;
      const bool fails = shell == Shell::Fish && std::string(name) == "script" && fish_script_fails;
      out.push_back({full, [this, full, fails]() -> base::Task<base::Result<void, std::string>> {
                       calls.push_back("install " + full);
                       if (fails) co_return base::err(std::string("disk full"));
                       co_return base::Result<void, std::string>{};
                     }});
    }
    co_return out;
  }
  bool accessibility_trusted() override { return trusted; }
  void open_accessibility() override { calls.push_back("open accessibility"); }
  base::Task<base::Result<void, std::string>> set_state(std::string key, bool value) override {
    calls.push_back("state " + key + "=" + (value ? "true" : "false"));
    co_return base::err(std::string("read-only"));  // failures never change the answer
  }
  std::optional<std::string> home_dir() override { return home; }
  base::Result<void, std::string> open_terminal(const std::string& folder) override {
    calls.push_back("terminal " + folder);
    if (terminal_fails) return base::err(std::string("no such program"));
    return {};
  }
  base::Task<base::Result<void, std::string>> uninstall() override {
    calls.push_back("uninstall");
    if (!uninstall_error.empty()) co_return base::err(uninstall_error);
    co_return base::Result<void, std::string>{};
  }

  std::vector<std::string> calls;
  bool zsh_fails = false, fish_script_fails = false, trusted = false, terminal_fails = false;
  std::optional<std::string> home;
  std::string uninstall_error;
};

std::string text_of(const RequestResult& r) {
  if (r.is_error()) return "fails " + r.error().display();
  if (r.reply().has_error()) return "error " + r.reply().error();
  return r.reply().has_success() && r.reply().success() ? "success" : r.reply().ShortDebugString();
}

TEST(Onboarding, Actions) {
  struct Case {
    const char* name;
    int action;
    std::function<void(FakeServices&)> setup;
    std::string answer;
    std::vector<std::string> calls;
    bool quits = false;
  };
  const std::vector<std::string> all_installed = {
      "integrations bash", "install bash dotfile", "install bash script",
      "integrations zsh",  "install zsh dotfile",  "install zsh script",
      "integrations fish", "install fish dotfile", "install fish script"};
  const Case cases[] = {
      {"install everything", 0, [](FakeServices&) {}, "success", all_installed},
      {"2 is the installation script", 2, [](FakeServices&) {}, "success", all_installed},
      {"install with failures",
       0,
       [](FakeServices& s) { s.zsh_fails = s.fish_script_fails = true; },
       "error zsh: cannot read .zshrc\nfish script: disk full",
       {"integrations bash", "install bash dotfile", "install bash script", "integrations zsh",
        "integrations fish", "install fish dotfile", "install fish script"}},
      {"accessibility, not trusted", 1, [](FakeServices&) {}, "success", {"open accessibility"}},
      {"accessibility, trusted", 1, [](FakeServices& s) { s.trusted = true; }, "success", {}},
      {"shell onboarding without a home",
       3,
       [](FakeServices&) {},
       "success",
       {"state user.onboarding=false", "terminal /"}},
      {"shell onboarding fails",
       3,
       [](FakeServices& s) {
         s.home = "/home/u";
         s.terminal_fails = true;
       },
       "error Failed to open onboarding",
       {"state user.onboarding=false", "terminal /home/u"}},
      {"uninstall", 4, [](FakeServices&) {}, "success", {"uninstall"}, true},
      {"uninstall fails",
       4,
       [](FakeServices& s) { s.uninstall_error = "Failed to remove ssh"; },
       "error Failed to remove ssh",
       {"uninstall"},
       true},
      {"close prompt", 5, [](FakeServices&) {}, "error Unimplemented", {}},
      {"restart", 6, [](FakeServices&) {}, "error Unimplemented", {}},
      {"close input method prompt", 7, [](FakeServices&) {}, "error Unimplemented", {}},
      {"finish", 8, [](FakeServices&) {}, "success", {"state desktop.completedOnboarding=true"}},
      {"post login", 9, [](FakeServices&) {}, "success", {"state desktop.completedOnboarding=true"}},
  };
  auto rt = base::Runtime::build().value();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GMainContext* ctx = g_main_context_new();
    std::vector<std::string> events;
    {
      base::EventLoop<core::event::Event> loop(
          ctx, [&](core::event::Event e) { events.push_back(base::debug(e)); });
      FakeServices s;
      c.setup(s);
      auto r = base::block_on(*rt, handlers::onboarding::onboarding(c.action, loop.proxy(), s));
      EXPECT_EQ(text_of(r), c.answer);
      EXPECT_EQ(s.calls, c.calls);
      while (g_main_context_iteration(ctx, FALSE)) {
      }
    }
    g_main_context_unref(ctx);
    EXPECT_EQ(events, c.quits ? std::vector<std::string>{"ControlFlow(ExitWithCode(0))"}
                              : std::vector<std::string>{});
  }
  rt->shutdown();
}

}  // namespace
