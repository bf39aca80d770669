/*
 * Drives the lazy identity cache with a manual clock and checks when it serves a stored identity
 * and when it asks the resolver again. A test wraps a ScriptedResolver in a shared resolver, sends
 * requests through a Rig, and tells from the number in the returned user name which resolver call
 * made the identity. Time stands still until a test advances the clock, so expiries and time-outs
 * fall on exact seconds. Where a load has to wait, the request runs on its own thread, and the
 * test advances the clock only once that load's timers are waiting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "harness.h"
#include "klt_tamber_runtime/client/identity/cache.h"

namespace {

using namespace std::chrono_literals;
using harness::eventually;
using harness::RuntimeComponents;
using klt_tamber_runtime::client::identity::cache::IdentityCache;
using klt_tamber_types::config_bag::ConfigBag;
using torvo_test_harness::ManualClock;
namespace api = klt_tamber_runtime_api::client;
namespace lazy = klt_tamber_runtime::client::identity::cache::lazy;

base::Duration secs(uint64_t s) { return base::Duration::from_secs(s); }

// Answers with a numbered identity; optionally after a wait on the clock, or with an error first.
struct ScriptedResolver : api::identity::ResolveIdentity {
  // Reached through a shared_ptr, so copies of the resolver share one script and one count. A test
  // can therefore read calls, or change the delay between requests, through the ScriptedResolver
  // it kept, and the const resolve_identity can still count.
  struct State {
    std::atomic<int> calls{0};
    std::optional<base::Duration> lifetime;  // none: no expiration
    std::optional<base::Duration> delay;     // waits this long on the components' sleep
    int fail_first = 0;                      // so many calls fail
  };
  std::shared_ptr<State> st = std::make_shared<State>();
  void debug_fmt(base::Formatter& f) const override { f.write("ScriptedResolver"); }
  api::identity::IdentityFuture resolve_identity(const RuntimeComponents& rc,
                                                 const ConfigBag&) const override {
    // Counted on entry, before any wait or failure, so a load that fails or times out still uses
    // up its number and the next load returns user2.
    const int n = ++st->calls;
    // The time is read when the load is requested, not when make runs. With a delay of 1 s and a
    // lifetime of 60 s, a load requested at 0 gives an identity that expires at 60, not 61. The
    // lambda holds its own pointer to the state, so a pending future does not depend on the
    // resolver object.
    auto make = [st = st, n,
                 now =
                     (*rc.time_source())->now()]() -> base::Result<api::identity::Identity, base::BoxError> {
      // Call numbers start at 1, so fail_first = 1 fails call 1 and lets call 2 through.
      if (n <= st->fail_first) return base::err(fakes::msg("resolver failed " + std::to_string(n)));
      std::optional<base::SystemTime> exp;
      if (st->lifetime) exp = *now.checked_add(*st->lifetime);
      return api::identity::Identity::new_(fakes::Login{"user" + std::to_string(n)}, exp);
    };
    if (!st->delay) return api::identity::IdentityFuture::ready(make());
    // The sleep comes from the components, which in a Rig means the manual clock: a delayed load
    // ends only when a test advances the time.
    auto sleep = std::make_shared<klt_tamber_async::rt::sleep::Sleep>((*rc.sleep_impl())->sleep(*st->delay));
    return api::identity::IdentityFuture::pending(
        [sleep, make]() -> base::Task<base::Result<api::identity::Identity, base::BoxError>> {
          co_await sleep->wait();
          co_return make();
        });
  }
};

// One set of components on one manual clock, with the ways to send a request through a cache. A
// cache is passed in with each call and not held here, so a test chooses its jitter and time-outs
// itself.
struct Rig {
  ManualClock clock{*base::SystemTime::from_unix(1'000'000, 0)};
  // The initializer reads clock, so clock must stay declared before this member.
  RuntimeComponents components = [this] {
    auto b = fakes::complete_builder("lazy");
    b.set_time_source(clock.time_source()).set_sleep_impl(clock.async_sleep());
    return *std::move(b).build();
  }();
  ConfigBag bag;

  // Runs the request to its end on the calling thread. With a delayed resolver this blocks until
  // some other thread advances the clock, which is why such loads go through start().
  base::Result<api::identity::Identity, base::BoxError> resolve(
      const api::identity::SharedIdentityCache& cache, const api::identity::SharedIdentityResolver& r) {
    auto fut = cache->resolve_cached_identity(r, components, bag);
    return harness::run(fut.get_async());
  }
  std::future<base::Result<api::identity::Identity, base::BoxError>> start(
      const api::identity::SharedIdentityCache& cache, const api::identity::SharedIdentityResolver& r) {
    // The cache and the resolver are copied into the thread's task, but the rig is captured by
    // pointer and must outlive the returned future.
    return std::async(std::launch::async, [this, cache, r] { return resolve(cache, r); });
  }
  // Turns a result into one string, so a failed request shows up in an EXPECT_EQ as its error text
  // instead of a null access.
  std::string user(const api::identity::SharedIdentityCache& cache,
                   const api::identity::SharedIdentityResolver& r) {
    auto id = resolve(cache, r);
    if (!id) return "error: " + id.error().display();
    return id->data<fakes::Login>()->user;
  }
};

// Replaces the jitter source by a constant, which makes the last second of serving exact.
api::identity::SharedIdentityCache fixed_jitter(double fraction) {
  return IdentityCache::lazy().buffer_time_jitter_fraction([fraction] { return fraction; }).build();
}

// The numbers put the default buffer at 10 s. With 900 s and no jitter the bound is 890, so 889 is
// served and 890 is not. A fraction of 0.499 gives back 4.99 s: the bound is 894.99, so 894 is
// served. One hour at 0.25 gives 3600 + 2.5 - 10 = 3592.5, so 3592 is served.
TEST(LazyCache, ServesUntilExpiryLessBufferAndJitter) {
  struct Case {
    std::string name;
    std::optional<uint64_t> lifetime;  // seconds; none: no expiration (900 s default)
    double jitter;
    uint64_t last_served;  // seconds after the load that still get the cached identity
  };
  const Case cases[] = {
      // Served while now < expiry + buffer*fraction - buffer.
      {"default expiration, no jitter", std::nullopt, 0.0, 889},
      {"default expiration, most jitter", std::nullopt, 0.499, 894},
      {"one hour, no jitter", 3600, 0.0, 3589},
      {"one hour, a quarter", 3600, 0.25, 3592},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    ScriptedResolver resolver;
    if (c.lifetime) resolver.st->lifetime = secs(*c.lifetime);
    auto r = api::identity::SharedIdentityResolver::new_(resolver);
    auto cache = fixed_jitter(c.jitter);
    EXPECT_EQ(rig.user(cache, r), "user1");
    rig.clock.advance(secs(c.last_served));
    EXPECT_EQ(rig.user(cache, r), "user1");
    // One second more crosses the bound in each case. It also shows that the hit just before did
    // not extend the stored identity's life.
    rig.clock.advance(secs(1));
    EXPECT_EQ(rig.user(cache, r), "user2");
    // Two calls for three requests: the middle one never reached the resolver.
    EXPECT_EQ(resolver.st->calls, 2);
  }
}

// A lifetime of 1 s is shorter than the buffer, so the identity is already too old when stored.
// Even with a jitter fraction of 0.499 the bound is 1 + 4.99 - 10, about 4 s before the load. The
// clock never moves here, so only the buffer can cause the reloads.
TEST(LazyCache, AShortLivedIdentityIsReloadedEveryTime) {
  Rig rig;
  ScriptedResolver resolver;
  resolver.st->lifetime = secs(1);
  auto r = api::identity::SharedIdentityResolver::new_(resolver);
  auto cache = IdentityCache::lazy().build();
  EXPECT_EQ(rig.user(cache, r), "user1");
  EXPECT_EQ(rig.user(cache, r), "user2");
  EXPECT_EQ(rig.user(cache, r), "user3");
}

TEST(LazyCache, ConcurrentFirstCallersShareOneLoad) {
  Rig rig;
  ScriptedResolver resolver;
  resolver.st->delay = secs(1);
  auto r = api::identity::SharedIdentityResolver::new_(resolver);
  auto cache = IdentityCache::lazy().build();
  auto a = rig.start(cache, r);
  // Nothing makes sure that this thread has reached the cache when the clock moves. The test holds
  // either way: a late caller finds the finished identity stored, and the resolver is still called
  // once.
  auto b = rig.start(cache, r);
  // The loader races the resolver's wait against its load time-out; the other caller waits for it.
  ASSERT_TRUE(eventually([&] { return rig.clock.waiting() == 2; }));
  rig.clock.advance(secs(1));
  auto ia = a.get();
  auto ib = b.get();
  ASSERT_TRUE(ia.has_value() && ib.has_value());
  // These are pointers, so the check is for the same object and not merely for equal user names.
  EXPECT_EQ(ia->data<fakes::Login>(), ib->data<fakes::Login>()) << "one identity, shared";
  EXPECT_EQ(resolver.st->calls, 1);
}

TEST(LazyCache, AFailedLoadCachesNothingAndTheWaiterLoadsItself) {
  Rig rig;
  ScriptedResolver resolver;
  resolver.st->delay = secs(1);
  resolver.st->fail_first = 1;
  auto r = api::identity::SharedIdentityResolver::new_(resolver);
  auto cache = IdentityCache::lazy().build();
  auto a = rig.start(cache, r);
  // Waiting for the first caller's two timers before starting the second makes the first caller
  // the loader, and so the one that gets the error.
  ASSERT_TRUE(eventually([&] { return rig.clock.waiting() == 2; }));
  auto b = rig.start(cache, r);
  ASSERT_TRUE(eventually([&] { return rig.clock.waiting() == 2 && resolver.st->calls == 1; }));
  rig.clock.advance(secs(1));
  auto ia = a.get();
  ASSERT_FALSE(ia.has_value());
  EXPECT_EQ(ia.error().display(), "resolver failed 1");
  // The second caller now runs its own load.
  ASSERT_TRUE(eventually([&] { return resolver.st->calls == 2 && rig.clock.waiting() == 2; }));
  // The second load began after the first advance, so its delay of 1 s needs an advance of its
  // own.
  rig.clock.advance(secs(1));
  auto ib = b.get();
  ASSERT_TRUE(ib.has_value()) << base::debug(ib.error());
  EXPECT_EQ(ib->data<fakes::Login>()->user, "user2");
  // Served from the cache. The resolver still has its delay, so a miss would block this thread on
  // a clock that nobody advances.
  EXPECT_EQ(rig.user(cache, r), "user2");
}

TEST(LazyCache, ASlowResolverTimesOutAndTheNextRequestLoadsAgain) {
  struct Case {
    std::optional<uint64_t> load_timeout;
    std::string text;
  };
  for (const auto& c : {Case{std::nullopt, "identity resolver timed out after 5s"},
                        Case{2, "identity resolver timed out after 2s"}}) {
    Rig rig;
    ScriptedResolver resolver;
    // Far longer than both time-outs, so the load timer always ends the race.
    resolver.st->delay = secs(60);
    auto r = api::identity::SharedIdentityResolver::new_(resolver);
    auto builder = IdentityCache::lazy();
    if (c.load_timeout) builder = std::move(builder).load_timeout(secs(*c.load_timeout));
    auto cache = std::move(builder).build();
    auto a = rig.start(cache, r);
    // Both timers must be waiting before the clock moves; one registered after the advance would
    // count from the later time and not fire.
    ASSERT_TRUE(eventually([&] { return rig.clock.waiting() == 2; }));
    rig.clock.advance(secs(c.load_timeout.value_or(5)));
    auto ia = a.get();
    ASSERT_FALSE(ia.has_value());
    EXPECT_EQ(ia.error().display(), c.text);
    EXPECT_EQ(base::debug(ia.error()),
              "TimedOutError(" + base::debug(secs(c.load_timeout.value_or(5))) + ")");
    // Without a delay the next load answers at once, which lets it run on this thread. It returns
    // user2 because the timed-out call was counted as the first.
    resolver.st->delay.reset();
    EXPECT_EQ(rig.user(cache, r), "user2");
  }
}

// Each resolver numbers its own calls, so both first answers read user1 and only the call counts
// tell them apart. If the two shared an entry, the second resolver would have 0 calls; if the
// copied handle got its own entry, its request would return user2.
TEST(LazyCache, PartitionsKeepIdentitiesApart) {
  Rig rig;
  ScriptedResolver one;
  ScriptedResolver two;
  auto r1 = api::identity::SharedIdentityResolver::new_(one);
  auto r2 = api::identity::SharedIdentityResolver::new_(two);
  auto r1_again = r1;  // a second client with the same shared resolver
  auto cache = IdentityCache::lazy().build();
  EXPECT_EQ(rig.user(cache, r1), "user1");
  EXPECT_EQ(rig.user(cache, r2), "user1");
  EXPECT_EQ(rig.user(cache, r1_again), "user1");
  EXPECT_EQ(one.st->calls, 1);
  EXPECT_EQ(two.st->calls, 1);
}

TEST(LazyCache, ValidationNeedsATimeSourceThenASleep) {
  auto cache = IdentityCache::lazy().build();
  ConfigBag bag;
  const std::string time_text =
      "Lazy identity caching requires a time source to be configured. Set a time source using the "
      "`time_source` method on config. If this isn't possible, then disable identity caching by calling the "
      "`identity_cache` method on config with `IdentityCache::no_cache()`";
  const std::string sleep_text =
      "Lazy identity caching requires an async sleep implementation to be configured. Set a sleep impl "
      "using the `sleep_impl` method on config. If this isn't possible, then disable identity caching by "
      "calling the `identity_cache` method on config with `IdentityCache::no_cache()`";
  ManualClock clock;
  struct Case {
    bool time;
    bool sleep;
    std::string text;  // empty: passes
  };
  // With both missing, the time source is the one reported, which fixes the order of the two
  // checks.
  for (const auto& c : {Case{false, false, time_text}, Case{false, true, time_text},
                        Case{true, false, sleep_text}, Case{true, true, ""}}) {
    auto b = fakes::complete_builder("v");
    if (c.time) b.set_time_source(clock.time_source());
    if (c.sleep) b.set_sleep_impl(clock.async_sleep());
    // The builder is checked before it is moved from, and the built components after, so both
    // validation hooks see the same configuration.
    auto base_check = cache->validate_base_client_config(b, bag);
    auto built = std::move(b).build();
    ASSERT_TRUE(built.has_value());
    auto final_check = cache->validate_final_config(*built, bag);
    for (const auto* check : {&base_check, &final_check}) {
      if (c.text.empty()) {
        EXPECT_TRUE(check->has_value());
      } else {
        ASSERT_FALSE(check->has_value());
        EXPECT_EQ(check->error().display(), c.text);
      }
    }
  }
}

// The first request logs the miss and then the load, the second only the hit. The load takes 0ns
// because the manual clock does not move while the resolver runs.
TEST(LazyCache, LogsHitsAndMisses) {
  base::log::ScopedCapture capture(base::log::Level::Debug);
  Rig rig;
  ScriptedResolver resolver;
  auto r = api::identity::SharedIdentityResolver::new_(resolver);
  auto cache = fixed_jitter(0.0);
  rig.user(cache, r);
  rig.user(cache, r);
  std::vector<std::string> seen;
  for (const auto& e : capture.sink().events()) {
    if (e.target != lazy::TARGET) continue;
    std::string names;
    // Only the field names are compared, in the order they were logged; the values are left out.
    for (const auto& [k, v] : e.fields) names += " " + std::string(k);
    seen.push_back(e.message + names);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "identity cache miss occurred; added new identity (took 0ns) new_expiration valid_for "
                      "partition span",
                      "loaded identity",
                      "loaded identity from cache buffer_time cached_expiration now",
                  }));
}

// 899 s is one second short of the 900 s minimum. GoogleTest runs suites whose names end in
// DeathTest before the others, so the process forks before other tests have started threads.
TEST(LazyCacheDeathTest, RefusesADefaultExpirationUnderFifteenMinutes) {
  EXPECT_DEATH(IdentityCache::lazy().default_expiration(secs(899)).build(),
               "default_expiration must be at least 15 minutes");
}

TEST(NoCache, AsksTheResolverEvenForLongLivedIdentities) {
  Rig rig;
  ScriptedResolver resolver;
  // A whole day, with the clock standing still: a lazy cache would answer the second request with
  // user1 again.
  resolver.st->lifetime = secs(86400);
  auto r = api::identity::SharedIdentityResolver::new_(resolver);
  auto cache = IdentityCache::no_cache();
  EXPECT_EQ(rig.user(cache, r), "user1");
  EXPECT_EQ(rig.user(cache, r), "user2");
}

}  // namespace
