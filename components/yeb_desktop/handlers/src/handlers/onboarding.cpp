#include "yeb_desktop/handlers/onboarding.h"

#include <glib.h>

#include "base/log.h"
#include "yeb_os_shim/env.h"
#include "yeb_settings/settings.h"
#include "yeb_settings/state.h"

namespace yeb_desktop::handlers::onboarding {

namespace {

using yeb_desktop_api::RequestResult;
namespace R = yeb_desktop_api::RequestResultImpl;
using yeb_util::shell::Shell;

class StandIn final : public Services {
 public:
  base::Task<base::Result<std::vector<Integration>, std::string>> shell_integrations(Shell) override {
    co_return std::vector<Integration>{};
  }
  bool accessibility_trusted() override { return false; }
  void open_accessibility() override {}
  // The job owns the key: a page request that times out ends the awaiting frame while the write
  // still runs.
  base::Task<base::Result<void, std::string>> set_state(std::string key, bool value) override {
    return base::blocking_with(
        [](const std::string& k, bool v) -> base::Result<void, std::string> {
          if (auto r = yeb_settings::state::set_value(k, v); !r) return base::err(r.error().display());
          return {};
        },
        std::move(key), value);
  }
  std::optional<std::string> home_dir() override { return std::nullopt; }
  base::Result<void, std::string> open_terminal(const std::string&) override {
    return base::err(std::string("no terminal application to open"));
  }
  base::Task<base::Result<void, std::string>> uninstall() override {
    co_return base::Result<void, std::string>{};
  }
};

base::Task<RequestResult> installation_script(Services& s) {
  std::vector<std::string> failures;
  for (Shell shell : {Shell::Bash, Shell::Zsh, Shell::Fish}) {
    auto integrations = co_await s.shell_integrations(shell);
    if (!integrations) {
      failures.push_back(std::string(yeb_util::shell::shell_name(shell)) + ": " + integrations.error());
      continue;
    }
    for (auto& i : *integrations) {
      if (auto r = co_await i.install(); !r) failures.push_back(i.name + ": " + r.error());
    }
  }
  if (failures.empty()) co_return R::success();
  std::string text;
  for (const auto& f : failures) text += (text.empty() ? "" : "\n") + f;
  co_return R::error(std::move(text));
}

// Starts `argv` (argv[0] a name found through PATH, or a path) in `folder`, not waiting for it; the
// reason when it could not start.
std::optional<std::string> spawn_detached(const std::vector<std::string>& argv, const char* folder) {
  std::vector<gchar*> args;
  for (const auto& a : argv) args.push_back(const_cast<gchar*>(a.c_str()));
  args.push_back(nullptr);
  GError* err = nullptr;
  // Without a reap flag GLib hands the child to init, so no zombie is left behind.
  if (g_spawn_async(folder, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &err))
    return std::nullopt;
  std::string why = err ? err->message : "could not start " + argv[0];
  g_clear_error(&err);
  return why;
}

// The common terminals, tried in this order after the desktop's own choice.
constexpr const char* TERMINALS[] = {"gnome-terminal", "konsole",    "xfce4-terminal",
                                     "mate-terminal",  "lxterminal", "xterm"};

}  // namespace

std::shared_ptr<Services> stand_in_services() { return std::make_shared<StandIn>(); }

base::Result<void, std::string> open_terminal(const std::string& folder) {
  if (auto program = yeb_settings::settings::get_string_opt(OPEN_PROGRAM_SETTING);
      program && !program->empty()) {
    if (auto why = spawn_detached({*program, "-b", "com.apple.Terminal", folder}, nullptr))
      return base::err(*why);
    return {};
  }
  std::vector<std::string> candidates = {"x-terminal-emulator"};
  if (auto chosen = yeb_os_shim::env::Env::real().get_os("TERMINAL"); chosen && !chosen->empty())
    candidates.push_back(*chosen);
  candidates.insert(candidates.end(), std::begin(TERMINALS), std::end(TERMINALS));
  std::string tried;
  for (const auto& terminal : candidates) {
    // The shell the terminal starts opens in its working folder.
    auto why = spawn_detached({terminal}, folder.c_str());
    if (!why) return {};
    tried += (tried.empty() ? "" : "; ") + *why;
  }
  return base::err("no terminal could be started: " + tried);
}

base::Task<RequestResult> onboarding(int action, core::event::EventLoopProxy proxy, Services& services) {
  switch (action) {
    case ::yeb::ONBOARDING_ACTION_PROMPT_FOR_ACCESSIBILITY_PERMISSION:
      if (!services.accessibility_trusted()) services.open_accessibility();
      co_return R::success();
    case ::yeb::ONBOARDING_ACTION_LAUNCH_SHELL_ONBOARDING: {
      (void)co_await services.set_state("user.onboarding", false);
      const std::string home = services.home_dir().value_or("/");
      if (auto r = services.open_terminal(home); !r) {
        BASE_ERROR(TARGET, "Failed to open onboarding", base::log::disp("err", r.error()));
        co_return R::error("Failed to open onboarding");
      }
      co_return R::success();
    }
    case ::yeb::ONBOARDING_ACTION_UNINSTALL: {
      auto r = co_await services.uninstall();
      RequestResult answer = r ? R::success() : R::error(r.error());
      (void)proxy.send_event(core::event::ControlFlow::exit(0));
      co_return answer;
    }
    case ::yeb::ONBOARDING_ACTION_CLOSE_ACCESSIBILITY_PROMPT_WINDOW:
    case ::yeb::ONBOARDING_ACTION_REQUEST_RESTART:
    case ::yeb::ONBOARDING_ACTION_CLOSE_INPUT_METHOD_PROMPT_WINDOW:
      co_return R::error("Unimplemented");
    case ::yeb::ONBOARDING_ACTION_FINISH_ONBOARDING:
    case ::yeb::ONBOARDING_ACTION_POST_LOGIN:
      (void)co_await services.set_state("desktop.completedOnboarding", true);
      co_return R::success();
    default:  // the installation script, and any number the enumeration does not have
      co_return co_await installation_script(services);
  }
}

}  // namespace yeb_desktop::handlers::onboarding
