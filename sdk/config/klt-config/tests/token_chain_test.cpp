#include <gtest/gtest.h>

#include <atomic>

#include "base/log.h"
#include "klt_config/default_provider/token.h"
#include "klt_config/loader.h"
#include "klt_config/meta/token.h"
#include "klt_config/profile/token.h"
#include "klt_config/sso/cache.h"
#include "klt_tamber_runtime_api_testing/fakes.h"
#include "support.h"

namespace {

using klt_config::default_provider::token::DefaultTokenChain;
using klt_config::meta::token::TokenProviderChain;
using klt_config::profile::token::ProfileFileTokenProvider;
using klt_config::sso::cache::cached_token_path;
using klt_credential_types::provider::error::TokenError;
using klt_credential_types::provider::token::Token;
using klt_credential_types::provider::token::TokenResult;
using klt_types::os_shim_internal::Env;
using klt_types::os_shim_internal::FileMap;
using klt_types::os_shim_internal::Fs;
using klt_types::os_shim_internal::VarMap;
using Future = klt_credential_types::provider::future::ProvideToken;

TokenResult take(const klt_credential_types::provider::token::ProvideToken& p) {
  auto fut = p.provide_token();
  return klt_config_test::run(fut.get_async());
}

class Scripted final : public klt_credential_types::provider::token::ProvideToken {
 public:
  explicit Scripted(std::optional<TokenError> error) : error_(std::move(error)) {}
  void debug_fmt(base::Formatter& f) const override { f.write("Scripted"); }
  Future provide_token() const override {
    if (error_) return Future::ready(base::err(*error_));
    return Future::pending([]() -> base::Task<TokenResult> { co_return Token("tok", std::nullopt); });
  }

 private:
  std::optional<TokenError> error_;
};

TEST(TokenProviderChain, AnswersAndEvents) {
  struct Row {
    const char* name;
    std::optional<TokenError> answer;
    const char* error;  // the result's text, or null for the token
    const char* cause;
    const char* event;  // the one event the lookup emits at debug level and above
    base::log::Level level;
  };
  const Row rows[] = {
      {"token", std::nullopt, nullptr, nullptr, "loaded access token", base::log::Level::Debug},
      {"not loaded", TokenError::not_loaded("nothing here"), "the access token provider was not enabled",
       "no providers in chain provided tokens", "provider in chain did not provide an access token",
       base::log::Level::Debug},
      {"failure", TokenError::provider_error("boom"), "an error occurred while loading an access token",
       "boom", "provider failed to provide an access token", base::log::Level::Warn},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto chain = TokenProviderChain::first_try("Profile", Scripted(r.answer));
    base::log::ScopedCapture capture(base::log::Level::Debug);
    auto got = take(chain);
    if (!r.error) {
      ASSERT_TRUE(got);
      EXPECT_EQ(got->token(), "tok");
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().display(), r.error);
      EXPECT_EQ(got.error().cause().display(), r.cause);
    }
    int matching = 0;
    for (const auto& e : capture.sink().events()) {
      if (e.target != "klt_config::meta::token" || e.message == "token_provider_chain") continue;
      EXPECT_EQ(e.message, r.event);
      EXPECT_EQ(e.level, r.level);
      ASSERT_NE(e.field("provider"), nullptr);
      EXPECT_EQ(*e.field("provider"), "Profile");
      ++matching;
    }
    EXPECT_EQ(matching, 1);
  }
}

constexpr const char* SESSION_CONFIG = R"([profile dev]
sso_session = corp
[profile role]
role_brn = brn:role/x
source_profile = dev
[profile keys]
klt_access_key_id = AK
klt_secret_access_key = SK
[profile legacy]
sso_start_url = https://start.test
sso_region = us-east-1
[profile dangling]
sso_session = nowhere
[sso-session corp]
sso_start_url = https://start.test
sso_region = us-east-1
)";

std::string session_file(const char* token) {
  // Far from expiry, so nothing is refreshed.
  return std::string(R"({"accessToken":")") + token + R"(","expiresAt":"2100-01-01T00:00:00Z"})";
}

FileMap profile_world(std::optional<std::string> config = SESSION_CONFIG) {
  FileMap files{{cached_token_path("corp", "/h"), session_file("corp-token")},
                {cached_token_path("https://start.test", "/h"), session_file("start-url-token")}};
  if (config) files.emplace("/h/.klt/config", *config);
  return files;
}

ProfileFileTokenProvider profile_provider(VarMap vars, FileMap files, std::optional<std::string> name = {}) {
  vars.emplace("HOME", "/h");
  auto b = ProfileFileTokenProvider::builder();
  b.configure(klt_config_test::config(std::move(vars), std::move(files)));
  if (name) b.profile_name(*name);
  return std::move(b).build();
}

TEST(ProfileFileTokenProvider, SelectedProfileTable) {
  using Kind = TokenError::Kind;
  struct Row {
    const char* name;
    VarMap vars;
    std::optional<std::string> builder_profile;
    std::optional<std::string> config;
    const char* token;  // or null
    Kind kind;
    const char* cause;
  };
  const Row rows[] = {
      {"the session's file, not the start URL's",
       {{"KLT_PROFILE", "dev"}},
       {},
       SESSION_CONFIG,
       "corp-token",
       Kind::NotLoaded,
       nullptr},
      {"a role rests on its source profile",
       {{"KLT_PROFILE", "role"}},
       {},
       SESSION_CONFIG,
       "corp-token",
       Kind::NotLoaded,
       nullptr},
      {"the builder's profile beats the environment",
       {{"KLT_PROFILE", "keys"}},
       "dev",
       SESSION_CONFIG,
       "corp-token",
       Kind::NotLoaded,
       nullptr},
      {"static keys",
       {{"KLT_PROFILE", "keys"}},
       {},
       SESSION_CONFIG,
       nullptr,
       Kind::NotLoaded,
       "no sso-session configured in profile file"},
      {"SSO settings without a session",
       {{"KLT_PROFILE", "legacy"}},
       {},
       SESSION_CONFIG,
       nullptr,
       Kind::NotLoaded,
       "no sso-session configured in profile file"},
      {"a session that is not defined",
       {{"KLT_PROFILE", "dangling"}},
       {},
       SESSION_CONFIG,
       nullptr,
       Kind::InvalidConfiguration,
       nullptr},
      {"a profile that is not defined",
       {{"KLT_PROFILE", "ghost"}},
       {},
       SESSION_CONFIG,
       nullptr,
       Kind::InvalidConfiguration,
       nullptr},
      {"no profile files",
       {},
       {},
       std::nullopt,
       nullptr,
       Kind::InvalidConfiguration,
       "No profiles were defined"},
      {"default selected but not defined",
       {},
       {},
       SESSION_CONFIG,
       nullptr,
       Kind::InvalidConfiguration,
       "No profiles were defined"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto p = profile_provider(r.vars, profile_world(r.config), r.builder_profile);
    auto got = take(p);
    if (r.token) {
      ASSERT_TRUE(got) << base::display_chain(got.error());
      EXPECT_EQ(got->token(), r.token);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), r.kind) << base::display_chain(got.error());
    if (r.cause) {
      EXPECT_EQ(got.error().cause().display(), r.cause);
    }
  }
}

TEST(ProfileFileTokenProvider, AFailedStartIsHandedOutOnceAndNeverRetried) {
  const Fs fs = Fs::from_map(profile_world(std::nullopt));
  auto b = ProfileFileTokenProvider::builder();
  b.configure(klt_config::provider_config::ProviderConfig()
                  .with_env(Env::from_map({{"HOME", "/h"}, {"KLT_PROFILE", "dev"}}))
                  .with_fs(fs));
  auto p = std::move(b).build();
  auto first = take(p);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind(), TokenError::Kind::InvalidConfiguration);
  // The files are fine now, but the provider does not look again.
  ASSERT_TRUE(fs.write_file("/h/.klt/config", SESSION_CONFIG));
  for (int i = 0; i < 2; ++i) {
    auto later = take(p);
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().kind(), TokenError::Kind::Unhandled);
    EXPECT_EQ(later.error().cause().display(),
              "profile file token provider initialization error already taken");
  }
}

TEST(DefaultTokenChain, HoldsTheProfileProvider) {
  auto b = DefaultTokenChain::builder();
  b.configure(klt_config_test::config({{"HOME", "/h"}, {"KLT_PROFILE", "dev"}}, profile_world()));
  b.set_region(klt_types::region::Region("eu-north-1"));
  auto chain = klt_config_test::run(std::move(b).build());
  EXPECT_EQ(base::debug(chain).rfind(
                "DefaultTokenChain { provider_chain: TokenProviderChain { providers: [(\"Profile\", "
                "ProfileFileTokenProvider {",
                0),
            0u)
      << base::debug(chain);
  auto got = take(chain);
  ASSERT_TRUE(got) << base::display_chain(got.error());
  EXPECT_EQ(got->token(), "corp-token");
}

TEST(ConfigLoader, GivesTheDefaultTokenChainAsTheTokenProvider) {
  VarMap vars{{"HOME", "/h"}, {"KLT_PROFILE", "dev"}, {"KLT_VEXA_METADATA_DISABLED", "true"}};
  auto loaded = klt_config_test::run(
      klt_config::loader::ConfigLoader().env(Env::from_map(vars)).fs(Fs::from_map(profile_world())).load());
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(loaded->token_provider());
  EXPECT_EQ(loaded->config_origins().count("token_provider"), 0u);

  auto components = fakes::complete_builder("test").build();
  ASSERT_TRUE(components);
  klt_tamber_types::config_bag::ConfigBag bag;
  auto id = klt_config_test::run((*loaded->token_provider())->resolve_identity(*components, bag).get_async());
  ASSERT_TRUE(id) << id.error().display();
  ASSERT_NE(id->data<Token>(), nullptr);
  EXPECT_EQ(id->data<Token>()->token(), "corp-token");
  EXPECT_EQ(id->expiration(), base::SystemTime::from_unix(4102444800, 0));
}

}  // namespace
