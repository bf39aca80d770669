#pragma once
// Minimum throughput on streamed bodies, so that a stalled transfer fails after a grace period
// instead of hanging. Downloads: the response body judges its own log on every read and fails
// the read. Uploads: the request body records how the connection pulls from it, and a check that
// runs beside the send judges that log every tenth of the window and fails the send; a body already
// sent whole (in memory) cannot stall, and its send is awaited with no check running.
//
// The system polls nothing: a read that is still outstanding when a check comes round counts as
// the stream being asked for data that was not ready.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/async/runtime.h"
#include "base/debug.h"
#include "base/error.h"
#include "base/result.h"
#include "base/time.h"
#include "klt_tamber_async/sleep.h"
#include "klt_tamber_async/time.h"
#include "klt_tamber_runtime/client/http/body/minimum_throughput/throughput.h"
#include "klt_tamber_runtime/client/stalled_stream_protection.h"
#include "klt_tamber_runtime_api/client/http.h"
#include "klt_tamber_runtime_api/client/result.h"
#include "klt_tamber_runtime_api/client/runtime_components.h"
#include "klt_tamber_runtime_api/http/response.h"
#include "klt_tamber_types/body.h"
#include "klt_tamber_types/config_bag.h"

namespace klt_tamber_runtime::client::http::body::minimum_throughput {

struct MinimumThroughputBodyOptions {
  Throughput minimum_throughput;
  base::Duration grace_period;
  base::Duration check_window;

  // 1 B/s over a one-second window, with the configuration's grace period.
  static MinimumThroughputBodyOptions from(const stalled_stream_protection::StalledStreamProtectionConfig& c);
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("MinimumThroughputBodyOptions")
        .field("minimum_throughput", minimum_throughput)
        .field("grace_period", grace_period)
        .field("check_window", check_window)
        .finish();
  }
};

// "minimum throughput was specified at 1 B/s, but throughput of 0 B/s was observed"
class Error final : public base::Error {
 public:
  enum class Kind { ThroughputBelowMinimum };
  static Error throughput_below_minimum(Throughput expected, Throughput actual) {
    return Error(expected, actual);
  }
  Kind kind() const { return Kind::ThroughputBelowMinimum; }
  const Throughput& expected() const { return expected_; }
  const Throughput& actual() const { return actual_; }
  std::string display() const override {
    return "minimum throughput was specified at " + expected_.display() + ", but throughput of " +
           actual_.display() + " was observed";
  }
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("ThroughputBelowMinimum").field("expected", expected_).field("actual", actual_).finish();
  }

 private:
  Error(Throughput expected, Throughput actual) : expected_(expected), actual_(actual) {}
  Throughput expected_;
  Throughput actual_;
};

// The upload log, shared by the request body and the check beside the send; every operation takes
// the lock for its whole length.
class UploadThroughput {
 public:
  static constexpr std::string_view TYPE_PATH =
      "klt_tamber_runtime::client::http::body::minimum_throughput::UploadThroughput";

  UploadThroughput(base::Duration window, base::SystemTime now);

  base::Duration resolution() const;
  void push_pending(base::SystemTime now);
  void push_bytes_transferred(base::SystemTime now, uint64_t bytes);
  bool mark_complete();
  // The request body has ended: no report can find a stall any more.
  bool is_complete() const;
  ThroughputReport report(base::SystemTime now);
  // A read of the request body has started and not yet ended. The check counts an outstanding read
  // as a pending poll at each of its rounds.
  void set_read_outstanding(bool outstanding);
  // A report that first counts an outstanding read as pending at `now`.
  ThroughputReport check(base::SystemTime now);

  bool same_log(const UploadThroughput& o) const { return s_ == o.s_; }
  void debug_fmt(base::Formatter& f) const;

 private:
  struct State {
    State(base::Duration window, base::SystemTime now) : logs(window, now) {}
    mutable std::mutex mu;
    ThroughputLogs logs;
    bool read_outstanding = false;
  };
  std::shared_ptr<State> s_;
};

// A response body whose every read is recorded and the log judged: once the throughput has stayed
// below the minimum for the whole grace period the read fails with Error. Its log starts when it is
// built. Read by one reader at a time.
class MinimumThroughputDownloadBody final : public klt_tamber_types::body::BodyStream {
 public:
  MinimumThroughputDownloadBody(klt_tamber_async::time::SharedTimeSource time_source,
                                klt_tamber_async::rt::sleep::SharedAsyncSleep sleep_impl,
                                klt_tamber_types::SdkBody body, MinimumThroughputBodyOptions options);
  ~MinimumThroughputDownloadBody() override;

  base::Task<klt_tamber_types::body::Chunk> next() override;
  base::Task<klt_tamber_types::body::TrailersResult> trailers() override;
  bool is_end_stream() const override;
  klt_tamber_types::body::SizeHint size_hint() const override;
  // When the inner body has its next chunk at hand and no read of it is in flight.
  bool next_ready() const override;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// A request body that records each chunk the connection takes into the upload log, and marks the
// stream complete at its end.
class ThroughputReadingBody final : public klt_tamber_types::body::BodyStream {
 public:
  ThroughputReadingBody(klt_tamber_async::time::SharedTimeSource time_source, UploadThroughput throughput,
                        klt_tamber_types::SdkBody body)
      : time_source_(std::move(time_source)), throughput_(std::move(throughput)), inner_(std::move(body)) {}

  base::Task<klt_tamber_types::body::Chunk> next() override;
  base::Task<klt_tamber_types::body::TrailersResult> trailers() override { return inner_.trailers(); }
  bool is_end_stream() const override { return inner_.is_end_stream(); }
  klt_tamber_types::body::SizeHint size_hint() const override { return inner_.size_hint(); }
  bool next_ready() const override { return inner_.next_ready(); }

 private:
  klt_tamber_async::time::SharedTimeSource time_source_;
  UploadThroughput throughput_;
  klt_tamber_types::SdkBody inner_;
};

using SendResult = base::Result<klt_tamber_runtime_api::http::Response,
                                klt_tamber_runtime_api::client::result::ConnectorError>;

// The send of one attempt, checked or not. Awaiting it gives the connector's result, or, when the
// upload stalled past the grace period, a time-out ConnectorError whose source is Error.
class MaybeUploadThroughputCheckFuture {
 public:
  // Checked when the bag's stalled-stream configuration enables either direction and the components
  // and the head layer hold what the check needs. `keep_alive` is held until the send has ended.
  static MaybeUploadThroughputCheckFuture new_(
      const klt_tamber_types::config_bag::ConfigBag& bag,
      const klt_tamber_runtime_api::client::runtime_components::RuntimeComponents& components,
      klt_tamber_runtime_api::client::http::HttpConnectorFuture future,
      std::shared_ptr<const void> keep_alive = {});
  static MaybeUploadThroughputCheckFuture new_inner(
      klt_tamber_runtime_api::client::http::HttpConnectorFuture future,
      std::optional<klt_tamber_async::time::SharedTimeSource> time_source,
      std::optional<klt_tamber_async::rt::sleep::SharedAsyncSleep> sleep_impl,
      std::optional<UploadThroughput> upload_throughput, std::optional<MinimumThroughputBodyOptions> options,
      std::shared_ptr<const void> keep_alive = {});

  MaybeUploadThroughputCheckFuture(MaybeUploadThroughputCheckFuture&&) noexcept;
  MaybeUploadThroughputCheckFuture& operator=(MaybeUploadThroughputCheckFuture&&) noexcept;
  ~MaybeUploadThroughputCheckFuture();

  bool is_checked() const { return check_ != nullptr; }
  // Spends the future.
  base::Task<SendResult> get_async();

 private:
  class UploadThroughputCheckFuture;
  explicit MaybeUploadThroughputCheckFuture(klt_tamber_runtime_api::client::http::HttpConnectorFuture future);
  explicit MaybeUploadThroughputCheckFuture(std::unique_ptr<UploadThroughputCheckFuture> check);

  std::optional<klt_tamber_runtime_api::client::http::HttpConnectorFuture> unchecked_;
  std::unique_ptr<UploadThroughputCheckFuture> check_;
};

}  // namespace klt_tamber_runtime::client::http::body::minimum_throughput
