#pragma once
// An update service whose check finds a package by default and whose update "installs" it by
// sending a fixed list of statuses, then ends the way a failed update does: its end of the channel
// goes away. Each answer can be set.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/async/mpsc.h"
#include "base/async/runtime.h"
#include "yeb_desktop/setup/update_check.h"

namespace yeb_desktop::setup::update::testing {

class FakeUpdateService : public UpdateService {
 public:
  std::vector<UpdateStatus> statuses;
  base::Result<std::optional<Package>, Error> check = std::optional<Package>(Package{"1.28.0"});
  base::Result<std::optional<PackageFileType>, Error> file_type =
      std::optional<PackageFileType>(PackageFileType::Dmg);
  // False: the update stops before its work starts, without calling the callback, and returns
  // `update_error` or, without one, false (nothing to install).
  bool begins = true;
  std::optional<Error> update_error = Error(Error::Kind::UpdateFailed, "disk full");
  std::atomic<bool> swapping{false};
  // Set by the update work when it has sent every status.
  std::shared_ptr<std::atomic<bool>> work_done = std::make_shared<std::atomic<bool>>(false);

  std::atomic<int> updates{0};
  std::mutex mu;
  std::optional<std::pair<bool, bool>> check_flags;  // the last check's two flags
  UpdateOptions options;
  bool had_callback = false;

  base::Task<base::Result<std::optional<Package>, Error>> check_for_updates(
      bool ignore_rollout, bool apply_update_conditions) override {
    {
      std::lock_guard lock(mu);
      check_flags.emplace(ignore_rollout, apply_update_conditions);
    }
    co_return check;
  }

  base::Task<base::Result<std::optional<PackageFileType>, Error>> get_file_type(
      yeb_os_shim::Context) override {
    co_return file_type;
  }

  base::Task<base::Result<bool, Error>> update(yeb_os_shim::Context,
                                               std::optional<ProgressCallback> on_progress,
                                               UpdateOptions opts) override {
    ++updates;
    {
      std::lock_guard lock(mu);
      options = opts;
      had_callback = on_progress.has_value();
    }
    if (!begins) {
      if (update_error) co_return base::err(*update_error);
      co_return false;
    }
    auto [tx, rx] = base::mpsc::channel<UpdateStatus>(16);
    base::spawn(co_await boost::asio::this_coro::executor, work(std::move(tx), statuses, work_done));
    if (on_progress) co_await (*on_progress)(std::move(rx));
    if (update_error) co_return base::err(*update_error);
    co_return true;
  }

  bool swap_in_progress() const override { return swapping; }

 private:
  static base::Task<void> work(base::mpsc::Sender<UpdateStatus> tx, std::vector<UpdateStatus> statuses,
                               std::shared_ptr<std::atomic<bool>> done) {
    for (auto& s : statuses) {
      if (!co_await tx.send(std::move(s))) break;
    }
    done->store(true);
  }
};

}  // namespace yeb_desktop::setup::update::testing
