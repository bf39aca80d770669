/*
 * Assembles the desktop application and runs it. The constructor creates the event queue and the
 * shared state, fills each hook and service the caller left empty, and builds the window manager
 * last, from the finished options. Starting then launches the socket servers, the page-request
 * router and the watchers, which send events through proxies of the queue to the manager. The
 * terminal-shim state and the notification subscriptions are single objects that these parts
 * share. The classes and functions before the application object adapt the real integrations to
 * the interfaces of the desktop socket, the onboarding pages and the uninstall.
 */
#include "yeb_desktop/startup/app.h"

#include <filesystem>

#include "base/fatal.h"
#include "base/io_error.h"
#include "base/log.h"
#include "base/utf8.h"
#include "desktop_observer/system.h"
#include "yeb_desktop/core/auth_watcher.h"
#include "yeb_desktop/core/file_watcher.h"
#include "yeb_desktop/core/notification_bus.h"
#include "yeb_desktop/handlers/driftquill.h"
#include "yeb_desktop/handlers/handler.h"
#include "yeb_desktop/handlers/integrations.h"
#include "yeb_desktop/handlers/local_ipc.h"
#include "yeb_desktop/handlers/page_sign_in.h"
#include "yeb_desktop/handlers/remote_ipc.h"
#include "yeb_desktop/setup/update_check.h"
#include "yeb_desktop/startup/page_interface.h"
#include "yeb_desktop/startup/telemetry_at_start.h"
#include "yeb_desktop/window_manager/tray/uninstall.h"
#include "yeb_desktop/window_manager/tray_update.h"
#include "yeb_desktop/window_manager/webview/listeners.h"
#include "yeb_desktop_api/init_script.h"
#include "yeb_install/uninstall.h"
#include "yeb_integrations/input_method.h"
#include "yeb_integrations/shell.h"
#include "yeb_integrations/ssh.h"
#include "yeb_remote_ipc/remote.h"
#include "yeb_util/directories.h"

namespace yeb_desktop::startup {

namespace {

constexpr std::string_view TARGET = "yeb_desktop";
using Outcome = base::Result<void, base::BoxError>;
namespace yi = yeb_integrations;

// Uninstalling what is not there is no failure.
Outcome uninstalled(yi::Result<> r) {
  // The absent case is recognised by the start of the error's display text, so this literal has to
  // stay the same as the wording yeb_integrations uses. If they drift apart, removing something
  // that was never installed turns into a reported failure.
  if (r || r.error().display().starts_with("Integration not installed: ")) return {};
  return base::err(base::BoxError(std::move(r).error()));
}

// One integration's uninstall on the blocking pool. The job owns the integration: the onboarding
// page's uninstall runs under the request's time-out, which may end the awaiting frame first.
template <class I>
base::Task<Outcome> uninstall_on_pool(std::shared_ptr<const I> one) {
  return base::blocking_with(
      [](const std::shared_ptr<const I>& integration) { return uninstalled(integration->uninstall()); },
      std::move(one));
}

// Each of a shell's integrations as an uninstall step.
base::Result<std::vector<window_manager::tray::UninstallServices::Integration>, base::BoxError>
shell_uninstall_steps(const yeb_os_shim::Context& ctx, yeb_util::shell::Shell shell) {
  // Start-up file integrations come first in the list, scripts second. If either lookup fails the
  // whole call fails, and no partial list is returned.
  auto dotfiles = yi::get_shell_integrations(shell, ctx);
  if (!dotfiles) return base::err(base::BoxError(std::move(dotfiles).error()));
  auto scripts = yi::get_script_integrations(shell);
  if (!scripts) return base::err(base::BoxError(std::move(scripts).error()));
  std::vector<window_manager::tray::UninstallServices::Integration> list;
  // Shared, so each step may run later on the blocking pool.
  for (auto& d : *dotfiles) {
    // The closure holds its own reference, so the integration lives as long as the step does, even
    // after this function and its lists are gone. The description is read now, the uninstall
    // happens when the step is called.
    std::shared_ptr<const yi::ShellIntegration> one = std::move(d);
    list.push_back({one->describe(), [one] { return uninstall_on_pool(one); }});
  }
  for (auto& sc : *scripts) {
    auto one = std::make_shared<const yi::ShellScriptShellIntegration>(std::move(sc));
    list.push_back({one->describe(), [one] { return uninstall_on_pool(one); }});
  }
  return list;
}

// The input method's uninstall. Where its helper never came (no link, or a link to a helper that is
// not there, as a failed install on a desktop without an input-source registry leaves it), nothing
// is registered or running: only that link goes.
Outcome uninstall_input_method() {
  auto ime = yi::InputMethod::default_();
  if (auto link = ime.target_bundle_path()) {
    std::error_code ec;
    // symlink_status looks at the link itself, while exists on the path follows it. A link whose
    // helper is missing is therefore a symlink here and absent in the test below, which is how the
    // leftover of a failed install is told from a working one.
    const auto st = std::filesystem::symlink_status(*link, ec);
    if (!std::filesystem::exists(st)) return {};
    if (std::filesystem::is_symlink(st) && !std::filesystem::exists(*link, ec)) {
      // remove returns false with no error when the link has meanwhile gone, and that counts as
      // success; only a set error code is a failure.
      if (!std::filesystem::remove(*link, ec) && ec)
        return base::err(base::BoxError(base::IoError::from_errno(ec.value())));
      return {};
    }
  }
  // Reached when there is no target path to examine, or when something other than a dangling link
  // is there.
  if (auto r = ime.uninstall(); !r) return base::err(base::BoxError(std::move(r).error()));
  return {};
}

// The parameters are taken by value so that the coroutine's frame owns them while the server runs.
// A failed start is logged and goes no further: the rest of the application carries on without the
// terminal-shim server.
base::Task<void> serve_remote(std::filesystem::path path, std::shared_ptr<yeb_remote_ipc::YebtermState> state,
                              std::shared_ptr<yeb_remote_ipc::RemoteHookHandler> hook) {
  auto r =
      co_await yeb_remote_ipc::remote::start_remote_ipc(std::move(path), std::move(state), std::move(hook));
  if (!r) BASE_ERROR("yeb_desktop::remote_ipc", "Unable to start remote ipc: " + base::debug(r.error()));
}

// The desktop socket's commands over the application's services.
class LocalServices final : public handlers::local_ipc::Services {
 public:
  explicit LocalServices(core::services::Services services) : services_(std::move(services)) {}
  base::Task<base::Result<void, base::BoxError>> update() override {
    // Progress is not passed on to the socket's client: the callback logs one line and lets go of
    // the receiver when it ends.
    setup::update::ProgressCallback on_progress =
        [](base::mpsc::Receiver<setup::update::UpdateStatus>) -> base::Task<void> {
      BASE_DEBUG("yeb_desktop::local_ipc::commands", "Updating from proto");
      co_return;
    };
    setup::update::UpdateOptions options;
    options.ignore_rollout = false;
    options.interactive = false;
    options.relaunch_dashboard = false;
    // Asked for by the user's tool: a release's automatic-update conditions do not hold it back.
    options.apply_update_conditions = false;
    auto r = co_await setup::update::service()->update(yeb_os_shim::Context::new_(), on_progress, options);
    if (!r) co_return base::err(base::BoxError(std::move(r).error()));
    co_return base::Result<void, base::BoxError>{};
  }
  bool accessibility_trusted() override { return services_.accessibility_trusted(); }
  std::string bundle_path() override {
    // No bundle path and a path that is not valid UTF-8 both give an empty string, so a caller
    // cannot tell the two apart.
    auto p = desktop_observer::bundle::get_bundle_path();
    return p && base::utf8::is_valid(*p) ? *p : std::string();
  }
  void open_accessibility() override { services_.open_accessibility(); }
  base::Task<std::vector<handlers::user::SignOutFailure>> sign_out() override {
    // Kept as a local so that it stays in this coroutine's frame until the sign-out has finished.
    auto deps = handlers::user::SignOutDeps::process_defaults();
    co_return co_await handlers::user::sign_out(deps);
  }

 private:
  core::services::Services services_;
};

// An integration step with its error as the text the onboarding answers with.
base::Task<base::Result<void, std::string>> displayed(std::function<base::Task<yi::Result<>>()> run) {
  auto task = run();
  auto r = co_await std::move(task);
  if (!r) co_return base::err(r.error().display());
  co_return base::Result<void, std::string>{};
}

// The onboarding pages' actions over the real integrations, the desktop's accessibility prompt, the
// user's terminal and the product's uninstall; the state flags as the stand-in writes them.
class ProductOnboarding final : public handlers::onboarding::Services {
 public:
  ProductOnboarding(std::function<bool()> trusted, std::function<void()> open,
                    window_manager::tray::UninstallServices uninstall)
      : trusted_(std::move(trusted)), open_(std::move(open)), uninstall_(std::move(uninstall)) {}

  base::Task<base::Result<std::vector<Integration>, std::string>> shell_integrations(
      yeb_util::shell::Shell shell) override {
    auto steps = handlers::integrations::shell_steps(shell, handlers::integrations::Operation::Install);
    if (!steps) co_return base::err(steps.error().display());
    std::vector<Integration> out;
    // Building the list does not call the steps. Each closure holds a copy of the step's function
    // and hands a further copy to displayed when it is called.
    for (auto& step : *steps) out.push_back({step.name, [run = step.run] { return displayed(run); }});
    co_return out;
  }
  // Without a query function the answer is no, so the pages treat the permission as not granted.
  bool accessibility_trusted() override { return trusted_ && trusted_(); }
  void open_accessibility() override {
    if (open_) open_();
  }
  base::Task<base::Result<void, std::string>> set_state(std::string key, bool value) override {
    auto task = rest_->set_state(std::move(key), value);
    co_return co_await std::move(task);
  }
  std::optional<std::string> home_dir() override {
    auto home = yeb_util::directories::home_dir();
    if (!home) return std::nullopt;
    return home->string();
  }
  base::Result<void, std::string> open_terminal(const std::string& folder) override {
    return handlers::onboarding::open_terminal(folder);
  }
  base::Task<base::Result<void, std::string>> uninstall() override {
    // The coroutine reads uninstall_ through this object, so the object has to outlive the task.
    auto failures = co_await window_manager::tray::uninstall_steps(uninstall_);
    if (failures.empty()) co_return base::Result<void, std::string>{};
    std::string text;
    // One failure per line with no trailing break: failures "a" and "b" give "a\nb". No failures
    // at all returned success above.
    for (const auto& f : failures) text += (text.empty() ? "" : "\n") + f;
    co_return base::err(std::move(text));
  }

 private:
  std::function<bool()> trusted_;
  std::function<void()> open_;
  window_manager::tray::UninstallServices uninstall_;
  std::shared_ptr<handlers::onboarding::Services> rest_ = handlers::onboarding::stand_in_services();
};

}  // namespace

// The order in this body matters. The loop comes first because the hooks below take proxies from
// it, and the manager comes last because it receives the options after the defaults are written
// into them. A hook or service the caller has set is left as it is.
App::App(std::shared_ptr<base::Runtime> runtime, core::services::Services services, AppOptions options)
    : runtime_(std::move(runtime)),
      services_(std::move(services).with_stand_ins()),
      options_(std::move(options)),
      yebterm_(std::make_shared<yeb_remote_ipc::yebterm::YebtermState>()),
      notifications_(std::make_shared<handlers::webview::WebviewNotificationsState>()) {
  // The loop's events go to the window manager, which exists before any event is drained.
  loop_ = std::make_unique<base::EventLoop<core::event::Event>>(nullptr, [this](core::event::Event e) {
    // The test covers both ends of the object's life: before the constructor's last statement and
    // after the destructor's reset, the manager is null and an event is dropped. The closure keeps
    // a pointer to this object, which can be neither copied nor moved.
    if (manager_) manager_->handle_event(std::move(e));
  });
  // The sender goes to the window manager below, while the receiver waits in requests_rx_ until
  // start_tasks hands it to the router. The channel is unbounded, so requests sent before that are
  // queued.
  auto [tx, rx] = base::mpsc::unbounded_channel<handlers::webview::PageRequest>();
  requests_rx_.emplace(std::move(rx));

  // A reference, so the defaults are written into options_ itself, where start_tasks later finds
  // the handler.
  window_manager::webview::ManagerOptions& w = options_.windows;
  if (!w.accessibility_enabled) w.accessibility_enabled = services_.accessibility_enabled;
  if (!w.is_logged_in) w.is_logged_in = [sign_in = services_.sign_in] { return sign_in->is_logged_in(); };
  // Chosen once and given to both the tray hook and the onboarding pages, so the two ways to
  // uninstall remove the same things.
  const window_manager::tray::UninstallServices uninstall =
      options_.uninstall ? *options_.uninstall : product_uninstall_services();
  if (!w.tray_hooks.uninstall) {
    w.tray_hooks.uninstall = [rt = runtime_, proxy = loop_->proxy(), uninstall] {
      // The inner lambda captures nothing and takes its data as parameters, which are stored in
      // the coroutine's frame. Captures would live in the temporary closure, which is destroyed
      // when this statement ends, while the task may still be running.
      base::spawn(
          *rt,
          [](core::event::EventLoopProxy p, window_manager::tray::UninstallServices s) -> base::Task<void> {
            co_await window_manager::tray::tray_uninstall(std::move(p), s);
          }(proxy, uninstall));
    };
  }
  // Every click of either menu is reported, on a task of its own.
  if (!w.tray_hooks.menu_bar_actioned) {
    // Holds the runtime weakly, so this hook does not keep it alive; a click that comes after the
    // runtime has gone is not reported.
    w.tray_hooks.menu_bar_actioned = [rt = std::weak_ptr<base::Runtime>(runtime_)](std::string_view id) {
      auto r = rt.lock();
      if (!r) return;
      // Named first: g++ 12 mishandles a temporary handed to a coroutine.
      std::optional<std::string> item{std::string(id)};
      base::spawn(*r, telemetry::send_menu_bar_actioned(std::move(item)));
    };
  }
  // Both roads run the page interface's dispatcher, and every page gets its constants.
  std::shared_ptr<yeb_desktop_api::EventHandler> native = options_.page_native;
  if (!native) {
    // The page handler gets the same yebterm_ and notifications_ objects as the desktop socket and
    // the window manager. A subscription a page makes is therefore seen by the settings broadcast
    // in start_tasks; a separate instance here would leave the pages without those notices.
    handlers::NativeShared shared{
        .proxy = loop_->proxy(),
        .yebterm = yebterm_,
        .notifications = notifications_,
        .intercept = std::make_shared<handlers::InterceptState>(),
        .onboarding = std::make_shared<ProductOnboarding>(services_.accessibility_trusted,
                                                          services_.open_accessibility, uninstall),
        .sign_out = {},
        .keybindings = {}};
    native = std::make_shared<handlers::EventHandler>(std::move(shared));
  }
  // A copy, so the defaults filled in below do not show up in options_. It becomes shared and
  // read-only once it is handed to the context factory.
  auto page_services = std::make_shared<yeb_desktop_api::services::Services>(options_.page_services);
  if (!page_services->opener) page_services->opener = yeb_desktop_api::services::system_opener();
  if (!page_services->updates)
    page_services->updates = setup::update::page_updates(setup::update::service(), runtime_);
  if (!page_services->sign_in) page_services->sign_in = handlers::page_sign_in::sign_in();
  if (!page_services->telemetry) page_services->telemetry = yeb_desktop::startup::telemetry::page_telemetry();
  if (!page_services->driftquill) page_services->driftquill = handlers::driftquill::page_driftquill();
  if (!page_services->integrations) {
    page_services->integrations = handlers::integrations::product_integrations(
        {.trusted = services_.accessibility_trusted, .open = services_.open_accessibility});
  }
  // The store and the sign-in state are created once here and not per request, so a sign-in begun
  // by one request can be completed by a later one.
  w.handler = handlers::webview::api_dispatcher(
      std::move(native),
      page_interface::context_factory({std::make_shared<yeb_desktop_api::kv::DashKVStore>(),
                                       std::make_shared<yeb_desktop_api::page_requests::auth::PkceState>(),
                                       std::move(page_services)}));
  const auto os = desktop_observer::os::OperatingSystemVersion::get();
  w.page_script = yeb_desktop_api::init_script::javascript_init(true, {os.major, os.minor, os.patch});
  // The windows' options are not moved from, because start_tasks still takes the page handler out
  // of them. The handler and the page script have to be set before this call.
  manager_ = window_manager::webview::WebviewManager::new_(
      options_.windows, runtime_,
      window_manager::webview::Shared{loop_->proxy(), yebterm_, notifications_, tx});
}

App::~App() {
  // Later sends fail instead of reaching a manager that is gone.
  loop_->close();
  // Done here, not left to the members' own destruction, so the manager goes while the state it
  // shares and the runtimes still exist. The terminal-shim server is let go only after this body,
  // and what its hooks send in between meets a closed queue.
  manager_.reset();
}

std::unique_ptr<App> App::create(std::shared_ptr<base::Runtime> runtime, core::services::Services services,
                                 AppOptions options) {
  // Read before options is moved into the new object; afterwards its content can no longer be
  // relied on.
  const bool visible = options.windows.dashboard_visible;
  auto app = std::make_unique<App>(std::move(runtime), std::move(services), std::move(options));
  // Both windows are built before start, so they exist when the background tasks begin to send
  // events. There is no running without either of them: a failure ends the process.
  if (auto r = app->windows().build_dashboard({std::nullopt, false, visible}); !r)
    base::fatal(r.error().display());
  if (auto r = app->windows().build_autocomplete(true); !r) base::fatal(r.error().display());
  app->start();
  return app;
}

void App::start() {
  // A second start cannot work, since start_tasks gives away the only receiver of the page
  // requests. The flag also lets run skip the start when create has already done it.
  if (started_) base::fatal("application started twice");
  started_ = true;
  manager_->initialize_platform();
  start_tasks();
  manager_->start();
}

base::Result<void, core::services::WindowError> App::run() {
  if (!started_) start();
  auto r = manager_->run();
  // Tasks still holding a proxy get a failure from here on. The destructor closes the queue again,
  // so close has to accept a second call.
  loop_->close();
  return r;
}

// Called once, from start, on the thread that will run the main loop. Most steps only spawn a task
// and go on; setting up the settings listeners is waited for.
void App::start_tasks() {
  base::Runtime& rt = *runtime_;
  auto proxy = loop_->proxy();

  // The desktop socket.
  base::spawn(rt, handlers::local_ipc::start_local_ipc(
                      handlers::local_ipc::Shared{proxy, yebterm_, notifications_,
                                                  std::make_shared<LocalServices>(services_)},
                      options_.desktop_socket));

  // The terminal-shim server.
  std::filesystem::path remote_path;
  if (options_.remote_socket) {
    remote_path = *options_.remote_socket;
  } else {
    // Set when the preferred folder was turned down although a usable one was still returned: that
    // is worth a warning, while having no folder at all is fatal. A socket path given in the
    // options skips all of this.
    std::optional<yeb_util::directories::DirectoryError> refused;
    auto socket_dir = yeb_util::directories::private_socket_dir(&refused);
    if (!socket_dir) base::fatal("Unable to set up the socket folder: " + base::display(socket_dir.error()));
    if (refused)
      BASE_WARN(TARGET, "Socket folder refused, using the fallback", base::log::disp("err", *refused));
    remote_path = *socket_dir / "remote.sock";
  }
  auto hook = options_.remote_hook
                  ? options_.remote_hook
                  : std::make_shared<handlers::remote_ipc::RemoteHook>(proxy, notifications_);
  auto remote_rt = yeb_remote_ipc::remote::server_runtime();
  if (!remote_rt) base::fatal("Unable to start the terminal-shim server: " + remote_rt.error().display());
  // The server has a runtime of its own. It is stored in the member before the task is spawned on
  // it, because the task can run only as long as the runtime exists.
  remote_runtime_ = std::move(*remote_rt);
  base::spawn(*remote_runtime_, serve_remote(remote_path, yebterm_, std::move(hook)));

  // Page requests: the router runs each on its own task or in its serial lane.
  base::spawn(
      rt, handlers::webview::page_request_router(std::move(*requests_rx_), proxy, options_.windows.handler));
  // Moving from the optional leaves it holding a moved-from receiver; the reset makes it plainly
  // empty.
  requests_rx_.reset();

  // The settings file and the sign-on cookie: pages and the bus hear what changed.
  core::file_watcher::Outputs out;
  out.notify_pages = [proxy, notifications = notifications_](const std::optional<std::string>& blob) mutable {
    ::yeb::Notification n;
    auto* changed = n.mutable_settings_changed_notification();
    // When there is no blob the field stays unset, and the pages are still told that the settings
    // changed.
    if (blob) changed->set_json_blob(*blob);
    auto r = notifications->broadcast_notification_all(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_SETTINGS_CHANGE, n,
                                                       proxy);
    if (!r)
      BASE_ERROR(core::file_watcher::TARGET, "Failed to notify settings change",
                 base::log::disp("err", r.error()));
    // False is returned only when the loop has closed, as no later notice could get through then.
    // After any other failure, which is logged above, the answer is true and later changes are
    // still announced.
    return r || r.error().kind != handlers::webview::NotificationError::Kind::LoopClosed;
  };
  out.changed = [](std::string_view key, const core::file_watcher::Json& old_value,
                   const core::file_watcher::Json& value) {
    core::notification_bus::notification_bus().send_settings_changed(key, old_value, value);
  };
  out.removed = [](std::string_view key, const core::file_watcher::Json& old_value) {
    core::notification_bus::notification_bus().send_settings_remove(key, old_value);
  };
  out.added = [](std::string_view key, const core::file_watcher::Json& value) {
    core::notification_bus::notification_bus().send_settings_new(key, value);
  };
  out.halfpost = [] { core::notification_bus::notification_bus().send_halfpost(); };
  // Blocks until the listeners are in place, so the steps after it find them ready. The main loop
  // is not running yet at this point, which means the setup must not wait for anything the loop
  // has to deliver.
  base::block_on(rt, core::file_watcher::setup_listeners(std::move(out)));

  // The sign-in watcher and the settings listeners.
  core::auth_watcher::spawn_auth_watcher(rt, services_.sign_in);
  window_manager::webview::init_webview_notification_listeners(rt.executor(), proxy,
                                                               core::notification_bus::notification_bus());
}

// File work goes to the blocking pool so that it does not hold up the runtime's own threads. The
// exception is the lookup of a shell's integrations, which runs directly in the coroutine; only
// the steps it returns use the pool.
window_manager::tray::UninstallServices product_uninstall_services() {
  return window_manager::tray::UninstallServices{
      .ssh_integration = [](yeb_os_shim::Context) -> base::Task<Outcome> {
        co_return co_await base::blocking([]() -> Outcome {
          // Builds the integration and throws it away: only whether that succeeds is reported, and
          // nothing is uninstalled. The uninstall step below builds its own.
          if (auto ssh = yi::SshIntegration::new_(); !ssh)
            return base::err(base::BoxError(std::move(ssh).error()));
          return {};
        });
      },
      .ssh_uninstall = [](yeb_os_shim::Context) -> base::Task<Outcome> {
        co_return co_await base::blocking([]() -> Outcome {
          auto ssh = yi::SshIntegration::new_();
          if (!ssh) return base::err(base::BoxError(std::move(ssh).error()));
          return uninstalled(ssh->uninstall());
        });
      },
      .shell_integrations = [](yeb_os_shim::Context ctx, yeb_util::shell::Shell shell)
          -> base::Task<base::Result<std::vector<window_manager::tray::UninstallServices::Integration>,
                                     base::BoxError>> { co_return shell_uninstall_steps(ctx, shell); },
      .input_method_uninstall = [](yeb_os_shim::Context) -> base::Task<Outcome> {
        co_return co_await base::blocking([]() -> Outcome { return uninstall_input_method(); });
      },
      // The application's own files; each failure is logged and the next removal runs.
      .uninstall_desktop = [](yeb_os_shim::Context ctx) -> base::Task<Outcome> {
        // The job owns the context (see uninstall_on_pool).
        return base::blocking_with(
            [](const yeb_os_shim::Context& c) -> Outcome {
              yeb_install::uninstall::uninstall_desktop(c);
              // Success is reported whatever the removals did, so a file that could not be removed
              // shows up in the log and not among the failures given to the user.
              return Outcome{};
            },
            std::move(ctx));
      },
      .installation = {},
      .end_other_instances = {},
      .exit = {}};
}

}  // namespace yeb_desktop::startup
