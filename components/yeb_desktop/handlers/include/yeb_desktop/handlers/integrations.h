#pragma once
// The page's install, uninstall and status requests over the product's real integrations: the
// shells' start-up files, the SSH configuration, the input method, the accessibility permission,
// and on an AppImage the desktop and autostart entries.

#include <functional>
#include <memory>
#include <string>

#include "yeb_desktop_api/services.h"
#include "yeb_integrations/error.h"
#include "yeb_util/shell.h"

namespace yeb_desktop::handlers::integrations {

inline constexpr std::string_view TARGET = "yeb_desktop::request::integrations";

struct Accessibility {
  std::function<bool()> trusted = [] { return false; };
  std::function<void()> open = [] {};
};

std::shared_ptr<yeb_desktop_api::services::Integrations> product_integrations(Accessibility accessibility);

// One shell integration, as a caller that runs several in a row needs it.
struct ShellStep {
  std::string name;  // the display form: the shell, then the file's path in parentheses
  // The operation on the blocking pool.
  std::function<base::Task<yeb_integrations::Result<>>()> run;
};
enum class Operation { Install, Uninstall, IsInstalled };
// The shell's start-up file integrations, in their order, each with `op`.
yeb_integrations::Result<std::vector<ShellStep>> shell_steps(yeb_util::shell::Shell shell, Operation op);

}  // namespace yeb_desktop::handlers::integrations
