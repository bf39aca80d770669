// The bearer resolver behind the service clients' identity cache: a valid stored token is read from
// the keychain once, and the cache answers every later resolution without a keychain call.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/async/runtime.h"
#include "klt_tamber_runtime/client/identity/cache.h"
#include "klt_tamber_runtime_api_testing/fakes.h"
#include "torvo_test_harness/temp_dir.h"
#include "yeb_auth/bearer.h"
#include "yeb_auth/keychain.h"
#include "yeb_auth/tokens.h"
#include "yeb_settings/sqlite.h"

namespace {

namespace api = klt_tamber_runtime_api::client;
using DbResult = base::Result<yeb_settings::sqlite::Db, yeb_settings::error::DbOpenError>;

TEST(IdentityCache, HoldsTheStoredTokenWithoutAskingTheKeychainAgain) {
  torvo_test_harness::TempDir dir;
  auto rt = base::Runtime::build().value();
  const DbResult db = yeb_settings::sqlite::load_database(dir.path() / "data.sqlite3");
  auto keychain = std::make_shared<yeb_auth::keychain::MemoryKeychain>();
  const yeb_auth::SecretStore store(keychain, [&db]() -> const DbResult& { return db; });
  keychain->put(std::string(yeb_auth::artisan_id::TOKEN_KEY),
                yeb_auth::artisan_id::ArtisanIdToken{
                    .access_token = yeb_auth::Secret("cached-token"),
                    .expires_at = yeb_auth::DateTime::from_secs(base::SystemTime::now().secs() + 86400),
                    .refresh_token = std::nullopt,
                    .region = "us-east-1",
                    .start_url = std::nullopt,
                    .oauth_flow = yeb_auth::artisan_id::OAuthFlow::DeviceCode,
                    .scopes = std::nullopt}
                    .to_json()
                    .value());

  const auto components = fakes::real_time_components("identity-cache");
  const klt_tamber_types::config_bag::ConfigBag bag;
  const auto cache = klt_tamber_runtime::client::identity::cache::IdentityCache::lazy().build();
  const auto resolver =
      api::identity::SharedIdentityResolver::new_(yeb_auth::bearer::UnifiedBearerResolver(store));
  auto resolve = [&] {
    auto future = cache->resolve_cached_identity(resolver, components, bag);
    return base::block_on(*rt, future.get_async());
  };

  auto first = resolve();
  ASSERT_TRUE(first) << first.error().display();
  const size_t after_first = keychain->calls();
  EXPECT_GE(after_first, 1u);
  for (int i = 0; i < 5; ++i) {
    auto again = resolve();
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(again->expiration(), first->expiration());
  }
  EXPECT_EQ(keychain->calls(), after_first);
  rt->shutdown();
}

}  // namespace
