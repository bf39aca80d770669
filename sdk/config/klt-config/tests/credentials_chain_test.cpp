#include <gtest/gtest.h>

#include <atomic>

#include "base/log.h"
#include "klt_config/meta/credentials/chain.h"
#include "support.h"

namespace {

using klt_config::meta::credentials::chain::CredentialsProviderChain;
using klt_credential_types::Credentials;
using klt_credential_types::provider::credentials::ProvideCredentials;
using klt_credential_types::provider::error::CredentialsError;
using Future = klt_credential_types::provider::future::ProvideCredentials;

enum class Does { Decline, TimeOut, Fail, Succeed };

class Scripted final : public ProvideCredentials {
 public:
  Scripted(Does d, std::string key, std::shared_ptr<std::atomic<int>> calls, bool fallback = false)
      : does_(d), key_(std::move(key)), calls_(std::move(calls)), fallback_(fallback) {}
  void debug_fmt(base::Formatter& f) const override { f.write("Scripted"); }
  Future provide_credentials() const override {
    ++*calls_;
    switch (does_) {
      case Does::Decline:
        return Future::ready(base::err(CredentialsError::not_loaded("declined " + key_)));
      case Does::TimeOut:
        return Future::ready(base::err(CredentialsError::provider_timed_out(base::Duration::from_secs(5))));
      case Does::Fail:
        return Future::ready(base::err(CredentialsError::invalid_configuration("bad " + key_)));
      case Does::Succeed:
        break;
    }
    // A computation, so the chain awaits a real task.
    return Future::pending(
        [key = key_]() -> base::Task<klt_credential_types::provider::credentials::CredentialsResult> {
          co_return Credentials(key, "s", std::nullopt, std::nullopt, "Scripted");
        });
  }
  std::optional<Credentials> fallback_on_interrupt() const override {
    if (!fallback_) return std::nullopt;
    return Credentials("fallback-" + key_, "s", std::nullopt, std::nullopt, "Scripted");
  }

 private:
  Does does_;
  std::string key_;
  std::shared_ptr<std::atomic<int>> calls_;
  bool fallback_;
};

TEST(CredentialsProviderChain, ResolutionTable) {
  struct Row {
    const char* name;
    std::vector<Does> providers;
    const char* key;            // the winner's key, or null for an error
    const char* error_display;  // the error's text when no winner
    std::vector<int> calls;
    int declined_events;
  };
  const Row rows[] = {
      {"first wins", {Does::Succeed, Does::Succeed}, "p0", nullptr, {1, 0}, 0},
      {"decline decline succeed", {Does::Decline, Does::Decline, Does::Succeed}, "p2", nullptr, {1, 1, 1}, 2},
      {"time-out ends the search",
       {Does::Decline, Does::TimeOut, Does::Succeed},
       nullptr,
       "credentials provider timed out after 5 seconds",
       {1, 1, 0},
       1},
      {"invalid configuration hides the rest",
       {Does::Fail, Does::Succeed},
       nullptr,
       "the credentials provider was not properly configured",
       {1, 0},
       0},
      {"all decline", {Does::Decline}, nullptr, "the credential provider was not enabled", {1}, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::shared_ptr<std::atomic<int>>> calls;
    std::optional<CredentialsProviderChain> chain;
    for (size_t i = 0; i < r.providers.size(); ++i) {
      calls.push_back(std::make_shared<std::atomic<int>>(0));
      Scripted p(r.providers[i], "p" + std::to_string(i), calls.back());
      chain = chain ? std::move(*chain).or_else("n" + std::to_string(i), std::move(p))
                    : CredentialsProviderChain::first_try("n0", std::move(p));
    }
    base::log::ScopedCapture capture(base::log::Level::Debug);
    auto got = klt_config_test::run(chain->credentials());
    if (r.key) {
      ASSERT_TRUE(got);
      EXPECT_EQ(got->access_key_id(), r.key);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().display(), r.error_display);
    }
    for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(*calls[i], r.calls[i]) << i;
    int declined = 0;
    for (const auto& e : capture.sink().events()) {
      if (e.message == "provider in chain did not provide credentials") ++declined;
    }
    EXPECT_EQ(declined, r.declined_events);
  }
}

TEST(CredentialsProviderChain, ExhaustionKeepsNoProviderError) {
  auto n = std::make_shared<std::atomic<int>>(0);
  auto chain = CredentialsProviderChain::first_try("only", Scripted(Does::Decline, "x", n));
  auto got = klt_config_test::run(chain.credentials());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().source()->display(), "no providers in chain provided credentials");
}

TEST(CredentialsProviderChain, FallbackAndDebugForm) {
  auto n = std::make_shared<std::atomic<int>>(0);
  auto chain = CredentialsProviderChain::first_try("a", Scripted(Does::Decline, "1", n))
                   .or_else("b", Scripted(Does::Decline, "2", n, true))
                   .or_else("a", Scripted(Does::Decline, "3", n))
                   .or_else("d", Scripted(Does::Decline, "4", n, true));
  auto fb = chain.fallback_on_interrupt();
  ASSERT_TRUE(fb);
  EXPECT_EQ(fb->access_key_id(), "fallback-2");
  EXPECT_EQ(base::debug(chain), "CredentialsProviderChain { providers: [\"a\", \"b\", \"a\", \"d\"] }");
  auto none = CredentialsProviderChain::first_try("a", Scripted(Does::Decline, "1", n));
  EXPECT_FALSE(none.fallback_on_interrupt());
}

}  // namespace
