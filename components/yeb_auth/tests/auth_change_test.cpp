// A saved personal-ID token tells telemetry that its region decision is stale: the decision rests
// on that token alone. Nothing else does: not a delete, not the other kinds, not the registration,
// not a save that failed. (Sign-out announces itself.)

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "fakes.h"
#include "yeb_telemetry_core/emitter.h"

namespace yeb_auth::testing {
namespace {

std::atomic<int> changes{0};

void count_change() { changes.fetch_add(1); }

class AuthChange : public MemoryFixture {
 protected:
  AuthChange() {
    static const bool installed = yeb_telemetry_core::set_on_auth_change(&count_change);
    EXPECT_TRUE(installed);
  }
};

TEST_F(AuthChange, OnlyASavedPersonalIdTokenCallsTheHook) {
  const auto at = in_secs(3600);
  const artisan_id::ArtisanIdToken artisan{.access_token = Secret("a"),
                                           .expires_at = at,
                                           .refresh_token = std::nullopt,
                                           .region = "us-east-1",
                                           .start_url = std::nullopt,
                                           .oauth_flow = artisan_id::OAuthFlow::PKCE,
                                           .scopes = std::nullopt};
  const social::SocialToken social{.access_token = Secret("a"),
                                   .expires_at = at,
                                   .refresh_token = Secret("r"),
                                   .provider = social::SocialProvider::Github,
                                   .profile_brn = std::nullopt};
  const external_idp::ExternalIdpToken external{.access_token = Secret("a"),
                                                .expires_at = at,
                                                .refresh_token = std::nullopt,
                                                .issuer_url = "https://idp.example",
                                                .token_endpoint = "https://idp.example/token",
                                                .client_id = "cid"};
  const artisan_id::DeviceRegistration registration{.client_id = "client",
                                                    .client_secret = Secret("s"),
                                                    .client_secret_expires_at = at,
                                                    .region = "us-east-1",
                                                    .oauth_flow = artisan_id::OAuthFlow::PKCE,
                                                    .scopes = std::nullopt};
  struct Case {
    const char* what;
    std::function<base::Task<error::Result<void>>()> op;
    int calls;
  };
  const Case cases[] = {
      {"artisan save", [&] { return artisan.save(store_); }, 1},
      {"artisan delete", [&] { return artisan_id::ArtisanIdToken::delete_(store_); }, 0},
      {"social save", [&] { return social.save(store_); }, 0},
      {"social delete", [&] { return social::SocialToken::delete_(store_); }, 0},
      {"external save", [&] { return external.save(store_); }, 0},
      {"external delete", [&] { return external_idp::ExternalIdpToken::delete_(store_); }, 0},
      {"registration save", [&] { return registration.save(store_); }, 0},
  };
  for (const auto& c : cases) {
    const int before = changes.load();
    auto r = run(c.op());
    EXPECT_TRUE(r) << c.what;
    EXPECT_EQ(changes.load() - before, c.calls) << c.what;
  }
  keychain_->fail(keychain::MemoryKeychain::Op::Add, "refused");
  const int before = changes.load();
  auto failed = run(artisan.save(store_));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "Security error: refused");
  EXPECT_EQ(changes.load(), before);
}

TEST_F(AuthChange, ATokenRemovedOnLoadCallsNothing) {
  // An expired token with no refresh token is removed on load: signed out without a request.
  keychain_->put(std::string(artisan_id::TOKEN_KEY),
                 artisan_id::ArtisanIdToken{.access_token = Secret("a"),
                                            .expires_at = in_secs(-10),
                                            .refresh_token = std::nullopt,
                                            .region = "us-east-1",
                                            .start_url = std::nullopt,
                                            .oauth_flow = artisan_id::OAuthFlow::DeviceCode,
                                            .scopes = std::nullopt}
                     .to_json()
                     .value());
  const int before = changes.load();
  auto loaded = run(artisan_id::ArtisanIdToken::load(store_, false));
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(*loaded);
  EXPECT_FALSE(keychain_->item(std::string(artisan_id::TOKEN_KEY)));
  EXPECT_EQ(changes.load(), before);
}

}  // namespace
}  // namespace yeb_auth::testing
