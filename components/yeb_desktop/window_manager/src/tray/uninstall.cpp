/*
 * Removes the product from the user's account and then ends the application. tray_uninstall runs
 * uninstall_steps, shows the collected failures in one dialog, and exits whether or not there were
 * any. The steps run in a fixed order, from SSH and shell integrations through the files in
 * ~/.local/bin to the input method, the desktop part and other running instances; some failures
 * are only noted, others end the sequence. A file in the bin folder is deleted only when its link
 * target or its contents tie it to the product.
 */
#include "yeb_desktop/window_manager/tray/uninstall.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/debug.h"
#include "base/log.h"
#include "yeb_desktop/core/services.h"
#include "yeb_desktop/window_manager/tray.h"
#include "yeb_util/directories.h"
#include "yeb_util/location.h"
#include "yeb_util/wrapper.h"

namespace yeb_desktop::window_manager::tray {
namespace {
namespace fs = std::filesystem;
using yeb_util::shell::Shell;

constexpr std::string_view TARGET = "yeb_desktop::tray";
constexpr const char* TOOL_NAMES[] = {"torvo-cli", "torvo-cli-chat", "torvo-cli-term", "y", "ychat",
                                      "dq",        "dqpty"};
constexpr const char* SHIM_NAMES[] = {"torvo-cli-term", "dqpty"};
// Nu has terminal shims to delete but takes no part in the integration pass, hence two lists.
constexpr Shell LINK_SHELLS[] = {Shell::Bash, Shell::Zsh, Shell::Fish, Shell::Nu};
constexpr Shell INTEGRATION_SHELLS[] = {Shell::Bash, Shell::Zsh, Shell::Fish};

// Resolves symlinks and then compares whole path components, so /opt/app2 is not under /opt/app. A
// path counts as under itself.
bool is_under(const fs::path& p, const fs::path& root) {
  std::error_code ec;
  const fs::path a = fs::weakly_canonical(p, ec).lexically_normal();
  const fs::path b = fs::weakly_canonical(root, ec).lexically_normal();
  auto [rit, pit] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
  // A root written with a trailing slash ends in an empty component, which the path need not
  // match.
  return rit == b.end() || (std::next(rit) == b.end() && rit->empty());
}

// Binary mode keeps the bytes as they are, since the callers compare contents exactly. A file that
// cannot be opened gives nullopt, which differs from an empty file.
std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether the product put `entry` there, so that it may go.
bool written_by_product(const fs::path& bin, const std::string& name, const fs::path& installation) {
  const fs::path entry = bin / name;
  std::error_code ec;
  // Links are tested first because is_regular_file follows them. Only the target's location
  // counts, so a link whose target no longer exists can still be recognised.
  if (fs::is_symlink(entry, ec)) {
    fs::path target = fs::read_symlink(entry, ec);
    if (ec) return false;
    // A relative target is meant from the link's own folder: "../share/x" in ~/.local/bin is
    // ~/.local/share/x.
    if (target.is_relative()) target = bin / target;
    return is_under(target, installation);
  }
  if (!fs::is_regular_file(entry, ec)) return false;
  // A regular file must match byte for byte, so one the user has edited is kept.
  auto contents = read_file(entry);
  if (!contents) return false;
  if (name == "y" || name == "ychat")
    return *contents == yeb_util::wrapper::detail::script_text(bin, name == "ychat");
  // The per-shell terminal shims are plain copies of the installation's shim.
  for (const char* shim : SHIM_NAMES) {
    // Matches names such as "<shell> (dqpty)" and looks for the plain "dqpty" anywhere below the
    // installation.
    if (name.ends_with(std::string(" (") + shim + ")")) {
      for (const auto& dir : fs::recursive_directory_iterator(installation, ec)) {
        // The contents are known to be present here, so a candidate that cannot be read never
        // compares equal.
        if (dir.path().filename() == shim && read_file(dir.path()) == contents) return true;
      }
    }
  }
  // Regular files under the remaining names, such as "torvo-cli", end here and are kept; for those
  // names only links are recognised.
  return false;
}

// The path in quotes, with escapes, as the log shows paths.
std::string message(std::string_view prefix, const fs::path& p) {
  return std::string(prefix) + base::debug(std::string_view(p.native()));
}

// Uninstalling an input method that is not there, or that this desktop cannot list, is no failure.
bool input_method_absent(const std::string& text) {
  // Works on the error's wording, so these texts must change together with the ones the input
  // method code reports.
  return text == "Could not list input sources" || text.starts_with("Integration not installed: ");
}

void default_exit(core::event::EventLoopProxy& proxy) {
  // When the loop does not accept the event, the process ends at once, without running destructors
  // or exit handlers.
  if (!proxy.send_event(core::event::ControlFlow::exit(0))) ::_exit(0);
}

std::filesystem::path default_installation() {
  auto exe = yeb_util::current_exe_origin();
  if (!exe) return {};
  const fs::path bundle = yeb_util::app_bundle_path();
  // An executable outside the bundle path makes its own folder the installation.
  return is_under(*exe, bundle) ? bundle : exe->parent_path();
}

std::vector<std::string> default_end_other_instances() {
  std::vector<std::string> failures;
  auto exe = yeb_util::current_exe_origin();
  if (!exe) return {exe.error().display()};
  for (const auto& p :
       core::services::other_instances(core::services::list_processes(), ::getpid(), *exe, ::getuid())) {
    // ESRCH means the process ended after it was listed, which is the wanted result. SIGTERM only
    // asks; nothing here waits for the process to go.
    if (::kill(p.pid, SIGTERM) != 0 && errno != ESRCH) {
      failures.push_back("Failed to quit running Yeb app: " + std::string(std::strerror(errno)));
      BASE_WARN(REMOVE_TARGET, failures.back());
    }
  }
  return failures;
}

}  // namespace

// A step that stops the sequence returns at once.
base::Task<std::vector<std::string>> uninstall_steps(const UninstallServices& s) {
  std::vector<std::string> failures;
  auto ctx = yeb_os_shim::Context::new_();
  auto home = yeb_util::directories::home_dir_ctx(ctx);
  if (!home) co_return std::vector<std::string>{home.error().display()};
  // A failure here ends the run before any later step, while one in the following call is noted
  // and the sequence goes on.
  if (auto r = co_await s.ssh_integration(ctx); !r) co_return std::vector<std::string>{r.error().display()};
  if (auto r = co_await s.ssh_uninstall(ctx); !r) failures.push_back(r.error().display());
  for (Shell shell : INTEGRATION_SHELLS) {
    auto list = co_await s.shell_integrations(ctx, shell);
    if (!list) {
      failures.push_back(list.error().display());
      co_return failures;
    }
    for (const auto& integration : *list) {
      if (auto r = co_await integration.uninstall(); !r) {
        failures.push_back(integration.name + ": " + r.error().display());
        // The first integration that fails stops everything after it: the remaining shells are not
        // handled and the files in the bin folder stay.
        co_return failures;
      }
    }
  }
  const fs::path bin = *home / ".local" / "bin";
  const fs::path installation = s.installation ? s.installation() : default_installation();
  std::vector<std::string> names(std::begin(TOOL_NAMES), std::end(TOOL_NAMES));
  // Adds 4 shells × 2 shims = 8 names to the 7 tools, so 15 entries are looked at.
  for (Shell shell : LINK_SHELLS) {
    for (const char* shim : SHIM_NAMES) {
      names.push_back(std::string(yeb_util::shell::shell_name(shell)) + " (" + shim + ")");
    }
  }
  // Each file stands alone: a failure is noted and the next name is tried. Copied shims are
  // compared with the installation's files, so that folder must still be there at this point.
  for (const auto& name : names) {
    if (auto r = remove_product_file(bin, name, installation); !r) failures.push_back(r.error().display());
  }
  if (auto r = co_await s.input_method_uninstall(ctx); !r && !input_method_absent(r.error().display())) {
    failures.push_back(r.error().display());
    co_return failures;
  }
  if (auto r = co_await s.uninstall_desktop(ctx); !r) {
    failures.push_back(r.error().display());
    co_return failures;
  }
  // Reached only when no earlier step ended the sequence; after an early stop the other instances
  // are not signalled.
  for (auto& f : s.end_other_instances ? s.end_other_instances() : default_end_other_instances()) {
    failures.push_back(std::move(f));
  }
  co_return failures;
}

// Succeeds when the entry is absent, removed or not the product's; only a removal that fails is an
// error.
base::Result<void, base::BoxError> remove_product_file(const fs::path& bin, const std::string& name,
                                                       const fs::path& installation) {
  const fs::path entry = bin / name;
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link still counts as present and gets
  // removed.
  if (!fs::exists(fs::symlink_status(entry, ec))) return {};
  if (!written_by_product(bin, name, installation)) {
    BASE_INFO(REMOVE_TARGET, message("Kept file the product did not install: ", entry));
    return {};
  }
  // Deletes a link and not its target.
  if (fs::remove(entry, ec)) {
    BASE_INFO(REMOVE_TARGET, message("Removed binary: ", entry));
    return {};
  }
  if (!ec) return {};  // gone meanwhile
  const std::string text = message("Failed to remove binary: ", entry);
  BASE_WARN(REMOVE_TARGET, text, base::log::f("err", ec.message()));
  return base::err(base::StringError(text + ": " + ec.message()));
}

// `services` is held by reference across the waits, so it must live until the task has finished.
base::Task<void> tray_uninstall(core::event::EventLoopProxy proxy, const UninstallServices& services) {
  auto failures = co_await uninstall_steps(services);
  if (!failures.empty()) {
    std::string body;
    for (const auto& f : failures) body += (body.empty() ? "" : "\n") + f;
    BASE_ERROR(TARGET, "Uninstall incomplete", base::log::f("err", body));
    // The dialog's answer comes back through this channel. It is awaited only if the event was
    // sent, since otherwise no dialog would answer.
    auto [tx, rx] = base::mpsc::channel<core::event::DialogResult>(1);
    // Wait until the user has read it: the exit would take the dialog away.
    if (proxy.send_event(core::event::ShowMessageNotification{
            std::string(PRODUCT_NAME) + " could not be uninstalled completely",
            body,
            {},
            core::event::DialogButtons{core::event::DialogButtons::Kind::Ok, {}},
            std::move(tx)})) {
      (void)co_await rx.recv();
    }
  }
  if (services.exit) {
    services.exit(proxy);
  } else {
    default_exit(proxy);
  }
}

}  // namespace yeb_desktop::window_manager::tray
