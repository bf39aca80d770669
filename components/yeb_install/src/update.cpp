/*
 * Finds the next release for this build and carries an update through under a lock file. A check
 * probes the package type, picks a channel, downloads the index and lets it choose a version. An
 * update then tests how the program was packaged, takes the lock and hands package, lock and
 * status sender to a detached task, while the caller reads statuses and waits for the result on a
 * separate one-shot channel. File, settings and network work runs in blocking jobs, off the
 * coroutines' executor.
 */
#include "yeb_install/update.h"

#include <unistd.h>

#include <chrono>
#include <system_error>

#include "base/async/oneshot.h"
#include "base/io_error.h"
#include "base/log.h"
#include "update_lock.h"
#include "yeb_https/shared_client.h"
#include "yeb_settings/settings.h"
#include "yeb_settings/state.h"
#include "yeb_util/directories.h"
#include "yeb_util/manifest.h"

namespace yeb_install {

namespace {

using index::UpdatePackage;
using PackageResult = base::Result<std::optional<UpdatePackage>, Error>;

// The client's failure to read a body as an index.
class DecodeError : public base::Error {
 public:
  explicit DecodeError(index::IndexError cause) : cause_(std::move(cause)) {}
  // The text is fixed; the parser's own message shows only in the debug form and through source().
  std::string display() const override { return "error decoding response body"; }
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("DecodeError").field("source", cause_.display()).finish();
  }
  const base::Error* source() const override { return &cause_; }

 private:
  index::IndexError cause_;
};

using detail::UpdateLock;

Error package_manager_error() {
  return Error(Error::Kind::UpdateFailed,
               "Please use your package manager to update " + std::string(PRODUCT_NAME));
}

}  // namespace

// Built on the first call and kept until the program ends, so pointers into it, such as the
// variant handed to the file-type job, outlast any coroutine frame.
const Manifest& manifest() {
  // The build's own target: the release index is matched against it.
  static const Manifest m {
#if defined(__APPLE__)
    .target_triple = index::TargetTriple::of(index::TargetTripleTag::Kind::UniversalAppleDarwin),
#elif defined(__aarch64__)
    .target_triple = index::TargetTriple::of(index::TargetTripleTag::Kind::Aarch64UnknownLinuxGnu),
#else
    .target_triple = index::TargetTriple::of(index::TargetTripleTag::Kind::X86_64UnknownLinuxGnu),
#endif
    .variant = index::Variant::of(index::VariantTag::Kind::Full), .default_channel = index::Channel::Stable,
  };
  return m;
}

std::string_view current_version() { return yeb_https::shared_client::PRODUCT_VERSION; }

namespace detail {

// A stored channel wins over everything else, and a stored text that matches no channel is an
// error rather than a fall back to the default. The beta flag counts only when nothing is stored,
// and only lifts a Stable or Beta default: a Nightly default stays Nightly with the flag set.
base::Result<index::Channel, Error> channel_from(
    const base::Result<std::optional<std::string>, Error>& stored, index::Channel default_channel,
    bool beta) {
  if (!stored) return base::err(stored.error());
  if (*stored) {
    for (auto c :
         {index::Channel::Stable, index::Channel::Beta, index::Channel::Qa, index::Channel::Nightly}) {
      if (index::channel_text(c) == **stored) return c;
    }
    return base::err(Error(Error::Kind::EnumParse));
  }
  if (beta && (default_channel == index::Channel::Stable || default_channel == index::Channel::Beta)) {
    return index::Channel::Beta;
  }
  return default_channel;
}

}  // namespace detail

// Reads the state store and the settings directly on the calling thread, which is why the update
// check runs it as a blocking job.
base::Result<index::Channel, Error> get_channel() {
  base::Result<std::optional<std::string>, Error> stored = std::optional<std::string>();
  // Keeps a failed read apart from an absent value: the first ends the check with a Settings
  // error, the second leads to the default channel.
  if (auto s = yeb_settings::state::get_string("updates.channel"); !s) {
    stored = base::err(Error(Error::Kind::Settings, s.error()));
  } else {
    stored = std::move(*s);
  }
  return detail::channel_from(stored, manifest().default_channel,
                              yeb_settings::settings::get_bool_or("app.beta", false));
}

namespace {

// What the index fetch's pool job uses. The job owns it: a caller that gives up at its own
// deadline ends the awaiting frame while the job may still be reading.
struct Fetch {
  yeb_https::Client client;
  std::string address;
  // Filled by the job chunk by chunk and read by pull() only after the job has finished, so it
  // needs no lock.
  std::string body;
};

// Not a coroutine, so the job's copy of the handle is made outside any coroutine frame (g++ 12
// mishandles a shared_ptr captured into a blocking job inside one).
base::Task<base::Result<yeb_https::Response, yeb_https::error::Error>> fetch_on_pool(
    std::shared_ptr<Fetch> fetch, base::Duration limit) {
  // Bounded as a whole, so a server that stops answering gives the pool's thread back at the limit
  // rather than after the client's wait for every read.
  auto job = [fetch = std::move(fetch), limit] {
    // A plain pointer is enough inside the job, since the captured shared_ptr keeps the Fetch
    // alive until the job itself is destroyed.
    Fetch* f = fetch.get();
    return f->client.get_streaming(
        f->address,
        [f](std::string_view chunk) {
          f->body.append(chunk);
          return true;
        },
        limit);
  };
  return base::blocking(std::move(job));
}

// The same for the file-type probe, whose job keeps its own copy of the context.
base::Task<base::Result<index::FileType, Error>> file_type_on_pool(yeb_os_shim::Context ctx,
                                                                   const index::Variant* variant) {
  // The context is moved into the job, but the variant is only pointed to, so it must outlive the
  // job; the caller passes the one in manifest().
  auto job = [ctx = std::move(ctx), variant] { return index::get_file_type(ctx, *variant); };
  return base::blocking(std::move(job));
}

}  // namespace

// Fetches the index of one channel and parses it. A missing client, a failed transfer and an
// unreadable body all come back as Http errors, the last one wrapped in DecodeError.
base::Task<base::Result<index::Index, Error>> pull(base::Url release, index::Channel channel,
                                                   base::Duration limit) {
  std::optional<yeb_https::Client> client = yeb_https::shared_client::client();
  if (!client) co_return base::err(Error(Error::Kind::Http, "Unable to create HTTP client"));
  auto fetch = std::make_shared<Fetch>(
      Fetch{std::move(*client), std::string(index::index_endpoint(release, channel).text()), {}});
  auto sending = fetch_on_pool(fetch, limit);
  auto sent = co_await std::move(sending);
  if (!sent) co_return base::err(Error(Error::Kind::Http, sent.error()));
  auto parsed = index::Index::parse(fetch->body);
  if (!parsed) co_return base::err(Error(Error::Kind::Http, DecodeError(std::move(parsed).error())));
  co_return std::move(*parsed);
}

// The steps run one after another, and the first failure ends the check, with one exception for
// the file type.
base::Task<PackageResult> check_for_updates_from(base::Url release, yeb_os_shim::Context ctx,
                                                 bool ignore_rollout, bool apply_update_conditions) {
  const Manifest& m = manifest();
  std::optional<index::FileType> file_type;
  {
    auto probing = file_type_on_pool(ctx, &m.variant);
    auto ft = co_await std::move(probing);
    // On Linux with the Full variant a failed probe is not fatal: file_type stays empty and the
    // index chooses without it. Elsewhere the probe's error ends the check.
    if (ft) {
      file_type = std::move(*ft);
    } else if (!(ctx.os() == yeb_os_shim::Os::Linux &&
                 m.variant == index::Variant::of(index::VariantTag::Kind::Full))) {
      co_return base::err(std::move(ft).error());
    }
  }
  auto channel = co_await base::blocking([] { return get_channel(); });
  if (!channel) co_return base::err(std::move(channel).error());
  // The release address is copied, not moved, because find_next_version needs it again below.
  auto pulled = pull(release, *channel);
  auto idx = co_await std::move(pulled);
  if (!idx) co_return base::err(std::move(idx).error());
  index::VersionChoice in{
      .target_triple = m.target_triple,
      .variant = m.variant,
      .file_type = file_type,
      .current_version = std::string(current_version()),
      .product_name = index::ProductName::from_text(PRODUCT_NAME),
      .ignore_rollout = ignore_rollout,
      .apply_update_conditions = apply_update_conditions,
  };
  co_return idx->find_next_version(in, release);
}

base::Task<PackageResult> check_for_updates(bool ignore_rollout, bool apply_update_conditions) {
  auto release = index::release_url();
  if (!release) co_return base::err(std::move(release).error());
  auto ctx = yeb_os_shim::Context::new_();
  auto task =
      check_for_updates_from(std::move(*release), std::move(ctx), ignore_rollout, apply_update_conditions);
  co_return co_await std::move(task);
}

namespace {

// Runs detached and owns the lock, so both outcomes must release it. After a successful update a
// failed release turns the result into an error; after a failed update it is only logged, and the
// update's own error is the one returned.
base::Task<base::Result<void, Error>> update_task(UpdatePackage package, base::mpsc::Sender<UpdateStatus> tx,
                                                  bool interactive, bool relaunch_dashboard, UpdateLock lock,
                                                  PlatformUpdate platform) {
  {
    // The result of the send is ignored here and below: a receiver that has gone away must not
    // stop the update.
    UpdateStatus starting{UpdateStatus::Kind::Message, 0, "Starting Update..."};
    auto sent = tx.send(std::move(starting));
    (void)co_await std::move(sent);
  }
  // The sender is not moved, because the failure path below still sends on it.
  auto run = platform(std::move(package), tx, interactive, relaunch_dashboard);
  auto done = co_await std::move(run);
  if (done) {
    if (auto released = lock.release(); !released) co_return base::err(std::move(released).error());
    co_return base::Result<void, Error>();
  }
  BASE_ERROR(TARGET, "Failed to update", base::log::disp("err", done.error()));
  // The release comes before the error status, so a listener that retries on seeing that status
  // does not first run into this task's own lock.
  if (auto released = lock.release(); !released)
    BASE_ERROR(TARGET, "Failed to remove lock file", base::log::disp("err", released.error()));
  {
    UpdateStatus failed{UpdateStatus::Kind::Error, 0, done.error().display()};
    auto sent = tx.send(std::move(failed));
    (void)co_await std::move(sent);
  }
  co_return base::err(std::move(done).error());
}

// The package check: only an app image updates in place; other package types belong to a
// package manager.
base::Result<void, Error> package_check(const yeb_os_shim::Context& ctx) {
  auto text = yeb_util::manifest::bundle_metadata_json(ctx);
  if (!text) {
    // An installation without the metadata file says nothing about its package; whether it can
    // update itself is then the platform part's question.
    const auto* io = text.error().get<yeb_util::Error::IoError>();
    if (!io || io->error.kind() != base::IoErrorKind::NotFound)
      return base::err(Error(Error::Kind::Util, text.error()));
    return {};
  }
  // Metadata without a value, or whose whole text is the JSON word null, passes like a missing
  // file.
  if (!*text) return {};
  const std::string& body = **text;
  const size_t first = body.find_first_not_of(" \t\r\n");
  // For "  null\n" first is 2, the four letters match and only white space follows, so it passes.
  // "nullx" fails the last test and goes on to the parser, as does an empty text.
  if (first != std::string::npos && body.compare(first, 4, "null") == 0 &&
      body.find_first_not_of(" \t\r\n", first + 4) == std::string::npos) {
    return {};
  }
  auto metadata = yeb_util::manifest::parse_bundle_metadata(body);
  if (!metadata)
    return base::err(Error(Error::Kind::Util, yeb_util::Error(yeb_util::Error::Json{metadata.error()})));
  if (metadata->packaged_as.kind() == yeb_util::manifest::FileType::Kind::AppImage) return {};
  return base::err(package_manager_error());
}

}  // namespace

// Gives false when there is nothing to install and true only after the platform part has succeeded
// and the lock is released. The check and the platform part are passed in, so this function fixes
// only the order of the steps around them.
base::Task<base::Result<bool, Error>> update_with(yeb_os_shim::Context context,
                                                  std::optional<UpdateStatusCallback> on_update,
                                                  UpdateOptions options, Check check,
                                                  PlatformUpdate platform) {
  BASE_INFO(TARGET, "Checking for updates...");
  auto checking = check(options.ignore_rollout, options.apply_update_conditions);
  auto found = co_await std::move(checking);
  if (!found) co_return base::err(std::move(found).error());
  if (!*found) {
    BASE_INFO(TARGET, "No updates available");
    co_return false;
  }
  UpdatePackage package = std::move(**found);
  BASE_INFO(TARGET, "Found update: " + package.version.text());
  BASE_DEBUG(TARGET, "Update info: " + base::debug(package));

  // Asked only once an update is found, so a packaged installation that is up to date gets false
  // rather than the package manager error.
  if (auto ok = package_check(context); !ok) co_return base::err(std::move(ok).error());

  if (!platform) co_return base::err(package_manager_error());

  auto [tx, rx] = base::mpsc::channel<UpdateStatus>(STATUS_CHANNEL_CAPACITY);
  auto lock_path = yeb_util::directories::update_lock_path(context);
  if (!lock_path)
    co_return base::err(
        Error(Error::Kind::Util, yeb_util::Error(yeb_util::Error::Directory{lock_path.error()})));
  const std::filesystem::path lock_file = *lock_path;
  const std::filesystem::path* lp = &lock_file;
  auto taken = co_await base::blocking([lp] { return UpdateLock::take(*lp); });
  if (!taken) co_return base::err(std::move(taken).error());
  // An empty value means the lock was not obtained because an update is in progress, which is
  // reported apart from a failure to take it.
  if (!*taken) co_return base::err(Error(Error::Kind::UpdateInProgress));
  // From here the lock travels into the task, so it stays held for as long as the update runs, not
  // for as long as this caller waits.
  UpdateLock lock = std::move(**taken);

  // The update goes on to its end even when the caller stops waiting.
  auto [done_tx, done_rx] = base::oneshot::channel<base::Result<void, Error>>();
  // The lambda captures nothing and gets both values as parameters: parameters live in the
  // coroutine's frame, while captures would die with the lambda object before the detached task
  // finishes.
  auto task = [](base::Task<base::Result<void, Error>> work,
                 base::oneshot::Sender<base::Result<void, Error>> report) -> base::Task<void> {
    auto r = co_await std::move(work);
    (void)report.send(std::move(r));
  };
  auto work = update_task(std::move(package), std::move(tx), options.interactive, options.relaunch_dashboard,
                          std::move(lock), std::move(platform));
  auto detached = task(std::move(work), std::move(done_tx));
  base::spawn(co_await boost::asio::this_coro::executor, std::move(detached));

  if (on_update && *on_update) {
    BASE_INFO(TARGET, "Updating...");
    // The callback gets the receiver for good and is awaited first, so this function does not
    // return before the callback ends, even if the update is already done.
    auto handing = (*on_update)(std::move(rx));
    co_await std::move(handing);
  } else {
    // Without a callback the receiver is destroyed here instead of at the end of the function, so
    // no unread channel stays open while the task sends.
    auto dropped = std::move(rx);
  }
  auto result = co_await done_rx.recv();
  // Empty when the task went away without reporting, which is different from a reported failure.
  if (!result)
    co_return base::err(Error(Error::Kind::UpdateFailed, "the update task ended without a result"));
  if (!*result) co_return base::err(std::move(*result).error());
  co_return true;
}

// Takes the update lock first, because the leftovers may be the working files of an update still
// running. If the lock is held or cannot be taken, or no AppImage is running, it does nothing and
// reports nothing.
base::Task<void> clean_update_leftovers(yeb_os_shim::Context context) {
  const auto appimage = detail::running_appimage();
  if (!appimage) co_return;
  auto lock_path = yeb_util::directories::update_lock_path(context);
  if (!lock_path) co_return;
  const std::filesystem::path lock_file = *lock_path;
  const std::filesystem::path* lp = &lock_file;
  const std::filesystem::path* app = &*appimage;
  co_await base::blocking([lp, app] {
    auto taken = UpdateLock::take(*lp);
    if (!taken || !*taken) return;
    detail::remove_update_leftovers(*app);
    if (auto released = (*taken)->release(); !released)
      BASE_ERROR(TARGET, "Failed to remove lock file", base::log::disp("err", released.error()));
  });
}

// Joins the real index check and this system's platform part to update_with; an empty platform
// part ends there in the package manager error, but only once an update has been found.
base::Task<base::Result<bool, Error>> update(yeb_os_shim::Context context,
                                             std::optional<UpdateStatusCallback> on_update,
                                             UpdateOptions options) {
  Check check = [](bool ignore_rollout, bool apply) { return check_for_updates(ignore_rollout, apply); };
  PlatformUpdate platform = default_platform_update();
  auto task =
      update_with(std::move(context), std::move(on_update), options, std::move(check), std::move(platform));
  co_return co_await std::move(task);
}

}  // namespace yeb_install
