/*
 * Connects the update library to start-up and to the dashboard pages, and brings update progress
 * to the main thread. Callers hold an UpdateService; check_for_update and PageUpdates::run call
 * its update with a callback that leads to show_progress. That hands the status channel to the
 * main thread through the shared MainThread record while block_on_with_progress_window is waiting,
 * and to the log otherwise. The process-wide service and the current MainThread each have their
 * own mutex, and the code never holds two of its locks at once.
 */
#include "yeb_desktop/setup/update_check.h"

#include <boost/asio/co_spawn.hpp>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "base/async/oneshot.h"
#include "base/async/timer.h"
#include "base/fatal.h"
#include "base/log.h"
#include "yeb_desktop/setup/install.h"
#include "yeb_desktop_api/services.h"
#include "yeb_settings/settings.h"

namespace yeb_desktop::setup::update {

namespace {

class NoUpdateService : public UpdateService {
 public:
  base::Task<base::Result<std::optional<Package>, Error>> check_for_updates(bool, bool) override {
    co_return std::optional<Package>{};
  }
  base::Task<base::Result<std::optional<PackageFileType>, Error>> get_file_type(
      yeb_os_shim::Context) override {
    co_return std::optional<PackageFileType>{};
  }
  base::Task<base::Result<bool, Error>> update(yeb_os_shim::Context, std::optional<ProgressCallback>,
                                               UpdateOptions) override {
    co_return false;
  }
  bool swap_in_progress() const override { return false; }
};

// The main thread while block_on_with_progress_window waits on it.
struct MainThread {
  // What a worker hands to the main thread: the status channel, the question whether files are
  // being replaced, and the sender that wakes the worker once the window has returned.
  struct Request {
    base::mpsc::Receiver<UpdateStatus> rx;
    std::function<bool()> swap_in_progress;
    base::oneshot::Sender<bool> returned;
  };
  // Guards the fields below, which the main thread, the task's completion handler and
  // show_progress all use; `cv` is notified after a change to them.
  std::mutex mu;
  std::condition_variable cv;
  bool task_done = false;
  // The exception that ended the task, null when it ended normally. It is set together with
  // `task_done`.
  std::exception_ptr failure;
  std::optional<Request> request;
};

std::mutex g_service_mu;
// Empty until service() or set_service fills it.
std::shared_ptr<UpdateService> g_service;

std::mutex g_main_mu;
// Set only while block_on_with_progress_window runs; show_progress takes an empty pointer to mean
// that no thread can show a window.
std::shared_ptr<MainThread> g_main;

// Finishes when the window or the log has finished with the channel, so the update's progress
// callback lasts that long. The update work itself runs separately and feeds `rx`.
base::Task<void> show_progress(std::shared_ptr<UpdateService> service,
                               base::mpsc::Receiver<UpdateStatus> rx) {
  // Holds its own reference to the service, so the question can still be asked for as long as the
  // window or the log keeps it.
  std::function<bool()> swapping = [service] { return service->swap_in_progress(); };
  std::shared_ptr<MainThread> main;
  {
    // Copies the pointer under the lock and then works with the copy, so the record stays alive
    // even if the main thread clears g_main meanwhile.
    std::lock_guard lock(g_main_mu);
    main = g_main;
  }
  if (!main) {
    // Nobody serves windows on the main thread: the statuses go to the log.
    auto shared_rx = std::make_shared<base::mpsc::Receiver<UpdateStatus>>(std::move(rx));
    // The shared pointer makes the job copyable although it carries a receiver, and lets its const
    // call move the receiver out. The job can therefore run just once. It goes to the blocking
    // pool because log_progress waits for statuses in an ordinary call.
    auto job = [shared_rx, swapping] { log_progress(std::move(*shared_rx), swapping); };
    co_await base::blocking(std::move(job));
    co_return;
  }
  // The coroutine suspends on `returned` instead of blocking its worker while the main thread
  // shows the window.
  auto [tx, returned] = base::oneshot::channel<bool>();
  {
    std::lock_guard lock(main->mu);
    main->request.emplace(MainThread::Request{std::move(rx), std::move(swapping), std::move(tx)});
  }
  main->cv.notify_all();
  (void)co_await returned.recv();
}

// Asks with the rollout gate ignored, whereas check_for_update keeps the gate. Found therefore
// does not promise that the update which follows will install something.
base::Task<core::services::UpdateCheckResult> quick_check(std::shared_ptr<UpdateService> service) {
  using Check = core::services::UpdateCheck;
  auto found = co_await service->check_for_updates(true, true);
  if (!found) co_return base::err(base::BoxError(std::move(found).error()));
  co_return *found ? Check::Found : Check::NoUpdate;
}

}  // namespace

class ReleaseUpdateService : public UpdateService {
 public:
  base::Task<base::Result<std::optional<Package>, Error>> check_for_updates(
      bool ignore_rollout, bool apply_update_conditions) override {
    auto found = co_await yeb_install::check_for_updates(ignore_rollout, apply_update_conditions);
    // Keeps the three outcomes apart: an error, a successful check with no package, and a package
    // reduced to its version text.
    if (!found) co_return base::err(std::move(found).error());
    if (!*found) co_return std::optional<Package>();
    co_return std::optional<Package>(Package{(*found)->version.text()});
  }
  base::Task<base::Result<std::optional<PackageFileType>, Error>> get_file_type(
      yeb_os_shim::Context ctx) override {
    auto ft = yeb_install::index::get_file_type(ctx, yeb_install::manifest().variant);
    if (!ft) co_return base::err(std::move(ft).error());
    const auto kind = ft->kind();
    // A tag without a known kind is reported as Other, not as none or an error, and so is a kind
    // that the switch does not list.
    if (!kind) co_return std::optional<PackageFileType>(PackageFileType::Other);
    using K = yeb_install::index::FileTypeTag::Kind;
    switch (*kind) {
      case K::Dmg:
        co_return std::optional<PackageFileType>(PackageFileType::Dmg);
      case K::TarGz:
        co_return std::optional<PackageFileType>(PackageFileType::TarGz);
      case K::TarXz:
        co_return std::optional<PackageFileType>(PackageFileType::TarXz);
      case K::TarZst:
        co_return std::optional<PackageFileType>(PackageFileType::TarZst);
      case K::Zip:
        co_return std::optional<PackageFileType>(PackageFileType::Zip);
      case K::AppImage:
        co_return std::optional<PackageFileType>(PackageFileType::AppImage);
      case K::Deb:
        co_return std::optional<PackageFileType>(PackageFileType::Deb);
    }
    co_return std::optional<PackageFileType>(PackageFileType::Other);
  }
  base::Task<base::Result<bool, Error>> update(yeb_os_shim::Context ctx,
                                               std::optional<ProgressCallback> on_progress,
                                               UpdateOptions options) override {
    auto task = yeb_install::update(std::move(ctx), std::move(on_progress), options);
    co_return co_await std::move(task);
  }
  bool swap_in_progress() const override { return false; }
  bool has_release_host() const override { return yeb_install::index::release_url_configured(); }
  base::Task<void> clean_leftovers() override {
    auto ctx = yeb_os_shim::Context::new_();
    co_await yeb_install::clean_update_leftovers(std::move(ctx));
  }
};

std::shared_ptr<UpdateService> no_update_service() { return std::make_shared<NoUpdateService>(); }

std::shared_ptr<UpdateService> release_update_service() { return std::make_shared<ReleaseUpdateService>(); }

std::shared_ptr<UpdateService> service() {
  std::lock_guard lock(g_service_mu);
  if (!g_service) g_service = no_update_service();
  return g_service;
}

void set_service(std::shared_ptr<UpdateService> service) {
  std::lock_guard lock(g_service_mu);
  g_service = std::move(service);
}

// The setting is read on each call, so turning updates off takes effect at the next tick of a
// running loop.
base::Task<void> check_for_update(std::shared_ptr<UpdateService> service, bool show_window,
                                  bool relaunch_dashboard) {
  if (yeb_settings::settings::get_bool_or("app.disableAutoupdates", false)) co_return;
  std::optional<ProgressCallback> on_progress;
  if (show_window) {
    on_progress = [service](base::mpsc::Receiver<UpdateStatus> rx) {
      return show_progress(service, std::move(rx));
    };
  }
  // Named first: g++ 12 mishandles temporaries handed to a coroutine inside co_await.
  auto ctx = yeb_os_shim::Context::new_();
  // The fields are positional; the first three are ignore_rollout, interactive and
  // relaunch_dashboard, as PageUpdates::run fills them. The update at start thus passes {false,
  // true, true, true} and a background tick {false, false, false, true}.
  const UpdateOptions options{false, show_window, relaunch_dashboard, true};
  auto updating = service->update(std::move(ctx), std::move(on_progress), options);
  auto done = co_await std::move(updating);
  // The error stops here, so a failed update ends neither start-up nor the periodic loop.
  if (!done) BASE_ERROR(TARGET, "Failed to update", base::log::disp("err", done.error()));
}

// Ends by itself only for a negative period. The functions live in `loop`, which is taken by value
// and so stays in the coroutine's frame across every wait.
base::Task<void> periodic_update_loop(PeriodicUpdate loop) {
  const auto period = yeb_desktop::setup::install::update_loop_period(loop.period_setting());
  if (!period) co_return;
  // The cast cannot wrap, since the period is at least 1 here.
  const auto each = base::Duration::from_secs(static_cast<uint64_t>(period->count()));
  for (;;) {
    // Waiting comes first, so nothing is checked right at the start. The next wait begins when the
    // tick has ended: with a period of 10800 s and a tick of 300 s, ticks start 11100 s apart.
    auto waiting = loop.sleep(each);
    co_await std::move(waiting);
    auto ticking = loop.tick();
    co_await std::move(ticking);
  }
}

namespace {

class UpdateAtStartOver final : public core::services::UpdateAtStart {
 public:
  explicit UpdateAtStartOver(std::shared_ptr<UpdateService> svc) : svc_(std::move(svc)) {}
  bool has_release_host() override { return svc_->has_release_host(); }
  base::Task<core::services::UpdateCheckResult> check_for_updates() override { return quick_check(svc_); }
  // The namespace is spelled out because the plain name would find this member function instead.
  base::Task<void> check_for_update() override { return update::check_for_update(svc_, true, true); }
  base::Task<void> periodic_update_task() override {
    // Once per start; under the update lock, so a running update keeps its staging file.
    co_await svc_->clean_leftovers();
    PeriodicUpdate loop;
    loop.period_setting = [] {
      // 10800 seconds, three hours, when the setting is absent.
      return yeb_settings::settings::get_int_or("app.autoupdate.check-period", 10800);
    };
    loop.sleep = [](base::Duration d) { return base::sleep(d); };
    loop.tick = [svc = svc_] { return update::check_for_update(svc, false, false); };
    auto running = periodic_update_loop(std::move(loop));
    co_await std::move(running);
  }

 private:
  std::shared_ptr<UpdateService> svc_;
};

}  // namespace

namespace {

class PageUpdates final : public yeb_desktop_api::services::Updates {
 public:
  PageUpdates(std::shared_ptr<UpdateService> svc, std::weak_ptr<base::Runtime> rt)
      : svc_(std::move(svc)), rt_(std::move(rt)) {}

  base::Task<base::Result<std::optional<std::string>, std::string>> check_for_updates(
      bool ignore_rollout) override {
    auto checking = svc_->check_for_updates(ignore_rollout, true);
    auto found = co_await std::move(checking);
    if (!found) co_return base::err(found.error().display());
    if (!*found) co_return std::optional<std::string>();
    co_return std::optional<std::string>((*found)->version);
  }

  // Returns at once and reports nothing to the page; the outcome goes to the log. The weak
  // reference keeps this object from prolonging the runtime's life.
  void start_update(yeb_desktop_api::services::UpdateOptions options) override {
    auto rt = rt_.lock();
    if (!rt) return;
    base::spawn(*rt, run(svc_, options));
  }

 private:
  // Static, with the service passed by value, so the spawned task does not depend on the
  // PageUpdates object still existing.
  static base::Task<void> run(std::shared_ptr<UpdateService> svc,
                              yeb_desktop_api::services::UpdateOptions o) {
    // The callback is given whatever `interactive` says. Its statuses go to the log, or to the
    // progress window if the main thread is inside block_on_with_progress_window at that moment.
    ProgressCallback on_progress = [svc](base::mpsc::Receiver<UpdateStatus> rx) {
      return show_progress(svc, std::move(rx));
    };
    auto ctx = yeb_os_shim::Context::new_();
    const UpdateOptions options{o.ignore_rollout, o.interactive, o.relaunch_dashboard, true};
    auto updating = svc->update(std::move(ctx), std::move(on_progress), options);
    auto done = co_await std::move(updating);
    if (!done) BASE_ERROR(TARGET, "Failed to update", base::log::disp("err", done.error()));
  }

  std::shared_ptr<UpdateService> svc_;
  std::weak_ptr<base::Runtime> rt_;
};

}  // namespace

std::shared_ptr<yeb_desktop_api::services::Updates> page_updates(std::shared_ptr<UpdateService> svc,
                                                                 std::weak_ptr<base::Runtime> rt) {
  return std::make_shared<PageUpdates>(std::move(svc), std::move(rt));
}

std::shared_ptr<core::services::UpdateAtStart> update_at_start(std::shared_ptr<UpdateService> svc) {
  return std::make_shared<UpdateAtStartOver>(std::move(svc));
}

// Runs `task` on the runtime while the calling thread alternates between waiting and showing
// windows. Returns when the task is done and no request is left, and rethrows the exception that
// ended the task.
void block_on_with_progress_window(base::Runtime& rt, base::Task<void> task) {
  // Blocking a worker could leave the runtime without a thread to run the very task being waited
  // for.
  if (rt.on_worker_thread()) base::fatal("block_on called on a runtime worker thread");
  auto main = std::make_shared<MainThread>();
  {
    std::lock_guard lock(g_main_mu);
    // Published before the task is spawned, so that even its earliest progress request finds the
    // main thread instead of going to the log.
    g_main = main;
  }
  // The handler runs on the runtime and shares ownership of the record, so it can still notify
  // `cv` if this function returns right after seeing `task_done`.
  boost::asio::co_spawn(rt.executor(), std::move(task), [main](std::exception_ptr e) {
    {
      std::lock_guard lock(main->mu);
      main->task_done = true;
      main->failure = e;
    }
    main->cv.notify_all();
  });
  std::unique_lock lock(main->mu);
  while (true) {
    main->cv.wait(lock, [&] { return main->task_done || main->request; });
    // With no request, the wait can only have ended because the task is done. A request that is
    // present is served first, even if the task has finished too.
    if (!main->request) break;
    auto request = std::move(*main->request);
    // The slot is emptied before the lock is released, or the next wait would find the same
    // request again. The lock must be free while the window runs, because the completion handler
    // and show_progress need it.
    main->request.reset();
    lock.unlock();
    // Returns only when the update work ended without ending the process: start-up goes on.
    run_progress_window(std::move(request.rx), std::move(request.swap_in_progress));
    (void)request.returned.send(true);
    lock.lock();
  }
  lock.unlock();
  {
    std::lock_guard g(g_main_mu);
    // From here on progress goes to the log. This comes before the rethrow, so a failed task does
    // not leave a record that nobody serves.
    g_main.reset();
  }
  // Read without the lock: the handler wrote it under the lock along with `task_done`, which the
  // loop has already seen, and does not write it again.
  if (main->failure) std::rethrow_exception(main->failure);
}

}  // namespace yeb_desktop::setup::update
