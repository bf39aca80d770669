#include <gtest/gtest.h>

#include "klt_tamber_runtime/client/identity/cache.h"
#include "klt_tamber_runtime/client/timeout.h"
#include "klt_tamber_runtime_api_testing/fakes.h"

namespace {

using namespace klt_tamber_runtime::client;

TEST(MaybeTimeoutConfig, Renders) {
  EXPECT_EQ(base::debug(timeout::MaybeTimeoutConfig{}),
            "MaybeTimeoutConfig { sleep_impl: None, timeout: None, timeout_kind: Operation }");
  timeout::MaybeTimeoutConfig set{
      klt_tamber_async::rt::sleep::SharedAsyncSleep::new_(klt_tamber_async::rt::sleep::TokioSleep{}),
      base::Duration::from_millis(1500), timeout::TimeoutKind::OperationAttempt};
  EXPECT_EQ(base::debug(set),
            "MaybeTimeoutConfig { sleep_impl: Some(SharedAsyncSleep(TokioSleep)), timeout: Some(1.5s), "
            "timeout_kind: OperationAttempt }");
}

// Counts its resolutions.
struct Counting : klt_tamber_runtime_api::client::identity::ResolveIdentity {
  std::shared_ptr<int> calls = std::make_shared<int>(0);
  void debug_fmt(base::Formatter& f) const override { f.write("Counting"); }
  klt_tamber_runtime_api::client::identity::IdentityFuture resolve_identity(
      const klt_tamber_runtime_api::client::runtime_components::RuntimeComponents&,
      const klt_tamber_types::config_bag::ConfigBag&) const override {
    ++*calls;
    return klt_tamber_runtime_api::client::identity::IdentityFuture::ready(
        klt_tamber_runtime_api::client::identity::Identity::new_(fakes::Login{"u"}, std::nullopt));
  }
};

TEST(NoCache, AsksTheResolverEveryTime) {
  auto cache = identity::cache::IdentityCache::no_cache();
  EXPECT_EQ(base::debug(cache), "SharedIdentityCache(NoCache)");
  auto components = fakes::complete_builder("b").build();
  ASSERT_TRUE(components.has_value());
  klt_tamber_types::config_bag::ConfigBag bag;
  Counting r;
  auto resolver = klt_tamber_runtime_api::client::identity::SharedIdentityResolver::new_(r);
  for (int i = 0; i < 2; ++i) {
    auto id = cache->resolve_cached_identity(resolver, *components, bag).get();
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->data<fakes::Login>()->user, "u");
  }
  EXPECT_EQ(*r.calls, 2);
}

}  // namespace
