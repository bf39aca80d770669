#include "yeb_desktop/window_manager/tray_update.h"

#include "base/log.h"
#include "yeb_desktop/core/cli.h"
#include "yeb_desktop/window_manager/tray.h"

namespace yeb_desktop::window_manager::tray {
namespace {
constexpr std::string_view TARGET = "yeb_desktop::tray";

const std::string PRODUCT(PRODUCT_NAME);
const std::string APP_VERSION(core::cli::VERSION);

void notify(core::event::EventLoopProxy& proxy, std::string title, std::string body) {
  if (!proxy.send_event(
          core::event::ShowMessageNotification{std::move(title), std::move(body), {}, {}, {}})) {
    BASE_ERROR(TARGET, "Failed to show notification", base::log::f("err", "event loop closed"));
  }
}

void notify_up_to_date(core::event::EventLoopProxy& proxy) {
  notify(proxy, PRODUCT + " is already up to date", "Version " + APP_VERSION);
}

std::string offer(const setup::update::Package& p) {
  return "New Version: " + p.version + "\nCurrent Version: " + APP_VERSION;
}

// The progress callback's task when all it had to do is already done.
base::Task<void> nothing() { co_return; }
}  // namespace

base::Task<bool> should_continue_with_update(yeb_os_shim::Context ctx, core::event::EventLoopProxy proxy,
                                             std::shared_ptr<setup::update::UpdateService> service) {
  using setup::update::PackageFileType;
  auto found = co_await service->check_for_updates(true, false);
  if (!found) {
    notify(proxy, "An error occurred while checking for updates", found.error().display());
    co_return false;
  }
  if (!*found) {
    notify_up_to_date(proxy);
    co_return false;
  }
  const setup::update::Package package = **found;
  std::optional<PackageFileType> type;
  if (auto t = co_await service->get_file_type(ctx)) {
    type = *t;
  } else {
    BASE_ERROR(TARGET, "Failed to get file type", base::log::f("err", t.error().display()));
  }
  const std::string title = "A new version of " + PRODUCT + " is available";
  if (type != PackageFileType::Dmg && type != PackageFileType::AppImage) {
    notify(proxy, title, offer(package));
    co_return false;
  }
  std::optional<core::event::DialogResult> answer;
  {
    auto [tx, rx] = base::mpsc::channel<core::event::DialogResult>(1);
    // Only the dialog holds the sending end, so a dialog that goes away closes the channel.
    if (!proxy.send_event(core::event::ShowMessageNotification{
            title,
            offer(package) + "\nWould you like to update now?",
            {},
            core::event::DialogButtons{core::event::DialogButtons::Kind::YesNo, {}},
            std::move(tx)})) {
      BASE_ERROR(TARGET, "Failed to show notification", base::log::f("err", "event loop closed"));
    }
    answer = co_await rx.recv();
  }
  if (!answer) {
    BASE_DEBUG(TARGET, "No result from the dialog received");
    co_return false;
  }
  switch (answer->kind) {
    case core::event::DialogResult::Kind::Yes:
      co_return true;
    case core::event::DialogResult::Kind::No:
      BASE_DEBUG(TARGET, "User declined to update, returning");
      co_return false;
    default:
      BASE_WARN(TARGET, "Unexpected result from the dialog", base::log::dbg("res", *answer));
      co_return false;
  }
}

base::Task<void> tray_update(core::event::EventLoopProxy first, core::event::EventLoopProxy second,
                             std::shared_ptr<setup::update::UpdateService> service) {
  auto ctx = yeb_os_shim::Context::new_();
  if (!co_await should_continue_with_update(ctx, first, service)) co_return;
  setup::update::ProgressCallback on_progress =
      [proxy = first](base::mpsc::Receiver<setup::update::UpdateStatus>) mutable {
        // Progress is not shown here; the receiver goes with this call.
        notify(proxy, PRODUCT + " is updating in the background",
               "You can continue to use " + PRODUCT + " while it updates");
        return nothing();
      };
  auto result = co_await service->update(ctx, std::move(on_progress),
                                         setup::update::UpdateOptions{true, true, true, false});
  if (!result) {
    notify(second, "Error Updating " + PRODUCT, result.error().display());
  } else if (!*result) {
    notify_up_to_date(second);
  }
}

std::function<void()> update_hook(base::Runtime& rt, core::event::EventLoopProxy proxy) {
  return [&rt, proxy] { base::spawn(rt, tray_update(proxy, proxy, setup::update::service())); };
}

}  // namespace yeb_desktop::window_manager::tray
