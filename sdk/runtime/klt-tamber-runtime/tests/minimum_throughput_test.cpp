/*
 * Checks the minimum-throughput guards on response bodies and on sends, using a clock that
 * advances in steps. Download tests read a wrapped body on another thread while a script feeds its
 * source, then compare the time and the error with which the read ended. Upload tests let a body
 * wrapper note in a shared throughput log how the connection takes the body, while the checked
 * send reads that log and races it against an answer that the test controls. A stall has to
 * outlast the grace period before it becomes an error, so the expected times are sums of window
 * and grace period.
 */
#include "klt_tamber_runtime/client/http/body/minimum_throughput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "body_reading.h"
#include "harness.h"
#include "stall_rig.h"

namespace {

using namespace klt_tamber_runtime::client::http::body::minimum_throughput;
using harness::SdkBody;
using klt_tamber_runtime::client::stalled_stream_protection::StalledStreamProtectionConfig;
using stall_rig::Feed;
using stall_rig::is_ready;
using stall_rig::STEP;

constexpr auto STALL_TEXT = "minimum throughput was specified at 1 B/s, but throughput of 0 B/s was observed";

base::Duration ms(uint64_t n) { return base::Duration::from_millis(n); }

// Goes through the public configuration, so the limits in these tests are the ones that a user's
// setting produces; only the grace period varies.
MinimumThroughputBodyOptions options(base::Duration grace = base::Duration::from_secs(5)) {
  return MinimumThroughputBodyOptions::from(StalledStreamProtectionConfig::enabled(grace));
}

TEST(MinimumThroughputBodyOptions, AreMadeFromTheStalledStreamConfig) {
  EXPECT_EQ(
      base::debug(options(base::Duration::from_secs(2))),
      "MinimumThroughputBodyOptions { minimum_throughput: Throughput { bytes_read: 1, per_time_elapsed: "
      "1s }, grace_period: 2s, check_window: 1s }");
  const auto e = Error::throughput_below_minimum(options().minimum_throughput, Throughput::zero());
  EXPECT_EQ(e.display(), STALL_TEXT);
  EXPECT_EQ(base::debug(e),
            "ThroughputBelowMinimum { expected: Throughput { bytes_read: 1, per_time_elapsed: 1s }, actual: "
            "Throughput { bytes_read: 0, per_time_elapsed: 1s } }");
}

// A download read continuously while its source feeds it as `script` says: the time the read
// ended, what it delivered, and its error. The clock moves on once the body waits for its next
// check, which it may already do while it still settles the current one: end times are good to
// within a step.
struct Download {
  base::Duration ended;
  body_reading::Read read;
};

Download download(base::Duration grace, const std::function<void(Feed&, base::Duration)>& script,
                  base::Duration limit = base::Duration::from_secs(30)) {
  stall_rig::Clock clock;
  Feed feed;
  SdkBody body = SdkBody::from_stream(std::make_unique<MinimumThroughputDownloadBody>(
      clock.time_source, clock.sleep, feed.body(), options(grace)));
  // Written by the reading thread and compared on this one, hence atomic.
  std::atomic<size_t> received{0};
  auto reading =
      std::async(std::launch::async, [&] { return harness::run(body_reading::drain(body, &received)); });
  // The script also runs once for time 0, before the clock first moves, so a chunk meant for the
  // start is not one step late.
  script(feed, clock.elapsed());
  // The clock moves on only once every chunk fed has reached the reader.
  auto ended = clock.run_until([&] { return is_ready(reading); }, limit,
                               [&](base::Duration now) { script(feed, now); },
                               [&] { return received.load() == feed.pushed(); });
  // If the limit passes without a verdict, closing the feed ends the read; otherwise get() would
  // block forever.
  if (!is_ready(reading)) feed.close();
  return Download{ended, reading.get()};
}

TEST(MinimumThroughputDownloadBody, FailsAStalledDownloadAfterTheGracePeriod) {
  // Headers and then nothing: no verdict for the first 900 ms, then a grace period of 5 s.
  auto d = download(base::Duration::from_secs(5), [](Feed&, base::Duration) {});
  EXPECT_EQ(d.read.error, STALL_TEXT);
  EXPECT_GE(d.ended, ms(5900));
  EXPECT_LE(d.ended, ms(6100));
}

// With no grace period the error comes at the end of the 900 ms in which no verdict is given, 5 s
// earlier than in the test above.
TEST(MinimumThroughputDownloadBody, AZeroGracePeriodFailsAtTheFirstVerdict) {
  auto d = download(base::Duration::zero(), [](Feed&, base::Duration) {});
  EXPECT_EQ(d.read.error, STALL_TEXT);
  EXPECT_GE(d.ended, ms(900));
  EXPECT_LE(d.ended, ms(1100));
}

TEST(MinimumThroughputDownloadBody, BytesDuringTheGracePeriodEndIt) {
  // Data at 3 s ends the grace period begun at 0.9 s; the stall after it gets a full one again.
  auto d = download(base::Duration::from_secs(5), [](Feed& feed, base::Duration now) {
    // Compared for equality, so the time must be one that the clock actually steps on.
    if (now == ms(3000)) feed.push("abc");
  });
  EXPECT_EQ(d.read.bytes, "abc");
  EXPECT_EQ(d.read.error, STALL_TEXT);
  // The bytes from 3 s stay in the 1 s window until 4 s, and a full 5 s of grace follows: 9 s. Had
  // the first grace period gone on running, the read would have failed at about 5.9 s.
  EXPECT_GE(d.ended, ms(9000));
  EXPECT_LE(d.ended, ms(9200));
}

// A zero grace period makes the first bad verdict fatal, so finishing without an error means that
// no check found the window empty.
TEST(MinimumThroughputDownloadBody, ASteadyTrickleNeverFails) {
  auto d = download(
      base::Duration::zero(),
      [](Feed& feed, base::Duration now) {
        // A byte at 0, 0.5, 1 and so on up to 20 s makes 40 + 1 = 41 bytes. On the last step the
        // push comes before the close, so that byte still counts.
        if (now.subsec_millis() % 500 == 0) feed.push("x");
        if (now == ms(20'000)) feed.close();
      },
      base::Duration::from_secs(25));
  EXPECT_EQ(d.read.error, std::nullopt);
  EXPECT_EQ(d.read.bytes, std::string(41, 'x'));
}

// With a zero grace period, a window counted as a stall would fail the read at once. Time without
// any poll from the caller must therefore not count against the source.
TEST(MinimumThroughputDownloadBody, ACallerThatStopsReadingIsNoStall) {
  stall_rig::Clock clock;
  Feed feed;
  SdkBody body = SdkBody::from_stream(std::make_unique<MinimumThroughputDownloadBody>(
      clock.time_source, clock.sleep, feed.body(), options(base::Duration::zero())));
  feed.push("first");
  auto first = harness::run(body.next());
  ASSERT_TRUE(first.has_value() && first->has_value());
  // Minutes pass without a read; the window it then sees holds no polls at all.
  clock.clock.advance(base::Duration::from_secs(180));
  feed.push("second");
  // The source has its data and its end ready before the read resumes, so nothing here waits on
  // the clock, which no longer moves.
  feed.close();
  auto rest = body_reading::read_all(body);
  EXPECT_EQ(rest.error, std::nullopt);
  EXPECT_EQ(rest.bytes, "second");
}

TEST(MinimumThroughputDownloadBody, PassesTheInnerEndAndErrorsThrough) {
  stall_rig::Clock clock;
  SdkBody failing = SdkBody::from_stream(std::make_unique<MinimumThroughputDownloadBody>(
      clock.time_source, clock.sleep, SdkBody::from_stream(std::make_unique<harness::ReplyBody>([] {
        harness::ReplyBody b;
        b.chunks = {"ab"};
        b.fails = true;
        return b;
      }())),
      options()));
  auto read = body_reading::read_all(failing);
  EXPECT_EQ(read.bytes, "ab");
  // The error is the inner body's own text and arrives after the bytes that came before it; the
  // wrapper neither replaces it nor drops the data.
  EXPECT_EQ(read.error, "connection reset while reading the body");
}

// ---- uploads ----------------------------------------------------------------------------------

// A send that answers when the test says so.
class PendingSend {
 public:
  // The future shares the state and not this object. Because answered is never reset, an answer
  // given before the future is awaited is still seen.
  klt_tamber_runtime_api::client::http::HttpConnectorFuture future() const {
    auto st = s_;
    return klt_tamber_runtime_api::client::http::HttpConnectorFuture::pending([st] { return answer(st); });
  }
  // The check has begun to await the answer.
  bool awaited() const {
    std::lock_guard lk(s_->mu);
    return s_->awaited;
  }
  void respond() const {
    // The wakers are taken out under the lock but run after it is released, because the task they
    // wake locks the same mutex.
    std::vector<std::shared_ptr<base::async_detail::Waker>> ws;
    {
      std::lock_guard lk(s_->mu);
      s_->answered = true;
      ws = s_->queue.notify();
    }
    base::async_detail::wake_all(std::move(ws));
  }

 private:
  // mu guards both flags and the queue.
  struct State {
    std::mutex mu;
    bool answered = false;
    bool awaited = false;
    base::async_detail::WaitQueue queue;
  };
  static base::Task<SendResult> answer(std::shared_ptr<State> st) {
    {
      std::lock_guard lk(st->mu);
      st->awaited = true;
    }
    for (;;) {
      uint64_t seen;
      {
        std::lock_guard lk(st->mu);
        if (st->answered) break;
        // The version is read under the same lock as the flag. An answer that arrives between the
        // unlock and the wait changes the version, so the wait notices it and the wake-up is not
        // lost.
        seen = st->queue.version;
      }
      co_await base::async_detail::wait_for_change(st, st->mu, st->queue, seen);
    }
    co_return SendResult(std::in_place, harness::Response(200, SdkBody::from(std::string("done"))));
  }
  std::shared_ptr<State> s_ = std::make_shared<State>();
};

// The request body of a send as the connection sees it, the send's log and the send itself.
struct UploadRig {
  stall_rig::Clock clock;
  Feed feed;
  // The body is given this log here and the check gets it in run(), so what the connection does
  // with the body is what the check judges.
  UploadThroughput throughput{base::Duration::from_secs(1), clock.clock.now()};
  SdkBody body = SdkBody::from_stream(
      std::make_unique<ThroughputReadingBody>(clock.time_source, throughput, feed.body()));
  PendingSend send;

  struct Outcome {
    base::Duration ended;
    SendResult result;
  };
  // Runs the checked send; it answers at `answer_at` unless the check fails it first.
  Outcome run(std::optional<base::Duration> answer_at, base::Duration limit = base::Duration::from_secs(30)) {
    auto check = MaybeUploadThroughputCheckFuture::new_inner(send.future(), clock.time_source, clock.sleep,
                                                             throughput, options());
    EXPECT_TRUE(check.is_checked());
    auto sending = std::async(std::launch::async, [&] { return harness::run(check.get_async()); });
    auto ended = clock.run_until([&] { return is_ready(sending); }, limit,
                                 [&](base::Duration now) {
                                   // The time must fall exactly on a clock step, or the answer is
                                   // never given by this line.
                                   if (answer_at && now == *answer_at) send.respond();
                                 });
    // At the limit the send is answered anyway, so that get() returns and the test can fail on its
    // expectations instead of hanging.
    if (!is_ready(sending)) send.respond();
    return Outcome{ended, sending.get()};
  }
};

TEST(UploadThroughputCheck, FailsASendWhoseConnectionStopsTakingTheBody) {
  UploadRig rig;
  rig.feed.push("abc");
  // This second chunk stays ready and unread, so the data is there and it is the connection that
  // has stopped.
  rig.feed.push("def");
  auto first = harness::run(rig.body.next());
  ASSERT_TRUE(first.has_value() && first->has_value());
  // The bytes sent at 0 leave the window at 1 s; the grace period runs from there.
  auto out = rig.run(std::nullopt);
  ASSERT_FALSE(out.result.has_value());
  EXPECT_TRUE(out.result.error().is_timeout_kind());
  // The connector error only carries the timeout kind; the throughput error itself is its source.
  ASSERT_NE(out.result.error().source(), nullptr);
  EXPECT_EQ(out.result.error().source()->display(), STALL_TEXT);
  EXPECT_GE(out.ended, ms(6000));
  EXPECT_LE(out.ended, ms(6200));
  rig.feed.close();
}

TEST(UploadThroughputCheck, ASlowBodySourceIsNoStall) {
  UploadRig rig;
  // The connection keeps asking; the source never has anything ready.
  auto connection = std::async(std::launch::async, [&] { return body_reading::read_all(rig.body); });
  // 20 s is far beyond the 1 s window plus 5 s of grace after which a stalled connection fails, so
  // a check that blamed the connection would have ended the send long before.
  auto out = rig.run(base::Duration::from_secs(20));
  ASSERT_TRUE(out.result.has_value()) << base::debug(out.result.error());
  EXPECT_EQ(out.result->status(), 200);
  EXPECT_GE(out.ended, base::Duration::from_secs(20));
  // Ends the read that is still pending, without which connection.get() would not return.
  rig.feed.close();
  EXPECT_EQ(connection.get().error, std::nullopt);
}

// A body sent whole before the send is checked (an in-memory one always is) can no longer stall:
// the check awaits the answer with no timer, however long it takes.
TEST(UploadThroughputCheck, AFinishedBodyWaitsForTheAnswerAsLongAsItTakes) {
  UploadRig rig;
  rig.feed.push("whole body");
  rig.feed.close();
  EXPECT_EQ(body_reading::read_all(rig.body).bytes, "whole body");
  auto check = MaybeUploadThroughputCheckFuture::new_inner(rig.send.future(), rig.clock.time_source,
                                                           rig.clock.sleep, rig.throughput, options());
  EXPECT_TRUE(check.is_checked());
  auto sending = std::async(std::launch::async, [&] { return harness::run(check.get_async()); });
  // Makes sure the check is already awaiting the answer before the minute passes; otherwise the
  // time would go by before the check began.
  ASSERT_TRUE(harness::eventually([&] { return rig.send.awaited(); }));
  rig.clock.clock.advance(base::Duration::from_secs(60));
  EXPECT_FALSE(is_ready(sending));
  // No sleep of the check's interval was ever requested, so the check does not merely tolerate the
  // long wait, it sets no timer.
  EXPECT_EQ(rig.clock.sleeps_of(STEP), 0u);
  rig.send.respond();
  auto out = sending.get();
  ASSERT_TRUE(out.has_value()) << base::debug(out.error());
  EXPECT_EQ(out->status(), 200);
  // The finished state outlasts the window: a minute later the report still says complete rather
  // than no bytes.
  EXPECT_EQ(rig.throughput.report(rig.clock.clock.now()).kind, ThroughputReport::Kind::StreamComplete);
}

TEST(MaybeUploadThroughputCheckFuture, ChecksOnlyWithEverythingItNeeds) {
  struct Case {
    std::string name;
    std::optional<StalledStreamProtectionConfig> config;
    bool throughput_in_head;
    bool throughput_in_frozen_layer;
    bool checked;
    std::vector<std::string> log;
  };
  // The fourth case separates the two lookups: the configuration is found in an older layer, but a
  // throughput log counts only in the interceptor state. A log left by an earlier attempt would
  // otherwise be judged against the new send.
  const std::vector<Case> cases = {
      {"no config", std::nullopt, true, false, false, {"no minimum upload throughput checks"}},
      {"both off",
       StalledStreamProtectionConfig::disabled(),
       true,
       false,
       false,
       {"no minimum upload throughput checks"}},
      {"downloads only, nothing stored", StalledStreamProtectionConfig(false, true), false, false, false, {}},
      {"an older attempt's log in an older layer",
       StalledStreamProtectionConfig::enabled(),
       false,
       true,
       false,
       {}},
      {"uploads",
       StalledStreamProtectionConfig::enabled(),
       true,
       false,
       true,
       {"applying minimum upload throughput check future"}},
  };
  stall_rig::Clock clock;
  auto components = *fakes::complete_builder("test")
                         .with_sleep_impl(clock.sleep)
                         .with_time_source(clock.time_source)
                         .build();
  for (const auto& c : cases) {
    base::log::ScopedCapture capture(base::log::Level::Debug);
    harness::ConfigBag bag;
    UploadThroughput throughput(base::Duration::from_secs(1), clock.clock.now());
    harness::Layer layer("older");
    if (c.config) layer.store_put(*c.config);
    if (c.throughput_in_frozen_layer) layer.store_put(throughput);
    bag.push_layer(std::move(layer));
    if (c.throughput_in_head) bag.interceptor_state().store_put(throughput);
    PendingSend send;
    auto future = MaybeUploadThroughputCheckFuture::new_(bag, components, send.future());
    EXPECT_EQ(future.is_checked(), c.checked) << c.name;
    std::vector<std::string> log;
    for (const auto& e : capture.sink().events()) {
      // Other components may log at this level too, so only this module's messages are compared.
      if (e.target == TARGET) log.push_back(e.message);
    }
    EXPECT_EQ(log, c.log) << c.name;
    // Answered before it is awaited, so the future must finish whether or not a check was put
    // around the send.
    send.respond();
    EXPECT_TRUE(harness::run(future.get_async()).has_value()) << c.name;
  }
}

}  // namespace
