/*
 * Installs, removes or checks the system integrations a page asks about and folds the outcome into
 * one response. The install method turns the request into an operation and picks the component;
 * the integrations themselves then run on the blocking pool while the request awaits them. Status
 * questions are answered as installed or not installed, other operations as OK or an error text.
 * The only state kept between requests is the pair of accessibility callbacks.
 */
#include "yeb_desktop/handlers/integrations.h"

#include "base/log.h"
#include "yeb_integrations/desktop_entry.h"
#include "yeb_integrations/input_method.h"
#include "yeb_integrations/shell.h"
#include "yeb_integrations/ssh.h"
#include "yeb_os_shim/context.h"
#include "yeb_settings/state.h"

namespace yeb_desktop::handlers::integrations {

namespace {

namespace yi = yeb_integrations;
using yeb_util::shell::Shell;
using Response = ::yeb::InstallResponse;
using Answer = base::Result<Response, std::string>;

// The operation on the blocking pool. The job owns the integration: a page request that times out
// ends the awaiting frame while the operation still runs.
template <class I>
base::Task<yi::Result<>> on_pool(std::shared_ptr<const I> one, Operation op) {
  return base::blocking_with(
      [](const std::shared_ptr<const I>& integration, Operation what) -> yi::Result<> {
        switch (what) {
          case Operation::Install:
            return integration->install();
          case Operation::Uninstall:
            return integration->uninstall();
          case Operation::IsInstalled:
            break;
        }
        // The status case leaves the switch to arrive here, which also gives every path a return
        // value.
        return integration->is_installed();
      },
      std::move(one), op);
}

Response ok() {
  Response r;
  r.mutable_result()->set_result(::yeb::Result::RESULT_OK);
  return r;
}

Response failed(std::string text) {
  Response r;
  r.mutable_result()->set_result(::yeb::Result::RESULT_ERROR);
  r.mutable_result()->set_error(std::move(text));
  return r;
}

Response status(bool installed) {
  Response r;
  r.set_installation_status(installed ? Response::INSTALLATION_STATUS_INSTALLED
                                      : Response::INSTALLATION_STATUS_NOT_INSTALLED);
  return r;
}

Response result_of(const yi::Result<>& r) { return r ? ok() : failed(r.error().display()); }

// The verbose message without its terminal colour and style codes.
std::string verbose_text(const yi::Error& e) {
  const std::string styled = e.verbose_message().display();
  std::string out;
  for (size_t i = 0; i < styled.size(); ++i) {
    // Skips ESC, the bracket and everything up to a final byte from 0x40 to 0x7e: ESC[31m followed
    // by red and ESC[0m becomes just red. An ESC without a bracket after it is copied.
    if (styled[i] == '\x1b' && i + 1 < styled.size() && styled[i + 1] == '[') {
      size_t end = i + 2;
      while (end < styled.size() && !(styled[end] >= 0x40 && styled[end] <= 0x7e)) ++end;
      // Stops on the final byte, and the loop's own increment steps past it. A sequence cut off
      // before its final byte drops the rest of the text.
      i = end;
      continue;
    }
    out += styled[i];
  }
  return out;
}

template <class I>
base::Task<Response> run_one(std::shared_ptr<const I> one, Operation op) {
  auto task = on_pool(std::move(one), op);
  auto r = co_await std::move(task);
  // For a status question any error reads as not installed, and its text is not passed on.
  if (op == Operation::IsInstalled) co_return status(bool(r));
  co_return result_of(r);
}

// Runs the steps of the four shells one after another and collects failures instead of stopping,
// so trouble in one shell does not keep the others from being handled. A status is installed only
// when every step of every shell succeeds.
base::Task<Response> dotfiles(Operation op) {
  std::vector<std::string> failures;
  for (Shell shell : {Shell::Bash, Shell::Zsh, Shell::Fish, Shell::Nu}) {
    auto steps = shell_steps(shell, op);
    if (!steps) {
      // A shell whose steps cannot be listed counts as one failure, so it also turns a status into
      // not installed.
      failures.push_back(std::string(yeb_util::shell::shell_name(shell)) + ": " +
                         verbose_text(steps.error()));
      continue;
    }
    for (auto& step : *steps) {
      auto task = step.run();
      if (auto r = co_await std::move(task); !r)
        failures.push_back(step.name + ": " + verbose_text(r.error()));
    }
  }
  if (op == Operation::IsInstalled) co_return status(failures.empty());
  if (failures.empty()) co_return ok();
  std::string text;
  // Failures are parted by a blank line, with none before the first.
  for (const auto& f : failures) text += (text.empty() ? "" : "\n\n") + f;
  co_return failed(std::move(text));
}

void store_manage_desktop_entry(bool value) {
  // A failed write is only logged, so the operation on the desktop entry still goes ahead.
  if (auto r = yeb_settings::state::set_value("appimage.manageDesktopEntry", value); !r) {
    BASE_ERROR(TARGET, "unable to set `appimage.manageDesktopEntry`", base::log::disp("err", r.error()));
  }
}

class Product final : public yeb_desktop_api::services::Integrations {
 public:
  explicit Product(Accessibility a) : accessibility_(std::move(a)) {}

  base::Task<Answer> install(::yeb::InstallRequest request) override {
    // Numbers outside the enumerations read as their first value.
    const auto component = ::yeb::InstallComponent_IsValid(request.component())
                               ? request.component()
                               : ::yeb::INSTALL_COMPONENT_DOTFILES;
    const auto action =
        ::yeb::InstallAction_IsValid(request.action()) ? request.action() : ::yeb::INSTALL_ACTION_INSTALL;
    const Operation op = action == ::yeb::INSTALL_ACTION_UNINSTALL ? Operation::Uninstall
                         : action == ::yeb::INSTALL_ACTION_STATUS  ? Operation::IsInstalled
                                                                   : Operation::Install;
    switch (component) {
      // This component and the next are refused for every operation, a status question included.
      case ::yeb::INSTALL_COMPONENT_IBUS:
        co_return failed("IBus install is legacy");
      case ::yeb::INSTALL_COMPONENT_GNOME_EXTENSION:
        co_return failed("Not supported on platforms other than Linux.");
      case ::yeb::INSTALL_COMPONENT_ACCESSIBILITY:
        if (op == Operation::IsInstalled) co_return status(trusted());
        // Opens the accessibility prompt only when trust is lacking and a callback was given. OK
        // therefore does not mean that access was granted; a later status request tells that.
        // Uninstalling changes nothing and also answers OK.
        if (op == Operation::Install && !trusted() && accessibility_.open) accessibility_.open();
        co_return ok();
      case ::yeb::INSTALL_COMPONENT_INPUT_METHOD: {
        auto one = std::make_shared<const yi::InputMethod>(yi::InputMethod::default_());
        if (op == Operation::IsInstalled) {
          auto task = run_one(std::move(one), op);
          co_return co_await std::move(task);
        }
        // Bypasses run_one because the raw error is needed below, to add a prefix and to let one
        // uninstall error through.
        auto task = on_pool(std::move(one), op);
        auto r = co_await std::move(task);
        if (r) co_return ok();
        if (op == Operation::Uninstall) {
          // Uninstalling counts as done when the input sources could not be listed. The error is
          // recognised by its exact text, so rewording it in the library would turn this into a
          // failure.
          if (r.error().display() == "Could not list input sources") co_return ok();
          co_return failed("Could not uninstall input method: " + r.error().display());
        }
        co_return failed("Could not install input method: " + r.error().display());
      }
      case ::yeb::INSTALL_COMPONENT_SSH: {
        auto ssh = yi::SshIntegration::new_();
        if (!ssh) co_return failed(ssh.error().display());
        auto one = std::make_shared<const yi::SshIntegration>(std::move(ssh).value());
        auto task = run_one(std::move(one), op);
        co_return co_await std::move(task);
      }
      case ::yeb::INSTALL_COMPONENT_DESKTOP_ENTRY: {
        auto ctx = yeb_os_shim::Context::new_();
        if (!ctx.env().in_appimage())
          co_return failed("Desktop entry installation is only supported for AppImage bundles.");
        auto appimage = ctx.env().get("APPIMAGE");
        // Failing to read the environment ends in an error result, whereas the refusal above is an
        // ordinary response that carries an error text.
        if (!appimage) co_return base::err(appimage.error().display());
        auto cwd = ctx.env().current_dir();
        if (!cwd) co_return base::err(cwd.error().display());
        // The sources are found relative to the current directory: in /tmp/app the entry is read
        // from /tmp/app/share/applications.
        auto one = std::make_shared<const yi::DesktopEntryIntegration>(
            ctx, *cwd / "share/applications/torvo-cli-desktop.desktop",
            *cwd / "share/icons/hicolor/128x128/apps/torvo-cli-desktop.png",
            std::filesystem::path(*appimage));
        // The choice is stored before the operation runs and stays even if that fails: true for
        // install, false for uninstall. A status question leaves it untouched. The write goes to
        // the blocking pool too.
        if (op != Operation::IsInstalled) {
          const bool manage = op == Operation::Install;
          co_await base::blocking([manage] { store_manage_desktop_entry(manage); });
        }
        auto task = run_one(std::move(one), op);
        co_return co_await std::move(task);
      }
      case ::yeb::INSTALL_COMPONENT_AUTOSTART_ENTRY: {
        auto autostart = yi::AutostartIntegration::new_(yeb_os_shim::Context::new_());
        if (!autostart) co_return base::err(autostart.error().display());
        auto one = std::make_shared<const yi::AutostartIntegration>(std::move(autostart).value());
        auto task = run_one(std::move(one), op);
        co_return co_await std::move(task);
      }
      // Takes the dotfiles component along with every valid number that has no case above.
      default: {
        auto task = dotfiles(op);
        co_return co_await std::move(task);
      }
    }
  }

 private:
  // Without a callback to ask, access counts as not granted.
  bool trusted() const { return accessibility_.trusted && accessibility_.trusted(); }
  Accessibility accessibility_;
};

}  // namespace

// Lists one step for each integration of the shell, in the library's order, without running
// anything. If the list cannot be made, its error goes back to the caller.
yi::Result<std::vector<ShellStep>> shell_steps(Shell shell, Operation op) {
  auto list = BASE_TRY(yi::get_shell_integrations(shell, yeb_os_shim::Context::new_()));
  std::vector<ShellStep> steps;
  for (auto& i : list) {
    // Shared, so each step may run later on the blocking pool.
    std::shared_ptr<const yi::ShellIntegration> one = std::move(i);
    // The step keeps its own reference to the integration and starts a new task on each call, so
    // it does not depend on the list it came from.
    steps.push_back({one->display(), [one, op] { return on_pool(one, op); }});
  }
  return steps;
}

std::shared_ptr<yeb_desktop_api::services::Integrations> product_integrations(Accessibility accessibility) {
  return std::make_shared<Product>(std::move(accessibility));
}

}  // namespace yeb_desktop::handlers::integrations
