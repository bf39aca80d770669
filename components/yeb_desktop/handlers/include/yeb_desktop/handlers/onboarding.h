#pragma once
// The onboarding pages' actions: installing the shell integrations, the accessibility prompt, the
// shell walkthrough, finishing, and the full uninstall.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/runtime.h"
#include "base/result.h"
#include "yeb_desktop/core/event.h"
#include "yeb_desktop_api/handler.h"
#include "yeb_util/shell.h"

namespace yeb_desktop::handlers::onboarding {

inline constexpr std::string_view TARGET = "yeb_desktop::request::onboarding";

// What the actions use of the integrations, the state store and the system.
class Services {
 public:
  struct Integration {
    std::string name;  // its display name
    std::function<base::Task<base::Result<void, std::string>>()> install;
  };
  virtual ~Services() = default;
  virtual base::Task<base::Result<std::vector<Integration>, std::string>> shell_integrations(
      yeb_util::shell::Shell shell) = 0;
  virtual bool accessibility_trusted() = 0;
  virtual void open_accessibility() = 0;
  virtual base::Task<base::Result<void, std::string>> set_state(std::string key, bool value) = 0;
  virtual std::optional<std::string> home_dir() = 0;
  // Starts the terminal application in `folder` without waiting for it.
  virtual base::Result<void, std::string> open_terminal(const std::string& folder) = 0;
  // The product's uninstall, with its rules (only what the product installed; only this user's
  // other instances are ended); the error text of what stopped it.
  virtual base::Task<base::Result<void, std::string>> uninstall() = 0;
};

// Installs nothing, opens nothing, uninstalls nothing; writes the state flags to the state store.
std::shared_ptr<Services> stand_in_services();

// The program that stands in for the system's "open": when this setting names one, the terminal is
// opened by running it with the system's command line ("-b", "com.apple.Terminal", the folder).
inline constexpr std::string_view OPEN_PROGRAM_SETTING = "onboarding.openProgram";
// Starts the user's terminal in `folder` without waiting for it: the setting's program, else the
// desktop's terminal (the x-terminal-emulator alternative, then $TERMINAL, then the first of the
// common terminals that is installed). The error says why none started.
base::Result<void, std::string> open_terminal(const std::string& folder);

// One action (the enumeration's number; an unknown one runs the installation script). The uninstall
// ends the main loop with status 0 once its answer is built.
base::Task<yeb_desktop_api::RequestResult> onboarding(int action, core::event::EventLoopProxy proxy,
                                                      Services& services);

}  // namespace yeb_desktop::handlers::onboarding
