#include "klt_tamber_runtime/client/retries/token_bucket.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "base/log.h"

namespace {

using klt_tamber_runtime::client::retries::token_bucket::ErrorKind;
using klt_tamber_runtime::client::retries::token_bucket::OwnedSemaphorePermit;
using klt_tamber_runtime::client::retries::token_bucket::TokenBucket;

TEST(TokenBucket, AcquireTakesTheCostOfTheKindOrNothing) {
  struct Case {
    size_t available;
    ErrorKind kind;
    bool granted;
    size_t left;
  };
  const Case cases[] = {
      {500, ErrorKind::TransientError, true, 490}, {500, ErrorKind::ThrottlingError, true, 495},
      {500, ErrorKind::ServerError, true, 495},    {500, ErrorKind::ClientError, true, 495},
      {10, ErrorKind::TransientError, true, 0},    {5, ErrorKind::TransientError, false, 5},
      {5, ErrorKind::ServerError, true, 0},        {0, ErrorKind::ThrottlingError, false, 0},
      {9, ErrorKind::TransientError, false, 9},    {9, ErrorKind::ServerError, true, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.available << " "
                                    << klt_tamber_types::retry::error_kind_name(c.kind));
    // Only the count matters to acquire; the regeneration limit is tested below.
    TokenBucket b(c.available);
    auto permit = b.acquire(c.kind);
    EXPECT_EQ(permit.has_value(), c.granted);
    EXPECT_EQ(b.available_permits(), c.left);
    if (permit) {
      EXPECT_EQ(permit->num_permits(), c.available - c.left);
    }
  }
}

TEST(TokenBucket, RegenerationStopsAtTheLimitButReturnedPermitsDoNot) {
  base::log::ScopedCapture capture;
  TokenBucket b;
  b.regenerate_a_token();
  EXPECT_EQ(b.available_permits(), 500u);
  EXPECT_FALSE(capture.sink().contains("adding 1 back into the bucket"));

  auto permit = b.acquire(ErrorKind::TransientError);
  ASSERT_TRUE(permit);
  for (int i = 0; i < 10; ++i) b.regenerate_a_token();
  EXPECT_EQ(b.available_permits(), 500u);
  EXPECT_TRUE(capture.sink().contains("adding 1 back into the bucket"));
  permit.reset();
  EXPECT_EQ(b.available_permits(), 510u);
  b.regenerate_a_token();
  EXPECT_EQ(b.available_permits(), 510u);
}

TEST(TokenBucket, ForgottenPermitsAreLostAndCopiesShareTokens) {
  TokenBucket a;
  TokenBucket copy = a;
  auto permit = copy.acquire(ErrorKind::ThrottlingError);
  ASSERT_TRUE(permit);
  EXPECT_EQ(a.available_permits(), 495u);
  std::move(*permit).forget();
  permit.reset();
  EXPECT_EQ(a.available_permits(), 495u);
  EXPECT_EQ(copy.available_permits(), 495u);

  // Moving a permit moves the tokens it owes; assigning over one returns the old one's tokens.
  auto first = a.acquire(ErrorKind::TransientError);
  auto second = a.acquire(ErrorKind::ServerError);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(a.available_permits(), 480u);
  OwnedSemaphorePermit moved = std::move(*first);
  first.reset();
  EXPECT_EQ(a.available_permits(), 480u);
  moved = std::move(*second);
  EXPECT_EQ(a.available_permits(), 490u);
  second.reset();
  EXPECT_EQ(a.available_permits(), 490u);
}

TEST(TokenBucket, ConcurrentTakersNeverOverdrawTheBucket) {
  // 4 threads race for 100 tokens with permits of 10 they keep: exactly 10 permits are granted.
  TokenBucket bucket(100);
  std::vector<std::vector<OwnedSemaphorePermit>> held(4);
  std::vector<std::thread> threads;
  for (auto& mine : held) {
    threads.emplace_back([&bucket, &mine] {
      for (int i = 0; i < 50; ++i) {
        if (auto p = bucket.acquire(ErrorKind::TransientError)) mine.push_back(std::move(*p));
      }
    });
  }
  for (auto& t : threads) t.join();
  size_t granted = 0;
  for (const auto& mine : held) granted += mine.size();
  EXPECT_EQ(granted, 10u);
  EXPECT_EQ(bucket.available_permits(), 0u);
  held.clear();
  EXPECT_EQ(bucket.available_permits(), 100u);
}

TEST(TokenBucket, DebugForm) {
  EXPECT_EQ(base::debug(TokenBucket()),
            "TokenBucket { semaphore: Semaphore { permits: 500 }, max_permits: 500, timeout_retry_cost: 10, "
            "retry_cost: 5 }");
}

}  // namespace
