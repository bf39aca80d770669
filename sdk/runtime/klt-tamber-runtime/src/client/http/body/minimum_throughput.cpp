/*
 * Fails transfers that stay below a minimum throughput for longer than a grace period. For
 * downloads, the body wrapper reads the inner body, logs what each look finds and judges the log
 * itself. For uploads the work is split: ThroughputReadingBody logs what the connection pulls from
 * the request body, while the check future runs the send beside its timers and judges that log.
 * Both loops read the wake-up version, look at their operations, and sleep only if nothing has
 * changed since that version, so a result arriving in mid-look is not lost.
 */
#include "klt_tamber_runtime/client/http/body/minimum_throughput.h"

#include <boost/asio/this_coro.hpp>
#include <utility>

#include "base/log.h"
#include "minimum_throughput/polled.h"

namespace klt_tamber_runtime::client::http::body::minimum_throughput {

using detail::Polled;
using detail::PolledSleep;
using detail::Wakeups;
using klt_tamber_async::rt::sleep::Sleep;
using klt_tamber_runtime_api::client::http::HttpConnectorFuture;
using klt_tamber_runtime_api::client::result::ConnectorError;
using klt_tamber_types::SdkBody;
using klt_tamber_types::body::Chunk;
using klt_tamber_types::body::SizeHint;
using klt_tamber_types::body::TrailersResult;

namespace {

// The log splits its window into ten bins, so one second gives a resolution, and a check interval,
// of 100 ms.
constexpr base::Duration CHECK_WINDOW = base::Duration::from_secs(1);

// A timer as an operation a loop can look at: requested now, so its deadline counts from now.
PolledSleep start_timer(const base::Executor& ex, const Wakeups& wakeups,
                        const klt_tamber_async::rt::sleep::SharedAsyncSleep& sleep_impl, base::Duration d) {
  return PolledSleep(ex, wakeups, sleep_impl->sleep(d));
}

// Taking the shared pointer by value keeps the body alive for as long as this read's frame exists,
// even if the wrapper lets go of it.
base::Task<Chunk> read_next(std::shared_ptr<SdkBody> body) { co_return co_await body->next(); }

}  // namespace

MinimumThroughputBodyOptions MinimumThroughputBodyOptions::from(
    const stalled_stream_protection::StalledStreamProtectionConfig& c) {
  // Only the grace period comes from the configuration; the floor is fixed at 1 byte per second,
  // which makes this a test for stalled streams more than for slow ones.
  return MinimumThroughputBodyOptions{
      .minimum_throughput = Throughput{.bytes_read = 1, .per_time_elapsed = base::Duration::from_secs(1)},
      .grace_period = c.grace_period(),
      .check_window = CHECK_WINDOW};
}

// ---- download body ------------------------------------------------------------------------------

struct MinimumThroughputDownloadBody::State {
  // Members are initialised in declaration order, and logs calls ts->now() before time_source
  // takes ts over. Moving time_source above logs in the struct would make that call use a
  // moved-from pointer.
  State(klt_tamber_async::time::SharedTimeSource ts, klt_tamber_async::rt::sleep::SharedAsyncSleep sleep,
        SdkBody body, MinimumThroughputBodyOptions opts)
      : inner(std::make_shared<SdkBody>(std::move(body))),
        logs(opts.check_window, ts->now()),
        resolution(logs.resolution()),
        options(opts),
        time_source(std::move(ts)),
        sleep_impl(std::move(sleep)) {}

  std::shared_ptr<SdkBody> inner;  // shared with a read in flight
  ThroughputLogs logs;
  base::Duration resolution;
  MinimumThroughputBodyOptions options;
  klt_tamber_async::time::SharedTimeSource time_source;
  klt_tamber_async::rt::sleep::SharedAsyncSleep sleep_impl;
  Wakeups wakeups;
  // Declared after the wake-ups they report to, so they are cancelled first.
  std::optional<Polled<Chunk>> read;
  std::optional<PolledSleep> check_timer;
  std::optional<PolledSleep> grace_timer;  // present exactly while a grace period runs
};

MinimumThroughputDownloadBody::MinimumThroughputDownloadBody(
    klt_tamber_async::time::SharedTimeSource time_source,
    klt_tamber_async::rt::sleep::SharedAsyncSleep sleep_impl, SdkBody body,
    MinimumThroughputBodyOptions options)
    : s_(std::make_unique<State>(std::move(time_source), std::move(sleep_impl), std::move(body), options)) {}

MinimumThroughputDownloadBody::~MinimumThroughputDownloadBody() = default;

// One pass of the loop is one look at everything: the read, the check timer, the log, the grace
// timer. It waits only when nothing it looked at has moved; the check timer makes it look again
// every resolution while the read stays outstanding, which records the stream as pending.
base::Task<Chunk> MinimumThroughputDownloadBody::next() {
  State& s = *s_;
  const base::Executor ex = co_await boost::asio::this_coro::executor;
  for (;;) {
    // Must come before any take() below. A result stored after this point changes the version, and
    // the wait at the bottom then returns at once.
    const uint64_t seen = s.wakeups.version();
    const base::SystemTime now = s.time_source->now();

    std::optional<Chunk> got;
    // The inner body is touched directly only when no read is outstanding; otherwise two reads
    // would run on it at the same time.
    if (!s.read && s.inner->next_ready()) {
      // Taken here: a read of its own would cost a task and a second look for what is at hand.
      got.emplace(co_await s.inner->next());
    } else {
      if (!s.read) {
        auto task = read_next(s.inner);
        s.read.emplace(ex, s.wakeups, std::move(task));
      }
      got = s.read->take();
    }
    if (got) {
      // The result has been handed out, so the finished read is cleared to let the next pass or
      // call start a new one.
      s.read.reset();
      // The end and errors pass through untouched.
      if (!*got || !**got) co_return std::move(*got);
      BASE_TRACE(TARGET, "received data: " + std::to_string((**got)->size()));
      s.logs.push_bytes_transferred(now, (**got)->size());
    } else {
      BASE_TRACE(TARGET, "received poll pending");
      // A pending mark tells the log that the caller is waiting for data. Without it, the bins
      // would look unpolled and the stall would be put down to the caller.
      s.logs.push_pending(now);
    }

    // A fired check timer makes the loop look again at once; its replacement is made once this
    // look is over.
    bool look_again = false;
    if (s.check_timer && s.check_timer->take()) {
      BASE_TRACE(TARGET, "check timer fired; checking throughput again");
      s.check_timer.reset();
      look_again = true;
    }

    // With 100 ms bins, a read that is silent from the start has all ten bins at about 0.9 s.
    // Until then the report is NotEnoughData; from then on it is Pending, judged as 0 B/s, and the
    // grace period begins.
    const auto [violated, judged] =
        DownloadReport{s.logs.report(now)}.minimum_throughput_violated(s.options.minimum_throughput);
    if (violated) {
      if (!s.grace_timer) {
        BASE_DEBUG(TARGET, "entering minimum throughput grace period");
        s.grace_timer.emplace(start_timer(ex, s.wakeups, s.sleep_impl, s.options.grace_period));
      }
      // The grace timer is started once per violation and not restarted on later passes, so its
      // deadline is measured from the first bad look. Recovery below discards it, and a new
      // violation gets the full period again.
      if (s.grace_timer->take()) {
        s.grace_timer.reset();
        co_return base::err(
            base::BoxError(Error::throughput_below_minimum(s.options.minimum_throughput, judged)));
      }
    } else if (s.grace_timer) {
      BASE_DEBUG(TARGET, "throughput recovered; exiting grace period");
      s.grace_timer.reset();
    }

    // The timer outlives a returned chunk, so the next call continues the running interval instead
    // of starting a fresh one.
    if (!s.check_timer) s.check_timer.emplace(start_timer(ex, s.wakeups, s.sleep_impl, s.resolution));
    if (got) co_return std::move(*got);
    if (!look_again) co_await s.wakeups.changed_since(seen);
  }
}

base::Task<TrailersResult> MinimumThroughputDownloadBody::trailers() { return s_->inner->trailers(); }
bool MinimumThroughputDownloadBody::is_end_stream() const { return s_->inner->is_end_stream(); }
// While a read is in flight the next chunk belongs to that read, so the inner body's readiness
// must not be reported as this body's.
bool MinimumThroughputDownloadBody::next_ready() const { return !s_->read && s_->inner->next_ready(); }
SizeHint MinimumThroughputDownloadBody::size_hint() const { return s_->inner->size_hint(); }

// ---- upload body --------------------------------------------------------------------------------

namespace {
// Clears the outstanding mark however the read ends, cancellation included.
struct OutstandingRead {
  explicit OutstandingRead(UploadThroughput& t) : t_(t) { t_.set_read_outstanding(true); }
  ~OutstandingRead() { t_.set_read_outstanding(false); }
  OutstandingRead(const OutstandingRead&) = delete;
  OutstandingRead& operator=(const OutstandingRead&) = delete;
  UploadThroughput& t_;
};
}  // namespace

base::Task<Chunk> ThroughputReadingBody::next() {
  Chunk chunk;
  {
    // The inner scope ends the mark as soon as the read returns, before the bytes are logged. The
    // time spent in between counts as waiting for the request body, not for the connection.
    OutstandingRead mark(throughput_);
    chunk = co_await inner_.next();
  }
  // The instant the connection got its answer.
  const base::SystemTime now = time_source_->now();
  if (chunk && *chunk) {
    BASE_TRACE(TARGET, "received data: " + std::to_string((*chunk)->size()));
    throughput_.push_bytes_transferred(now, (*chunk)->size());
    // A connection that already has all the bytes may never ask again. Completing the log with the
    // last chunk keeps the silence that follows from being judged as a stalled upload.
    if (inner_.is_end_stream()) {
      BASE_TRACE(TARGET, "request body reached its end");
      throughput_.mark_complete();
    }
    co_return chunk;
  }
  // Reached at the end of the body and on a read error alike: in both cases no more bytes will
  // come. The trace is written only if the log was not complete already.
  if (throughput_.mark_complete()) {
    BASE_TRACE(TARGET, chunk ? std::string("stream completed: Ok(None)")
                             : "stream completed: Err(" + base::debug(chunk.error()) + ")");
  }
  co_return chunk;
}

// ---- upload check -------------------------------------------------------------------------------

class MaybeUploadThroughputCheckFuture::UploadThroughputCheckFuture {
 public:
  // resolution_ is declared before upload_, so it is read from the parameter before that is moved
  // away. The first timer is requested in the body, once sleep_impl_ and upload_ are set, and so
  // counts from construction and not from the first await.
  UploadThroughputCheckFuture(HttpConnectorFuture response, klt_tamber_async::time::SharedTimeSource ts,
                              klt_tamber_async::rt::sleep::SharedAsyncSleep sleep, UploadThroughput upload,
                              MinimumThroughputBodyOptions options, std::shared_ptr<const void> keep_alive)
      : response_(std::move(response)),
        resolution_(upload.resolution()),
        time_source_(std::move(ts)),
        sleep_impl_(std::move(sleep)),
        upload_(std::move(upload)),
        options_(options),
        keep_alive_(std::move(keep_alive)) {
    // A body sent whole (in memory) can no longer stall: its send needs no check, so no timer.
    if (!upload_.is_complete()) first_check_.emplace(sleep_impl_->sleep(resolution_));
  }

  base::Task<SendResult> run();

 private:
  static base::Task<SendResult> send(HttpConnectorFuture response, std::shared_ptr<const void> keep_alive) {
    SendResult out = co_await response.get_async();
    // Released as soon as the send has its result, since the parameter would otherwise live until
    // the frame is destroyed.
    keep_alive.reset();
    co_return out;
  }

  HttpConnectorFuture response_;
  base::Duration resolution_;
  std::optional<Sleep> first_check_;  // requested when the check was made, unless it never fails
  klt_tamber_async::time::SharedTimeSource time_source_;
  klt_tamber_async::rt::sleep::SharedAsyncSleep sleep_impl_;
  UploadThroughput upload_;
  MinimumThroughputBodyOptions options_;
  std::shared_ptr<const void> keep_alive_;
};

base::Task<SendResult> MaybeUploadThroughputCheckFuture::UploadThroughputCheckFuture::run() {
  // The log was complete when the check was made and stays so: the send is awaited here, not
  // beside timers in a task of its own.
  if (!first_check_) co_return co_await send(std::move(response_), std::move(keep_alive_));
  const base::Executor ex = co_await boost::asio::this_coro::executor;
  // Declared before the send and the timers that report to it, so they are destroyed, and thereby
  // cancelled, first.
  Wakeups wakeups;
  auto send_task = send(std::move(response_), std::move(keep_alive_));
  Polled<SendResult> sent(ex, wakeups, std::move(send_task));
  std::optional<PolledSleep> check_timer;
  check_timer.emplace(ex, wakeups, std::move(*first_check_));
  first_check_.reset();
  std::optional<PolledSleep> grace_timer;
  // The throughput judged when the current violation began. It is kept through the grace period
  // and goes into the error, so the message shows what started the period and not the last
  // reading.
  std::optional<Throughput> failing_throughput;

  for (;;) {
    const uint64_t seen = wakeups.version();
    // The response wins, whatever the throughput.
    if (auto out = sent.take()) co_return std::move(*out);

    const bool checked = check_timer->take();
    // Neither timer gives a reason to judge the log here. During a grace period each wake-up is
    // judged, because it may be the grace timer that fired.
    if (!checked && !grace_timer) {
      co_await wakeups.changed_since(seen);
      continue;
    }

    const base::SystemTime now = time_source_->now();
    const auto [violated, judged] =
        UploadReport{upload_.check(now)}.minimum_throughput_violated(options_.minimum_throughput);
    if (!violated) {
      failing_throughput.reset();
    } else if (!failing_throughput) {
      failing_throughput = judged;
    }

    if (violated && !grace_timer) {
      BASE_DEBUG(TARGET, "upload minimum throughput below configured minimum; starting grace period",
                 base::log::dbg("grace_period", options_.grace_period));
      grace_timer.emplace(start_timer(ex, wakeups, sleep_impl_, options_.grace_period));
    } else if (!violated && grace_timer) {
      BASE_DEBUG(TARGET, "upload minimum throughput recovered during grace period");
      grace_timer.reset();
    }
    // The pointer is set here: a violation without a grace timer has just created one above. A
    // recovery seen in this same look has already dropped the timer, so it wins over an expired
    // period.
    if (violated && grace_timer->take()) {
      BASE_DEBUG(TARGET, "grace period ended; timing out request");
      co_return base::err(ConnectorError::timeout(
          base::BoxError(Error::throughput_below_minimum(options_.minimum_throughput, *failing_throughput))));
    }
    // A fired check timer is replaced once this look is over, and the loop looks again at once.
    if (checked) {
      check_timer.reset();
      check_timer.emplace(start_timer(ex, wakeups, sleep_impl_, resolution_));
      // The new timer was created after seen was read, so the loop starts over with a fresh
      // version instead of waiting on the old one.
      continue;
    }
    co_await wakeups.changed_since(seen);
  }
}

MaybeUploadThroughputCheckFuture::MaybeUploadThroughputCheckFuture(HttpConnectorFuture future)
    : unchecked_(std::move(future)) {}
MaybeUploadThroughputCheckFuture::MaybeUploadThroughputCheckFuture(
    std::unique_ptr<UploadThroughputCheckFuture> check)
    : check_(std::move(check)) {}
MaybeUploadThroughputCheckFuture::MaybeUploadThroughputCheckFuture(
    MaybeUploadThroughputCheckFuture&&) noexcept = default;
MaybeUploadThroughputCheckFuture& MaybeUploadThroughputCheckFuture::operator=(
    MaybeUploadThroughputCheckFuture&&) noexcept = default;
MaybeUploadThroughputCheckFuture::~MaybeUploadThroughputCheckFuture() = default;

MaybeUploadThroughputCheckFuture MaybeUploadThroughputCheckFuture::new_(
    const klt_tamber_types::config_bag::ConfigBag& bag,
    const klt_tamber_runtime_api::client::runtime_components::RuntimeComponents& components,
    HttpConnectorFuture future, std::shared_ptr<const void> keep_alive) {
  // Protection that is absent or disabled yields a plain send. So does a missing UploadThroughput
  // in the interceptor state, through the empty optional that new_inner tests.
  const auto* config = bag.load<stalled_stream_protection::StalledStreamProtectionConfig>();
  if (config != nullptr && config->is_enabled()) {
    const UploadThroughput* upload = bag.interceptor_state().load<UploadThroughput>();
    return new_inner(std::move(future), components.time_source(), components.sleep_impl(),
                     upload != nullptr ? std::optional<UploadThroughput>(*upload) : std::nullopt,
                     MinimumThroughputBodyOptions::from(*config), std::move(keep_alive));
  }
  BASE_DEBUG(TARGET, "no minimum upload throughput checks");
  return new_inner(std::move(future), std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

MaybeUploadThroughputCheckFuture MaybeUploadThroughputCheckFuture::new_inner(
    HttpConnectorFuture future, std::optional<klt_tamber_async::time::SharedTimeSource> time_source,
    std::optional<klt_tamber_async::rt::sleep::SharedAsyncSleep> sleep_impl,
    std::optional<UploadThroughput> upload_throughput, std::optional<MinimumThroughputBodyOptions> options,
    std::shared_ptr<const void> keep_alive) {
  // The check needs all four parts; if one is missing, the send goes ahead without a throughput
  // limit.
  if (time_source && sleep_impl && upload_throughput && options) {
    BASE_DEBUG(TARGET, "applying minimum upload throughput check future",
               base::log::dbg("options", *options));
    return MaybeUploadThroughputCheckFuture(std::make_unique<UploadThroughputCheckFuture>(
        std::move(future), std::move(*time_source), std::move(*sleep_impl), std::move(*upload_throughput),
        *options, std::move(keep_alive)));
  }
  return MaybeUploadThroughputCheckFuture(std::move(future));
}

base::Task<SendResult> MaybeUploadThroughputCheckFuture::get_async() {
  if (check_) {
    // Moving the check into the frame keeps it alive while run() uses its members, and leaves
    // check_ null. A second call then finds both members empty and ends in the fatal error below.
    auto check = std::move(check_);
    co_return co_await check->run();
  }
  if (!unchecked_) base::fatal("a send is awaited once");
  auto future = std::move(*unchecked_);
  unchecked_.reset();
  co_return co_await future.get_async();
}

}  // namespace klt_tamber_runtime::client::http::body::minimum_throughput
