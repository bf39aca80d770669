#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include "base/async/join_set.h"
#include "base/log.h"
#include "klt_client_frame_testing/recording.h"
#include "klt_config/sso/cache.h"
#include "klt_config/sso/credentials.h"
#include "klt_config/sso/token.h"
#include "klt_tamber_async/time.h"
#include "klt_tamber_http_client_testing/servers.h"
#include "klt_tamber_types/retry_config.h"
#include "support.h"
#include "torvo_test_harness/temp_dir.h"

namespace {

using klt_config::provider_config::ProviderConfig;
using klt_config::sso::cache::cached_token_path;
using klt_config::sso::cache::CachedSsoToken;
using klt_config::sso::cache::parse_cached_token;
using klt_config::sso::cache::serialize_cached_token;
using klt_config::sso::credentials::SsoCredentialsProvider;
using klt_config::sso::credentials::SsoProviderConfig;
using klt_config::sso::token::SsoTokenProvider;
using klt_config::sso::token::SsoTokenProviderError;
using klt_types::os_shim_internal::Env;
using klt_types::os_shim_internal::Fs;

constexpr int64_t NOW = 1714564800;  // 2024-05-01T12:00:00Z
const std::string HOME = "/home/u";
const std::string SESSION = "dev";
const std::string START_URL = "https://start.test/start";

base::SystemTime at(int64_t secs, uint32_t nanos = 0) { return *base::SystemTime::from_unix(secs, nanos); }

// A wall clock the test moves by hand.
class ManualTime final : public klt_tamber_async::time::TimeSource {
 public:
  explicit ManualTime(std::shared_ptr<std::atomic<int64_t>> secs) : secs_(std::move(secs)) {}
  void debug_fmt(base::Formatter& f) const override { f.write("ManualTime"); }
  base::SystemTime now() const override { return at(secs_->load()); }

 private:
  std::shared_ptr<std::atomic<int64_t>> secs_;
};

struct Record {
  int64_t expires_in;  // seconds from NOW
  bool refreshable = true;
  std::optional<int64_t> registration_expires_in = 86400;
};

std::string file_text(const Record& r, const std::string& token = "old") {
  CachedSsoToken t{.access_token = base::SecretString(token), .expires_at = at(NOW + r.expires_in)};
  if (r.refreshable) {
    t.refresh_token = base::SecretString("rt-old");
    t.client_id = "cid";
    t.client_secret = base::SecretString("csecret");
  }
  if (r.registration_expires_in) t.registration_expires_at = at(NOW + *r.registration_expires_in);
  t.region = "old-region";
  t.start_url = "https://old.test";
  return serialize_cached_token(t)->expose_secret();
}

std::string token_reply(const char* token, int expires_in, const char* refresh = nullptr) {
  std::string body =
      std::string(R"({"accessToken":")") + token + R"(","expiresIn":)" + std::to_string(expires_in);
  if (refresh) body += std::string(R"(,"refreshToken":")") + refresh + "\"";
  return body + R"(,"tokenType":"Bearer"})";
}

class SsoTokens : public ::testing::Test {
 protected:
  std::string path(const std::string& id = SESSION) const { return cached_token_path(id, HOME); }

  ProviderConfig provider_config(Fs fs) const {
    auto conf =
        ProviderConfig::init(klt_tamber_async::time::SharedTimeSource::new_(ManualTime(now_)), std::nullopt)
            .with_env(Env::from_map({{"HOME", HOME}}))
            .with_fs(std::move(fs))
            .with_http_client(recording::client(script_));
    conf.set_retry_config(klt_tamber_types::retry::RetryConfig::standard().with_max_attempts(1));
    return conf;
  }
  SsoTokenProvider provider(Fs fs) const {
    auto conf = provider_config(fs);
    return SsoTokenProvider::builder()
        .region(klt_types::region::Region("us-west-2"))
        .session_name(SESSION)
        .start_url(START_URL)
        .sdk_config(conf.client_config())
        .build_with(conf.env(), fs);
  }
  base::Result<CachedSsoToken, klt_credential_types::provider::error::TokenError> resolve(
      const SsoTokenProvider& p) {
    return klt_config_test::run(
        p.resolve_token(klt_tamber_async::time::SharedTimeSource::new_(ManualTime(now_))));
  }
  void reply(uint16_t status, std::string body) {
    std::lock_guard lk(script_->mu);
    script_->replies.push_back(recording::Reply{status, std::move(body), {}});
  }
  size_t calls() { return script_->requests().size(); }
  void set_now(int64_t secs) { now_->store(secs); }

  std::shared_ptr<std::atomic<int64_t>> now_ = std::make_shared<std::atomic<int64_t>>(NOW);
  std::shared_ptr<recording::Script> script_ = std::make_shared<recording::Script>();
};

// The refresh decision at the boundaries, one fresh provider per row.
TEST_F(SsoTokens, RefreshDecisionTable) {
  struct Row {
    const char* name;
    Record record;
    std::optional<std::pair<uint16_t, std::string>> oidc;  // the service's answer, when asked
    const char* token;                                     // the token served, or null
    const char* error;                                     // else the cause's text
    size_t calls;
  };
  const Row rows[] = {
      {"more than five minutes left: no refresh", {301}, std::nullopt, "old", nullptr, 0},
      {"exactly five minutes left: refreshed", {300}, {{200, token_reply("new", 3600)}}, "new", nullptr, 1},
      {"expired and refreshable: refreshed", {-10}, {{200, token_reply("new", 3600)}}, "new", nullptr, 1},
      {"exactly at its expiry, not refreshable",
       {0, false},
       std::nullopt,
       nullptr,
       "the SSO token has expired and cannot be refreshed",
       0},
      {"soon but not refreshable: served until it expires", {100, false}, std::nullopt, "old", nullptr, 0},
      {"registration ends now: no refresh", {100, true, 0}, std::nullopt, "old", nullptr, 0},
      {"no registration expiry: no refresh", {100, true, std::nullopt}, std::nullopt, "old", nullptr, 0},
      {"call fails: the loaded token stays, even expired",
       {-10},
       {{400, R"({"error":"invalid_grant","error_description":"no"})"}},
       "old",
       nullptr,
       1},
      {"answer without a token: the loaded token stays",
       {100},
       {{200, R"({"expiresIn":3600})"}},
       "old",
       nullptr,
       1},
      {"negative lifetime",
       {100},
       {{200, token_reply("new", -1)}},
       nullptr,
       "SSO OIDC responded with a negative expiration duration",
       1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    script_ = std::make_shared<recording::Script>();
    if (r.oidc) reply(r.oidc->first, r.oidc->second);
    auto p = provider(Fs::from_map({{path(), file_text(r.record)}}));
    auto got = resolve(p);
    if (r.token) {
      ASSERT_TRUE(got) << base::display_chain(got.error());
      EXPECT_EQ(got->access_token.expose_secret(), r.token);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().display(), "an error occurred while loading an access token");
      EXPECT_EQ(got.error().cause().display(), r.error);
    }
    EXPECT_EQ(calls(), r.calls);
  }
}

TEST_F(SsoTokens, RefreshSendsTheRegistrationAndRewritesTheFile) {
  const Fs fs = Fs::from_map({{path(), file_text({100})}});
  reply(200, token_reply("new", 3600));  // no refresh token in the answer: the old one is kept
  auto p = provider(fs);
  auto got = resolve(p);
  ASSERT_TRUE(got) << base::display_chain(got.error());
  const auto seen = script_->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_NE(seen[0].uri.find("us-west-2"), std::string::npos) << seen[0].uri;
  EXPECT_EQ(seen[0].uri.substr(seen[0].uri.size() - 6), "/token");
  EXPECT_EQ(
      seen[0].body,
      R"({"clientId":"cid","clientSecret":"csecret","grantType":"refresh_token","refreshToken":"rt-old"})");
  // Region and start URL are the provider's; the registration is carried over.
  EXPECT_EQ(
      fs.read_file(path()).value(),
      R"({"accessToken":"new","expiresAt":"2024-05-01T13:00:00Z","refreshToken":"rt-old","clientId":"cid",)"
      R"("clientSecret":"csecret","registrationExpiresAt":"2024-05-02T12:00:00Z","region":"us-west-2",)"
      R"("startUrl":"https://start.test/start"})");

  // Served from memory now: the file may change, the token does not.
  ASSERT_TRUE(fs.write_file(path(), file_text({100}, "other")));
  auto again = resolve(p);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->access_token.expose_secret(), "new");
  EXPECT_EQ(calls(), 1u);

  // A new refresh token replaces the old one.
  set_now(NOW + 3600);
  ASSERT_TRUE(fs.write_file(path(), file_text({100})));
  reply(200, token_reply("newer", 60, "rt-new"));
  auto third = resolve(p);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->access_token.expose_secret(), "newer");
  EXPECT_EQ(parse_cached_token(fs.read_file(path()).value())->refresh_token->expose_secret(), "rt-new");
}

TEST_F(SsoTokens, AttemptsAreSpacedThirtySeconds) {
  const Fs fs = Fs::from_map({{path(), file_text({-10})}});
  auto p = provider(fs);
  reply(400, R"({"error":"invalid_grant"})");
  auto first = resolve(p);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->access_token.expose_secret(), "old");  // expired, but the service decides

  // Within 30 s of the attempt: read again, not refreshable, so expired.
  set_now(NOW + 29);
  auto second = resolve(p);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().cause().display(), "the SSO token has expired and cannot be refreshed");
  EXPECT_EQ(calls(), 1u);

  // From 30 s on, a new attempt.
  set_now(NOW + 30);
  reply(200, token_reply("new", 0));  // a zero lifetime is accepted
  auto third = resolve(p);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->access_token.expose_secret(), "new");
  EXPECT_EQ(third->expires_at, at(NOW + 30));
  EXPECT_EQ(calls(), 2u);

  // The clock set back before the last attempt does not hold refreshes back.
  set_now(NOW);
  ASSERT_TRUE(fs.write_file(path(), file_text({-10})));
  reply(200, token_reply("after-reset", 3600));
  auto fourth = resolve(p);
  ASSERT_TRUE(fourth) << base::display_chain(fourth.error());
  EXPECT_EQ(fourth->access_token.expose_secret(), "after-reset");
}

// The recording connector with a hook that runs as the request goes out.
class HookedClient final : public klt_tamber_runtime_api::client::http::HttpClient {
 public:
  HookedClient(std::shared_ptr<recording::Script> s, std::function<void()> hook)
      : connector_(klt_tamber_runtime_api::client::http::SharedHttpConnector::new_(
            Hooked(std::move(s), std::move(hook)))) {}
  void debug_fmt(base::Formatter& f) const override { f.write("HookedClient"); }
  klt_tamber_runtime_api::client::http::SharedHttpConnector http_connector(
      const klt_tamber_runtime_api::client::http::HttpConnectorSettings&,
      const klt_tamber_runtime_api::client::runtime_components::RuntimeComponents&) const override {
    return connector_;
  }

 private:
  class Hooked final : public klt_tamber_runtime_api::client::http::HttpConnector {
   public:
    Hooked(std::shared_ptr<recording::Script> s, std::function<void()> hook)
        : inner_(std::move(s)), hook_(std::move(hook)) {}
    void debug_fmt(base::Formatter& f) const override { f.write("Hooked"); }
    klt_tamber_runtime_api::client::http::HttpConnectorFuture call(
        klt_tamber_runtime_api::http::Request request) const override {
      hook_();
      return inner_.call(std::move(request));
    }

   private:
    recording::Connector inner_;
    std::function<void()> hook_;
  };
  klt_tamber_runtime_api::client::http::SharedHttpConnector connector_;
};

TEST_F(SsoTokens, AFailedWriteKeepsTheRefreshedToken) {
  torvo_test_harness::TempDir root("sso-home");
  const Fs fs = Fs::namespaced(root.path().string(), HOME);
  std::filesystem::create_directories(root / ".klt/sso/cache");
  const std::filesystem::path file = cached_token_path(SESSION, root.path().string());
  { std::ofstream(file) << file_text({100}); }
  // Once the file has been read, a non-empty folder takes its place, so the rename of the
  // rewritten file fails whatever the rights of the test.
  const auto block = [file] {
    std::filesystem::remove(file);
    std::filesystem::create_directories(file / "x");
  };
  auto conf = provider_config(fs).with_http_client(
      klt_tamber_runtime_api::client::http::SharedHttpClient::new_(HookedClient(script_, block)));
  conf.set_retry_config(klt_tamber_types::retry::RetryConfig::standard().with_max_attempts(1));
  auto p = SsoTokenProvider::builder()
               .region(klt_types::region::Region("us-west-2"))
               .session_name(SESSION)
               .start_url(START_URL)
               .sdk_config(conf.client_config())
               .build_with(conf.env(), fs);
  reply(200, token_reply("new", 3600, "rt-new"));
  base::log::ScopedCapture capture(base::log::Level::Warn);
  auto got = resolve(p);
  ASSERT_TRUE(got) << base::display_chain(got.error());
  EXPECT_EQ(got->access_token.expose_secret(), "new");
  EXPECT_EQ(got->refresh_token->expose_secret(), "rt-new");
  EXPECT_TRUE(capture.sink().contains("failed to save the refreshed SSO token; it is used from memory"));
  EXPECT_TRUE(std::filesystem::is_directory(file));
  // Kept in memory: the next request neither reads the file nor calls the service again.
  auto again = resolve(p);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->access_token.expose_secret(), "new");
  EXPECT_EQ(calls(), 1u);
}

TEST_F(SsoTokens, ErrorsKeepTheCacheErrorAsCauseNotSource) {
  auto p = provider(Fs::from_map({}));
  auto got = resolve(p);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), klt_credential_types::provider::error::TokenError::Kind::ProviderError);
  const auto* e = got.error().cause().downcast<SsoTokenProviderError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind(), SsoTokenProviderError::Kind::FailedToLoadToken);
  EXPECT_EQ(e->source(), nullptr);
  EXPECT_EQ(e->cause().display(), "failed to read `" + path() + "`");
  EXPECT_EQ(base::display_chain(got.error()),
            "an error occurred while loading an access token: failed to load the cached SSO token");
}

// The manual clock that also counts its readings and wakes whoever waits for a count.
struct Readings {
  std::mutex mu;
  std::condition_variable cv;
  int n = 0;
};
class CountingTime final : public klt_tamber_async::time::TimeSource {
 public:
  CountingTime(std::shared_ptr<std::atomic<int64_t>> secs, std::shared_ptr<Readings> r)
      : secs_(std::move(secs)), r_(std::move(r)) {}
  void debug_fmt(base::Formatter& f) const override { f.write("CountingTime"); }
  base::SystemTime now() const override {
    {
      std::lock_guard lk(r_->mu);
      ++r_->n;
    }
    r_->cv.notify_all();
    return at(secs_->load());
  }

 private:
  std::shared_ptr<std::atomic<int64_t>> secs_;
  std::shared_ptr<Readings> r_;
};

TEST_F(SsoTokens, ConcurrentResolutionsShareOneRefresh) {
  constexpr int N = 8;
  const Fs fs = Fs::from_map({{path(), file_text({100})}});
  auto readings = std::make_shared<Readings>();
  // Each resolution reads the clock once before it waits for the load, and the load reads it once
  // more: the service answers only when all of them are in, so they all wait on the one refresh.
  const auto all_waiting = [readings] {
    std::unique_lock lk(readings->mu);
    readings->cv.wait_for(lk, std::chrono::seconds(20), [&] { return readings->n >= N + 1; });
  };
  auto conf = provider_config(fs).with_http_client(
      klt_tamber_runtime_api::client::http::SharedHttpClient::new_(HookedClient(script_, all_waiting)));
  conf.set_retry_config(klt_tamber_types::retry::RetryConfig::standard().with_max_attempts(1));
  auto p = SsoTokenProvider::builder()
               .region(klt_types::region::Region("us-west-2"))
               .session_name(SESSION)
               .start_url(START_URL)
               .sdk_config(conf.client_config())
               .build_with(conf.env(), fs);
  reply(200, token_reply("new", 3600));
  const auto ts = klt_tamber_async::time::SharedTimeSource::new_(CountingTime(now_, readings));
  using Outcome = base::Result<CachedSsoToken, klt_credential_types::provider::error::TokenError>;
  base::JoinSet<Outcome> set(klt_config_test::rt());
  for (int i = 0; i < N; ++i) set.spawn(p.resolve_token(ts));
  auto outcomes = klt_config_test::run(set.join_all());
  ASSERT_EQ(outcomes.size(), static_cast<size_t>(N));
  for (auto& o : outcomes) {
    ASSERT_TRUE(o);
    ASSERT_TRUE(*o) << base::display_chain(o->error());
    EXPECT_EQ((*o)->access_token.expose_secret(), "new");
  }
  EXPECT_EQ(calls(), 1u);
  {
    std::lock_guard lk(readings->mu);
    EXPECT_EQ(readings->n, N + 1);  // nobody was served from memory: all of them waited
  }
}

TEST_F(SsoTokens, ProvideTokenGivesTheAccessTokenAndExpiry) {
  auto p = provider(Fs::from_map({{path(), file_text({3600}, "tok")}}));
  auto fut = p.provide_token();
  auto got = klt_config_test::run(fut.get_async());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->token(), "tok");
  EXPECT_EQ(got->expiration(), at(NOW + 3600));
  const std::string debug = base::debug(p);
  EXPECT_EQ(debug.find("tok\""), std::string::npos) << debug;
  EXPECT_NE(debug.find("session_name: \"dev\""), std::string::npos) << debug;
}

// The refresh over a real socket: the OIDC endpoint is a loopback server named by the
// service's endpoint variable.
TEST_F(SsoTokens, RefreshOverLoopbackRewritesTheFile) {
  test_servers::H1Server server([](const test_servers::SeenRequest& r) {
    if (r.method != "POST" || r.target != "/token")
      return std::string("HTTP/1.1 404 X\r\ncontent-length: 0\r\n\r\n");
    const std::string body = token_reply("over-the-wire", 3600, "rt-wire");
    return "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  });
  const Fs fs = Fs::from_map({{path(), file_text({60})}});
  auto conf =
      ProviderConfig::init(klt_tamber_async::time::SharedTimeSource::new_(ManualTime(now_)), std::nullopt)
          .with_env(Env::from_map({{"HOME", HOME}, {"KLT_ENDPOINT_URL_SSO_OIDC", server.url("")}}))
          .with_fs(fs);
  conf.set_retry_config(klt_tamber_types::retry::RetryConfig::standard().with_max_attempts(1));
  klt_config_test::run(conf.profile());  // the endpoint lookup reads the loaded profile set
  auto p = SsoTokenProvider::builder()
               .region(klt_types::region::Region("us-west-2"))
               .session_name(SESSION)
               .start_url(START_URL)
               .sdk_config(conf.client_config())
               .build_with(conf.env(), fs);
  auto got = resolve(p);
  ASSERT_TRUE(got) << base::display_chain(got.error());
  EXPECT_EQ(got->access_token.expose_secret(), "over-the-wire");
  ASSERT_EQ(server.seen().size(), 1u);
  EXPECT_EQ(server.seen()[0].headers["content-type"], "application/json");
  auto stored = parse_cached_token(fs.read_file(path()).value());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->access_token.expose_secret(), "over-the-wire");
  EXPECT_EQ(stored->refresh_token->expose_secret(), "rt-wire");
  EXPECT_EQ(stored->expires_at, at(NOW + 3600));
}

// ---- role credentials ----------------------------------------------------------------------------

class SsoRoleCredentials : public SsoTokens {
 protected:
  SsoCredentialsProvider role_provider(Fs fs, std::optional<std::string> session) const {
    return SsoCredentialsProvider(provider_config(std::move(fs)),
                                  SsoProviderConfig{.account_id = "123456789012",
                                                    .role_name = "Reader",
                                                    .start_url = START_URL,
                                                    .region = klt_types::region::Region("eu-west-1"),
                                                    .session_name = std::move(session)});
  }
  klt_credential_types::provider::credentials::CredentialsResult lookup(const SsoCredentialsProvider& p) {
    auto fut = p.provide_credentials();
    return klt_config_test::run(fut.get_async());
  }
};

TEST_F(SsoRoleCredentials, LegacyPathSendsTheStoredTokenEvenExpired) {
  auto p = role_provider(Fs::from_map({{path(START_URL), file_text({-3600}, "legacy")}}), std::nullopt);
  reply(
      200,
      R"({"roleCredentials":{"accessKeyId":"AK","secretAccessKey":"SK","sessionToken":"ST","expiration":1500}})");
  auto got = lookup(p);
  ASSERT_TRUE(got) << base::display_chain(got.error());
  const auto seen = script_->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("x-blv-sso_bearer_token"), "legacy");
  EXPECT_NE(seen[0].uri.find("eu-west-1"), std::string::npos) << seen[0].uri;
  EXPECT_NE(seen[0].uri.find("role_name=Reader&account_id=123456789012"), std::string::npos) << seen[0].uri;
  EXPECT_EQ(got->access_key_id(), "AK");
  EXPECT_EQ(got->secret_access_key(), "SK");
  EXPECT_EQ(got->session_token(), std::optional<std::string_view>("ST"));
  EXPECT_EQ(got->expiry(), at(1, 500'000'000));
  EXPECT_EQ(got->provider_name(), "SSO");
  EXPECT_EQ(got->account_id(), "123456789012");
  EXPECT_EQ(got->features(),
            std::vector{klt_credential_types::credential_feature::KltCredentialFeature::CredentialsSso});
}

TEST_F(SsoRoleCredentials, SessionPathReadsTheSessionFileOnly) {
  auto p = role_provider(Fs::from_map({{path(SESSION), file_text({3600}, "session-token")}}), SESSION);
  reply(200, R"({"roleCredentials":{"accessKeyId":"AK","secretAccessKey":"SK","expiration":0}})");
  auto got = lookup(p);
  ASSERT_TRUE(got) << base::display_chain(got.error());
  EXPECT_EQ(script_->requests()[0].header("x-blv-sso_bearer_token"), "session-token");
  EXPECT_FALSE(got->session_token());
  EXPECT_EQ(got->expiry(), base::SystemTime::unix_epoch());

  // Without the session file the start URL's file is not a fallback.
  auto missing = role_provider(Fs::from_map({{path(START_URL), file_text({3600})}}), SESSION);
  auto err = lookup(missing);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().kind(), klt_credential_types::provider::error::CredentialsError::Kind::ProviderError);
}

TEST_F(SsoRoleCredentials, AnswerTable) {
  struct Row {
    const char* name;
    uint16_t status;
    std::string body;
    const char* error;  // the cause's text, or null
    std::optional<base::SystemTime> expiry;
  };
  const Row rows[] = {
      {"a millisecond before the epoch", 200,
       R"({"roleCredentials":{"accessKeyId":"A","secretAccessKey":"S","expiration":-1}})", nullptr,
       at(-1, 999'000'000)},
      {"no role credentials", 200, "{}", "SSO did not return credentials", std::nullopt},
      {"neither key", 200, R"({"roleCredentials":{"expiration":1}})", "no access key id in response",
       std::nullopt},
      {"no secret", 200, R"({"roleCredentials":{"accessKeyId":"A","expiration":1}})",
       "no secret key in response", std::nullopt},
      {"portal refuses", 401, R"({"message":"expired"})", nullptr, std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    script_ = std::make_shared<recording::Script>();
    auto p = role_provider(Fs::from_map({{path(START_URL), file_text({3600})}}), std::nullopt);
    reply(r.status, r.body);
    auto got = lookup(p);
    if (r.expiry) {
      ASSERT_TRUE(got) << base::display_chain(got.error());
      EXPECT_EQ(got->expiry(), r.expiry);
    } else if (r.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind(), klt_credential_types::provider::error::CredentialsError::Kind::Unhandled);
      EXPECT_EQ(got.error().cause().display(), r.error);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind(),
                klt_credential_types::provider::error::CredentialsError::Kind::ProviderError);
    }
  }
}

}  // namespace
