#pragma once
// "uninstall" from the menu-bar icon: removes what the product put on the machine in a fixed order,
// tells the user what could not be removed, then ends the application.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/async/runtime.h"
#include "base/error.h"
#include "base/result.h"
#include "yeb_desktop/core/event.h"
#include "yeb_os_shim/context.h"
#include "yeb_util/shell.h"

namespace yeb_desktop::window_manager::tray {

// The removal of the product's files logs as the installer's shared module, beside the rest of the
// uninstall's lines, so that one log filter shows the whole uninstall.
inline constexpr const char* REMOVE_TARGET = "yeb_install::common";

// A step the caller must give: no default, so a services value that leaves one out does not build.
template <class F>
struct Required : std::function<F> {
  Required() = delete;
  template <class G, class = std::enable_if_t<std::is_constructible_v<std::function<F>, G>>>
  Required(G g) : std::function<F>(std::move(g)) {}  // NOLINT(google-explicit-constructor)
};

// What the sequence calls elsewhere. The five steps are required; the last three have defaults.
struct UninstallServices {
  using Outcome = base::Task<base::Result<void, base::BoxError>>;
  using Step = Required<Outcome(yeb_os_shim::Context)>;
  struct Integration {
    std::string name;
    std::function<Outcome()> uninstall;
  };
  using ShellIntegrations = Required<base::Task<base::Result<std::vector<Integration>, base::BoxError>>(
      yeb_os_shim::Context, yeb_util::shell::Shell)>;

  // Builds the SSH integration; a failure stops the sequence before anything is removed.
  Step ssh_integration;
  // Removes the SSH block; a failure is shown, and the sequence goes on.
  Step ssh_uninstall;
  // The shell's integrations, each with its removal.
  ShellIntegrations shell_integrations;
  Step input_method_uninstall;
  // The application's own files.
  Step uninstall_desktop;
  // Where the product's own executables live: only links into it are removed.
  std::function<std::filesystem::path()> installation;
  // Ends this user's other instances of this executable; the error texts of those it could not end.
  std::function<std::vector<std::string>()> end_other_instances;
  // Ends this process; the default asks the main loop to exit with status 0.
  std::function<void(core::event::EventLoopProxy&)> exit;
};

// Removes one entry of the command-line tool folder when the product put it there: a link into
// `installation`, the wrapper script the product writes under that name, or a copy of the
// installation's terminal shim. Logs each removal; the error text when removal failed.
[[nodiscard]] base::Result<void, base::BoxError> remove_product_file(
    const std::filesystem::path& bin, const std::string& name, const std::filesystem::path& installation);

// The removal steps of the sequence, without its dialog and exit: the texts of what could not be
// removed (empty when everything went). The dashboard's uninstall runs the same steps.
base::Task<std::vector<std::string>> uninstall_steps(const UninstallServices& services);

// The whole sequence; never fails, ends with `services.exit`.
base::Task<void> tray_uninstall(core::event::EventLoopProxy proxy, const UninstallServices& services);

}  // namespace yeb_desktop::window_manager::tray
