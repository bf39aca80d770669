/*
 * Exercises a token bucket whose fill rate adapts to throttling. The update call measures the
 * request rate in half-second buckets and sets the fill rate from it, while the acquire call
 * charges tokens and answers with a grant or a delay. Time is passed in as plain seconds, so no
 * test sleeps. The builder starts a limiter in the middle of its life, and snapshot reads back the
 * state that both calls share.
 */
#include "klt_tamber_runtime/client/retries/client_rate_limiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "base/log.h"

namespace {

using namespace klt_tamber_runtime::client::retries::client_rate_limiter;

TEST(ClientRateLimiter, ANewLimiterOnlyMeasures) {
  const double t0 = 1000.3;
  ClientRateLimiter limiter(t0);
  Inner s = limiter.snapshot();
  EXPECT_EQ(s.measured_tx_rate, 0.5);
  // Bucket times are rounded down to the half second, so 1000.3 falls into the bucket that starts
  // at 1000.0.
  EXPECT_EQ(s.last_tx_rate_bucket, 1000.0);
  EXPECT_EQ(s.time_of_last_throttle, t0);
  EXPECT_EQ(s.max_capacity, std::numeric_limits<double>::max());
  EXPECT_EQ(s.fill_rate, 0.0);
  EXPECT_FALSE(s.enabled);
  EXPECT_FALSE(s.last_timestamp.has_value());

  // However fast the requests come, and whatever their kind, none waits before the first throttle.
  for (int i = 0; i < 200; ++i) {
    // The 200 steps cover 0.199 seconds and end near 1000.499, still inside the first bucket, so
    // the measured rate is not recomputed during the loop.
    const double t = t0 + i * 0.001;
    for (auto kind : {RequestReason::FirstAttempt, RequestReason::Retry, RequestReason::ThrottledRetry})
      EXPECT_TRUE(limiter.acquire_permission_to_send_a_request(t, kind).granted());
    limiter.update_rate_limiter(t, false);
  }
  s = limiter.snapshot();
  EXPECT_FALSE(s.enabled);
  // Updates work out a fill rate even while the limiter is disabled; it started at 0 and has been
  // raised to at least the floor of 0.5.
  EXPECT_GE(s.fill_rate, 0.5);
}

TEST(ClientRateLimiter, TheFirstThrottleCutsToSeventyPercentAndEnables) {
  base::log::ScopedCapture capture(base::log::Level::Debug);
  // Same half-second bucket as the last measurement, so the measured rate stays 10.
  ClientRateLimiter limiter =
      ClientRateLimiterBuilder().measured_tx_rate(10).last_tx_rate_bucket(5.0).build();
  // 5.2 rounds down to 5.0, the bucket already recorded. The limiter is not enabled yet, so the
  // cut starts from the measured rate alone: 10 * 0.7 = 7.
  limiter.update_rate_limiter(5.2, true);
  Inner s = limiter.snapshot();
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.measured_tx_rate, 10.0);
  EXPECT_EQ(s.last_max_rate, 10.0);
  EXPECT_EQ(s.time_of_last_throttle, 5.2);
  EXPECT_DOUBLE_EQ(s.fill_rate, 7.0);
  EXPECT_DOUBLE_EQ(s.max_capacity, 7.0);
  EXPECT_LE(s.current_capacity, 7.0);
  // The bucket is still open, so the request is counted but not yet turned into a rate.
  EXPECT_EQ(s.request_count, 1u);

  // While enabled, a throttle starts from the smaller of the measured rate and the fill rate.
  limiter.update_rate_limiter(5.3, true);
  s = limiter.snapshot();
  // The smaller of 10 measured and 7 filled is 7, which becomes the new last maximum, and 7 * 0.7
  // gives 4.9.
  EXPECT_DOUBLE_EQ(s.last_max_rate, 7.0);
  EXPECT_DOUBLE_EQ(s.fill_rate, 4.9);

  int enabled_lines = 0;
  for (const auto& e : capture.sink().events())
    enabled_lines += e.message == "client rate limiting has been enabled";
  // Two throttles arrived, but the message belongs to the change from disabled to enabled and must
  // not repeat.
  EXPECT_EQ(enabled_lines, 1);
  EXPECT_TRUE(capture.sink().contains("client rate limiter state has been updated"));
}

TEST(ClientRateLimiter, SuccessesFollowTheCubicCurveUpToTwiceTheMeasuredRate) {
  const double throttle_at = 100.0;
  const double last_max = 10.0;
  // Seconds the curve needs to climb back to the old maximum: the cube root of 10 * 0.3 / 0.4 =
  // 7.5, about 1.957. The rate is 0.4 * (elapsed - recovery)^3 + 10, so at the throttle itself it
  // is 10 - 0.4 * 7.5 = 7.
  const double recovery = std::pow(last_max * 0.30000000000000004 / 0.4, 0.3333333333333333);
  struct Case {
    const char* name;
    double t;
    double measured;
    double fill_rate;
  };
  // Three seconds past recovery the curve gives 10 + 0.4 * 27 = 20.8, but twice the measured 6
  // caps it at 12. Twenty seconds before the throttle the cube is far below zero, so the floor of
  // 0.5 applies.
  const Case cases[] = {
      {"at the throttle: 70 %", throttle_at, 100, 7.0},
      {"after the recovery time: the old rate", throttle_at + recovery, 100, 10.0},
      {"two seconds beyond: grows with the cube", throttle_at + recovery + 2, 100, 10.0 + 0.4 * 8},
      {"capped at twice the measured rate", throttle_at + recovery + 3, 6, 12.0},
      {"long before: the cube goes below the floor", throttle_at - 20, 100, 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The measuring bucket lies ahead, so the measured rate stays as given.
    ClientRateLimiter limiter = ClientRateLimiterBuilder()
                                    .last_max_rate(last_max)
                                    .time_of_last_throttle(throttle_at)
                                    .measured_tx_rate(c.measured)
                                    .last_tx_rate_bucket(1e6)
                                    .enabled(true)
                                    .build();
    limiter.update_rate_limiter(c.t, false);
    Inner s = limiter.snapshot();
    EXPECT_NEAR(s.fill_rate, c.fill_rate, 1e-9);
    // The capacity follows the fill rate but has its own floor of 1, which matters in the last
    // case, where the rate is 0.5.
    EXPECT_NEAR(s.max_capacity, std::max(c.fill_rate, 1.0), 1e-9);
  }
}

TEST(ClientRateLimiter, RatesNeverFallBelowTheirFloors) {
  // Both paths reach zero before the floors apply: the success path is capped at 2 * 0, and the
  // throttled path takes 70 percent of 0.
  for (bool throttled : {false, true}) {
    SCOPED_TRACE(throttled);
    ClientRateLimiter limiter =
        ClientRateLimiterBuilder().measured_tx_rate(0).last_tx_rate_bucket(1e6).build();
    limiter.update_rate_limiter(50.0, throttled);
    Inner s = limiter.snapshot();
    EXPECT_EQ(s.fill_rate, 0.5);
    EXPECT_EQ(s.max_capacity, 1.0);
  }
}

TEST(ClientRateLimiter, EnabledRequestsAreChargedAndDelayed) {
  struct Case {
    const char* name;
    double capacity;
    double fill_rate;
    double elapsed;  // since the last refill
    RequestReason kind;
    std::optional<double> delay_secs;
    // May be negative: the cost is charged at once even when the caller is told to wait, and later
    // requests inherit the debt.
    double left;
  };
  // A first attempt costs 1 token, a retry 5 and a throttled retry 10. The delay is the shortfall
  // divided by the fill rate, so the first case waits (5 - 0.5) / 0.5 = 9 seconds. In the refill
  // case 3 + 2 * 1 is exactly 5, and an exact match is granted.
  const Case cases[] = {
      {"retry beyond the tokens", 0.5, 0.5, 0, RequestReason::Retry, 9.0, -4.5},
      {"first attempt within the tokens", 2, 0.5, 0, RequestReason::FirstAttempt, std::nullopt, 1},
      {"throttled retry on an empty bucket", 0, 2, 0, RequestReason::ThrottledRetry, 5.0, -10},
      {"refilled in time", 3, 1, 2, RequestReason::Retry, std::nullopt, 0},
      {"refill stops at the capacity", 9, 4, 10, RequestReason::ThrottledRetry, 0.25, -1},
      {"already in debt", -4.5, 0.5, 0, RequestReason::FirstAttempt, 11.0, -5.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A maximum of 9 is below the cost of a throttled retry, so even a full bucket makes it wait:
    // 9 + 40 is cut to 9, and the missing token takes 1 / 4 second.
    ClientRateLimiter limiter = ClientRateLimiterBuilder()
                                    .enabled(true)
                                    .current_capacity(c.capacity)
                                    .fill_rate(c.fill_rate)
                                    .max_capacity(9)
                                    .last_timestamp(10)
                                    .build();
    auto decision = limiter.acquire_permission_to_send_a_request(10 + c.elapsed, c.kind);
    if (c.delay_secs) {
      ASSERT_FALSE(decision.granted());
      // The expected value goes through a conversion from seconds to a duration, which allows an
      // exact comparison.
      EXPECT_EQ(*decision.delay, *base::Duration::try_from_secs_f64(*c.delay_secs));
    } else {
      EXPECT_TRUE(decision.granted());
    }
    Inner s = limiter.snapshot();
    EXPECT_DOUBLE_EQ(s.current_capacity, c.left);
    // The refill time advances on refusals too; otherwise the same elapsed seconds would be
    // credited again on the next call.
    EXPECT_EQ(s.last_timestamp, 10 + c.elapsed);
  }
}

TEST(ClientRateLimiter, ALimiterWithNoFillRateWaitsAsLongAsADurationAllows) {
  // Built by hand with no rate, the wait is infinite; it must come back as a duration, not overflow.
  ClientRateLimiter limiter = ClientRateLimiterBuilder().enabled(true).last_timestamp(1).build();
  // The elapsed second adds 1 * 0 tokens, which leaves a shortfall of 5 to be divided by a rate of
  // 0.
  auto decision = limiter.acquire_permission_to_send_a_request(2, RequestReason::Retry);
  ASSERT_FALSE(decision.granted());
  EXPECT_EQ(*decision.delay, base::Duration::max());
}

TEST(ClientRateLimiter, TheMeasuredRateMovesOnlyWhenAHalfSecondBucketCloses) {
  ClientRateLimiter limiter =
      ClientRateLimiterBuilder().measured_tx_rate(0.5).last_tx_rate_bucket(10.0).build();
  limiter.update_rate_limiter(10.1, false);
  limiter.update_rate_limiter(10.3, false);
  Inner s = limiter.snapshot();
  EXPECT_EQ(s.measured_tx_rate, 0.5);
  EXPECT_EQ(s.request_count, 2u);
  // 10.6 belongs to the bucket at 10.5, so this call closes the previous one, and the request that
  // closes it is counted there.
  limiter.update_rate_limiter(10.6, false);
  s = limiter.snapshot();
  // Three requests over the half second since 10.0: 6 per second, smoothed with the old 0.5.
  EXPECT_DOUBLE_EQ(s.measured_tx_rate, 6 * 0.8 + 0.5 * 0.19999999999999996);
  EXPECT_EQ(s.request_count, 0u);
  EXPECT_EQ(s.last_tx_rate_bucket, 10.5);
}

TEST(ClientRateLimiter, CopiesShareStateAndTheDebugFormListsEveryField) {
  ClientRateLimiter a = ClientRateLimiterBuilder().last_tx_rate_bucket(1e6).build();
  ClientRateLimiter b = a;
  b.update_rate_limiter(1.0, true);
  EXPECT_TRUE(a.snapshot().enabled);
  // A builder with nothing set starts from zeros, except that the maximum capacity is the largest
  // double.
  EXPECT_EQ(base::debug(ClientRateLimiterBuilder().build()),
            "ClientRateLimiter { inner: Inner { fill_rate: 0.0, max_capacity: 1.7976931348623157e308, "
            "current_capacity: 0.0, last_timestamp: None, enabled: false, measured_tx_rate: 0.0, "
            "last_tx_rate_bucket: 0.0, request_count: 0, last_max_rate: 0.0, time_of_last_throttle: 0.0 } }");
}

}  // namespace
